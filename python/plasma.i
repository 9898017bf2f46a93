// The electron plasma: a cold fluid on a 3-D mesh, queried at points in mm,
// stepped in time and asked for its own fields. Radii and length in m;
// densities per m^3; velocities in c; the mesh of densities and the
// momentum transfers cross as NumPy arrays of the mesh's shape, (nx, ny, nz)
// and (nx, ny, nz, 3).
%{
#include "vireloc/plasma/Plasma.hh"

namespace vireloc_repr {
inline std::string describe(const Plasma &p)
{
  return text("Plasma", std::to_string(p.get_nx()) + " x " + std::to_string(p.get_ny()) + " x " + std::to_string(p.get_nz()) +
                          " nodes, length " + number(p.get_length()) + " m, radii " + number(p.get_rx()) + " x " + number(p.get_ry()) + " m");
}
}  // namespace vireloc_repr

namespace vireloc_plasma_py {
// A float64 array of shape (nx, ny, nz, 3) matching the plasma's mesh into a
// transfer mesh; false with the Python error set otherwise.
inline bool transfer_from_numpy(PyObject *obj, const Plasma &plasma, TMesh3d<StaticVector<3>> &out)
{
  if (!PyArray_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "the momentum transfer must be a NumPy array of shape (nx, ny, nz, 3)");
    return false;
  }
  PyArrayObject *a =
    reinterpret_cast<PyArrayObject *>(PyArray_FromAny(obj, PyArray_DescrFromType(NPY_DOUBLE), 0, 0, vireloc_numpy::input_requirements, nullptr));
  if (!a)
    return false;
  const npy_intp *d = PyArray_DIMS(a);
  const size_t nx = plasma.get_nx(), ny = plasma.get_ny(), nz = plasma.get_nz();
  if (PyArray_NDIM(a) != 4 || size_t(d[0]) != nx || size_t(d[1]) != ny || size_t(d[2]) != nz || d[3] != 3) {
    PyErr_Format(PyExc_ValueError, "the momentum transfer must have the shape (%zu, %zu, %zu, 3) of the plasma mesh", nx, ny, nz);
    Py_DECREF(a);
    return false;
  }
  return vireloc_numpy::fill_and_release(a, [&] {
    out = TMesh3d<StaticVector<3>>(nx, ny, nz);
    const double *src = static_cast<const double *>(PyArray_DATA(a));
    for (size_t n = 0; n < out.num_elements(); ++n, src += 3)
      out.data()[n] = StaticVector<3>(src[0], src[1], src[2]);
  }) == 0;
}

struct PythonErrorSet : std::exception {
  const char *what() const noexcept override { return "argument conversion failed"; }
};
}  // namespace vireloc_plasma_py
%}

%shared_ptr(Plasma)

%feature("docstring") Plasma::advect "advect(dt): searches the departure point of every node over dt (mm/c)
and warns when a search does not converge; the plasma is left unchanged
(a dt that is not finite raises RuntimeError).";
%feature("docstring") Plasma::apply_momentum_through_dS_py "apply_momentum_through_dS(dP, dS): takes a transfer, a float64 array
(nx, ny, nz, 3) in MeV/c, over dS (mm) and leaves the plasma unchanged.";
%feature("docstring") Plasma::apply_momentum_through_dt_py "apply_momentum_through_dt(dP, dt): one step of dt (mm/c). Every node's
fluid element moves in the static magnetic field (the transfer dP, a
float64 array (nx, ny, nz, 3) in MeV/c, is checked but exchanges no
momentum), then the state is carried along the flow: each node takes the
state at its departure point, interpolated through the nodes (a cubic
limited to the two nodes around the point), so a fluid at rest, or one
moved by whole spacings, keeps its state exactly. A dt or a transfer that is
not finite raises RuntimeError, with the plasma unchanged.";
%feature("docstring") Plasma::get_self_fields_py "get_self_fields() -> [Static_Electric_FieldMap, Static_Magnetic_FieldMap]:
the fields of the fluid's own charge and current over its mesh, with the
unscreened Coulomb kernel at every temperature: a non-neutral fluid such as
an electron beam does not screen its own mean charge, so its space-charge
field follows Gauss's law however large its plasma parameter (Debye
screening only shapes the response to a charge brought in from outside).
Each node carries the charge of its cell within the mesh box (half cells
on its faces); a uniform fluid (the constructor, the uniform form of
set_plasma_mesh) within its ellipse, rim cells by their share inside, so
the mesh holds the charge asked. The maps reach beyond the box to at least
twice the half axes (n // 2 more nodes of the same spacing on each side),
along z over [0, length]; outside them the field is 0. At least three nodes
along each axis (else RuntimeError). Accuracy: a round column's potential at
its centre is 0.976 of the exact cylinder's on 5 x 5 x 9 nodes, 0.994 on
9 x 9 x 17, 0.998 on 17 x 17 x 33 and 0.9996 on 33 x 33 x 65; the default
4 x 4 x 4 nodes give a long column's inner field 25 % low. Potentials in V from charges in e over 1e-3 eps0/e, positions in
mm.";

// A mesh node is a plain record (density per m^3, mean momentum in MeV/c).
// The boundary cell is the class-wide one itself: reading it gives a proxy
// that refers to it, assigning copies a whole cell into it.
%feature("flatnested") Plasma::Cell;
%rename(Plasma_Cell) Plasma::Cell;
%feature("docstring") Plasma::Cell "Cell: one mesh node, density (per m^3) and the mean momentum Px, Py, Pz
(MeV/c) of one fluid particle; all zero where there is no fluid.";
%ignore Plasma::operator=;
%ignore Plasma::get_self_fields;
%rename(get_self_fields) Plasma::get_self_fields_py;
%ignore Plasma::apply_momentum_through_dt;
%rename(apply_momentum_through_dt) Plasma::apply_momentum_through_dt_py;
%ignore Plasma::apply_momentum_through_dS;
%rename(apply_momentum_through_dS) Plasma::apply_momentum_through_dS_py;
%ignore Plasma::get_nx;
%ignore Plasma::get_ny;
%ignore Plasma::get_nz;
%ignore Plasma::Plasma(const Plasma &);

%pythoncode %{

def _refuse_null_cell_deletion(*_):
    raise TypeError("in variable 'Plasma::null_cell' of type 'Plasma::Cell'")


class _PlasmaClass(type):
    """Makes Plasma.null_cell the class-wide cell for reading and assignment."""
    null_cell = property(lambda cls: _Vireloc.Plasma_null_cell_get(), lambda cls, value: _Vireloc.Plasma_null_cell_set(value),
                         _refuse_null_cell_deletion, doc="null_cell: the Cell returned outside every plasma's mesh")
%}
%include "vireloc/plasma/Plasma.hh"

%extend Plasma {
  // The state at a point (mm): a new Cell (density per m^3, momentum MeV/c),
  // the all-zero cell outside the mesh; get_state_bnd gives the boundary
  // values of the flow there (null_cell, the entrance plane upstream).
  Plasma::Cell get_state(double x, double y, double z) const { return $self->get_state(x, y, z); }
  Plasma::Cell get_state_bnd(double x, double y, double z) const { return $self->get_state_bnd(x, y, z); }
  // [electric map, magnetic map], each of its own class.
  PyObject *get_self_fields_py() const
  {
    auto fields = $self->get_self_fields();
    auto E = std::make_shared<Static_Electric_FieldMap>(std::move(fields.first));
    auto B = std::make_shared<Static_Magnetic_FieldMap>(std::move(fields.second));
    PyObject *list = PyList_New(2);
    if (!list)
      throw vireloc_plasma_py::PythonErrorSet();
    PyList_SET_ITEM(list, 0, SWIG_NewPointerObj(new std::shared_ptr<Static_Electric_FieldMap>(E), SWIGTYPE_p_std__shared_ptrT_Static_Electric_FieldMap_t, SWIG_POINTER_OWN));
    PyList_SET_ITEM(list, 1, SWIG_NewPointerObj(new std::shared_ptr<Static_Magnetic_FieldMap>(B), SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_t, SWIG_POINTER_OWN));
    return list;
  }
  // dP: float64 array (nx, ny, nz, 3) in MeV/c per node; dt in mm/c. The
  // fluid elements move in the static magnetic field, the transfer itself
  // exchanges no momentum; then the state is carried along the flow. A
  // transfer that is not finite raises, with the plasma unchanged.
  void apply_momentum_through_dt_py(PyObject *dP, double dt)
  {
    TMesh3d<StaticVector<3>> mesh(0, 0, 0);
    if (!vireloc_plasma_py::transfer_from_numpy(dP, *$self, mesh))
      throw vireloc_plasma_py::PythonErrorSet();
    $self->apply_momentum_through_dt(mesh, dt);
  }
  // Takes a transfer (as above) over dS (mm) and leaves the plasma as it is.
  void apply_momentum_through_dS_py(PyObject *dP, double dS)
  {
    TMesh3d<StaticVector<3>> mesh(0, 0, 0);
    if (!vireloc_plasma_py::transfer_from_numpy(dP, *$self, mesh))
      throw vireloc_plasma_py::PythonErrorSet();
    $self->apply_momentum_through_dS(mesh, dS);
  }
}
VIRELOC_REPR(Plasma)
%pythoncode %{
Plasma.Cell = Plasma_Cell
def Plasma_null_cell_get(*args):
    """Plasma_null_cell_get() -> Plasma.Cell

    The class-wide cell returned outside every plasma's mesh (density per
    m^3, Px, Py, Pz in MeV/c): the cell itself, not a copy."""
    return _Vireloc.Plasma_null_cell_get(*args)


def Plasma_null_cell_set(*args):
    """Plasma_null_cell_set(value)

    Copies value (a Plasma.Cell: density per m^3, Px, Py, Pz in MeV/c) into
    the class-wide cell returned outside every plasma's mesh."""
    return _Vireloc.Plasma_null_cell_set(*args)




def _check_plasma(obj):
    if not isinstance(obj, Plasma):
        raise TypeError("in method 'Plasma_null_cell', argument 1 of type 'Plasma *'")


def _get_null_cell(self):
    _check_plasma(self)
    return Plasma_null_cell_get()


def _set_null_cell(self, value):
    _check_plasma(self)
    Plasma_null_cell_set(value)


Plasma.null_cell = property(_get_null_cell, _set_null_cell, _refuse_null_cell_deletion, doc=_PlasmaClass.null_cell.__doc__)
# The same class under the metaclass that carries the class-wide attribute,
# registered again as the proxy class of every Plasma the library returns.
Plasma = _PlasmaClass(Plasma.__name__, Plasma.__bases__,
                      {k: v for k, v in Plasma.__dict__.items() if k not in ("__dict__", "__weakref__")})
_Vireloc.Plasma_swigregister(Plasma)
%}
