// Magnets: Multipole and Corrector, Quadrupole, Sextupole, SBend and the
// RBend function. Coefficient lists are complex NumPy arrays or sequences of
// numbers (a single number gives one coefficient); the corrector's two-plane views are two-element
// arrays; lengths in m, angles in rad (degrees where the name ends in d).
%{
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/RBend.hh"
%}

VIRELOC_STATIC_VECTOR(2)

// A coefficient list is one-dimensional: a single number, a flat array, a
// Python sequence of numbers, or one row or one column (what the getters
// return). Any other shape is refused before the call, so the magnet keeps
// its coefficients. (MultipoleKick, wrapped later, takes them the same way.)
%{
namespace vireloc_py {
inline bool is_plain_sequence(PyObject *o)
{
  return !PyArray_Check(o) && !PyNumber_Check(o) && PySequence_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o);
}
inline bool coefficients_like(PyObject *o) { return vireloc_numpy::array_or_number(o) || is_plain_sequence(o); }
inline int numpy_to_coefficients(PyObject *obj, std::vector<std::complex<double>> &out)
{
  if (is_plain_sequence(obj)) {
    PyObject *a = PyArray_FROMANY(obj, NPY_CDOUBLE, 0, 0, NPY_ARRAY_DEFAULT);
    if (!a) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "a list of multipole coefficients must hold numbers only");
      return -1;
    }
    const int status = numpy_to_coefficients(a, out);
    Py_DECREF(a);
    return status;
  }
  if (PyArray_Check(obj)) {
    PyArrayObject *a = reinterpret_cast<PyArrayObject *>(obj);
    const int nd = PyArray_NDIM(a);
    if (nd > 2 || (nd == 2 && PyArray_DIM(a, 0) != 1 && PyArray_DIM(a, 1) != 1)) {
      PyErr_SetString(PyExc_ValueError, "a list of multipole coefficients must be one-dimensional (or a single row or column)");
      return -1;
    }
  }
  return vireloc_numpy::numpy_to_complex_vector(obj, out);
}
}  // namespace vireloc_py
%}
VIRELOC_INPUT_FAMILY(std::vector< std::complex< double > >, vireloc_py::numpy_to_coefficients, vireloc_py::coefficients_like)

%shared_ptr(Multipole)
%shared_ptr(Corrector)
%shared_ptr(Quadrupole)
%shared_ptr(Sextupole)
%shared_ptr(SBend)

%ignore Multipole::track0;
%ignore Quadrupole::track0;
%ignore Sextupole::track0;
%ignore SBend::track0;
%ignore SBend::track0_initialize;
%ignore SBend::track0_finalize;
%ignore Multipole::needs_autophase;
%ignore Multipole::autophase;
%ignore Quadrupole::needs_autophase;
%ignore Quadrupole::autophase;
%ignore Sextupole::needs_autophase;
%ignore Sextupole::autophase;
%ignore SBend::needs_autophase;
%ignore SBend::autophase;
%ignore Multipole::accept_;
%ignore Quadrupole::accept_;
%ignore Sextupole::accept_;
%ignore SBend::accept_;
%ignore Corrector::accept_;

// The corrector's kick keeps its own sign convention, which differs in the
// vertical plane from the VKICK column of twiss tables: both are intended.
%feature("docstring") Corrector::set_kick
"Sets the kicks (mrad) for a particle of rigidity P_over_q (MeV/c per unit
charge): it gains x' += kx and y' -= ky, so a positive ky deflects
downwards. Note: a twiss table's VKICK has the opposite vertical sign (it
deflects upwards); a corrector read from such a table keeps the table's
sign, so its get_kick gives ky = -1000 VKICK (VKICK in rad). NaN as
P_over_q leaves P/q unset, taken from the reference particle on autophase.";
%feature("docstring") Corrector::get_kick
"The kicks [kx, ky] (mrad) for a particle of rigidity P_over_q (MeV/c per
unit charge), in the convention of set_kick: x' += kx, y' -= ky. A twiss
table's VKICK has the opposite vertical sign (ky = -1000 VKICK, VKICK in rad).";

%include "vireloc/elements/Multipole.hh"
%include "vireloc/elements/Corrector.hh"
%include "vireloc/elements/Quadrupole.hh"
%include "vireloc/elements/Sextupole.hh"
%include "vireloc/elements/SBend.hh"
%include "vireloc/elements/RBend.hh"

// Ranks of the most-derived test (a class before its bases).
VIRELOC_ELEMENT_CLASS(2, Quadrupole)
VIRELOC_ELEMENT_CLASS(9, Corrector)
VIRELOC_ELEMENT_CLASS(12, Multipole)
VIRELOC_ELEMENT_CLASS(20, SBend)
VIRELOC_ELEMENT_CLASS(21, Sextupole)
