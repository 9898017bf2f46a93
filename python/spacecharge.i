// Space-charge engines. Each is held by shared pointer, so that it can be
// stored in cvar.SC_engine or given to an element (set_sc_engine); reading
// cvar.SC_engine gives a proxy of the engine's own class, sharing it.
%{
#include "vireloc/spacecharge/SpaceCharge_P2P.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC_HorizontalPlates.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"

namespace vireloc_repr {
inline std::string describe(const PICEngine &e)
{
  std::string what = std::to_string(e.get_Nx()) + " x " + std::to_string(e.get_Ny()) + " x " + std::to_string(e.get_Nz()) + " nodes";
  if (e.get_velocity_slices() > 1)
    what += ", " + std::to_string(e.get_velocity_slices()) + " velocity slices";
  if (e.get_smooth() != 0.0)
    what += ", smoothing " + std::to_string(e.get_smooth()) + " nodes";
  if (!std::isnan(e.get_mirror()(0, 0)))
    what += ", cathode mirror";
  return text("SpaceCharge_PIC", what);
}
std::string describe_engine(const SpaceCharge &e)
{
  if (const auto *pic = dynamic_cast<const PICEngine *>(&e))
    return describe(*pic);
  if (const auto *p2p = dynamic_cast<const SpaceCharge_P2P *>(&e))
    return text("SpaceCharge_P2P", "direct pair sum, Dmin " + number(p2p->get_Dmin()) + " mm");
  return text("SpaceCharge", "engine");
}
}  // namespace vireloc_repr
%}

// cvar.SC_engine gives the interface: its repr still says which engine it is.
// SpaceCharge was wrapped with the runtime, before the code above.
%insert("runtime") %{
#include <string>
class SpaceCharge;
namespace vireloc_repr {
std::string describe_engine(const SpaceCharge &e);
}
%}
%extend SpaceCharge {
  std::string __repr__() const { return vireloc_repr::describe_engine(*$self); }
}

namespace GreensFunction {
struct IntegratedCoulomb;
struct IntegratedCoulomb_HorizontalPlates;
struct IntegratedCoulomb_LongCylinder;
}

// Python sees the engines as direct subclasses of SpaceCharge: their shared
// implementation class is not part of the interface.
template <typename G>
class SpaceCharge_PIC : public SpaceCharge {
public:
  SpaceCharge_PIC(size_t Nx = 16, size_t Ny = 16, size_t Nz = 16);
  SpaceCharge_PIC(const SpaceCharge_PIC<G> &other);
  // Gaussian smoothing width in grid nodes; 0: none.
  void set_smooth(double s);
  double get_smooth() const;
  void set_velocity_slices(size_t n);
  size_t get_velocity_slices() const;
  // The number forms take metres; the matrix form one value (z in m) or the
  // seven values of get_mirror (origin in mm, then the rotation w, x, y, z).
  void set_mirror(const MatrixNd &M);
  void set_mirror(double z);
  void set_mirror(double x, double y, double z);
  void set_mirror(double x, double y, double z, double a, double b, double c);
  MatrixNd get_mirror() const;
  void set_mirror_charge_tolerance(double t);
  double get_mirror_charge_tolerance() const;
};

%define VIRELOC_PIC_ENGINE(NAME, KERNEL)
%shared_ptr(SpaceCharge_PIC< KERNEL >)
%pythonappend SpaceCharge_PIC< KERNEL >::__assign__ %{
    val = self
%}
%extend SpaceCharge_PIC< KERNEL > {
  // Copies the other engine's sizes and settings (new meshes and plans);
  // on failure this engine is unchanged.
  void __assign__(const SpaceCharge_PIC< KERNEL > &other) { *$self = other; }
  std::string __repr__() const { return vireloc_repr::describe(*$self); }
}
%template(NAME) SpaceCharge_PIC< KERNEL >;
%enddef

VIRELOC_PIC_ENGINE(SpaceCharge_PIC_FreeSpace, GreensFunction::IntegratedCoulomb)
VIRELOC_PIC_ENGINE(SpaceCharge_PIC_LongCylinder_T, GreensFunction::IntegratedCoulomb_LongCylinder)
VIRELOC_PIC_ENGINE(SpaceCharge_PIC_HorizontalPlates_T, GreensFunction::IntegratedCoulomb_HorizontalPlates)

// The engines users build for bounded beams: boundary parameters in metres.
%shared_ptr(SpaceCharge_PIC_LongCylinder)
%include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"
%shared_ptr(SpaceCharge_PIC_HorizontalPlates)
%include "vireloc/spacecharge/SpaceCharge_PIC_HorizontalPlates.hh"

// Direct pair sum; Dmin in mm.
%shared_ptr(SpaceCharge_P2P)
%include "vireloc/spacecharge/SpaceCharge_P2P.hh"

// The force-argument forms of the engines: force, an array of shape (N, 3)
// for the N particles of the bunch, receives the forces in place. The
// forms are emitted with SpaceCharge, before the bunches are complete, so
// they call functions defined here.
%insert("runtime") %{
class Bunch6d;
class Bunch6dT;
class ParticleSelector;
namespace vireloc_engine_py {
PyObject *force_into(SpaceCharge &engine, PyObject *force, const Bunch6d &bunch, const ParticleSelector &selector);
PyObject *force_into(SpaceCharge &engine, PyObject *force, const Bunch6dT &bunch, const ParticleSelector &selector);
}
%}
%{
namespace vireloc_engine_py {
template <class BUNCH>
PyObject *engine_force_into(SpaceCharge &engine, PyObject *force, const BUNCH &bunch, const ParticleSelector &selector)
{
  if (!vireloc_forces::fill_force(force, bunch.size(), [&](MatrixNd &F) { engine.compute_force(F, bunch, selector); }))
    return nullptr;
  Py_RETURN_NONE;
}
PyObject *force_into(SpaceCharge &engine, PyObject *force, const Bunch6d &bunch, const ParticleSelector &selector)
{
  return engine_force_into(engine, force, bunch, selector);
}
PyObject *force_into(SpaceCharge &engine, PyObject *force, const Bunch6dT &bunch, const ParticleSelector &selector)
{
  return engine_force_into(engine, force, bunch, selector);
}
}  // namespace vireloc_engine_py
%}
%define VIRELOC_ENGINE_FORCE_FORMS(CLASS)
%extend CLASS {
  PyObject *compute_force(PyObject *force, const Bunch6d &bunch, const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_engine_py::force_into(*$self, force, bunch, selector);
  }
  PyObject *compute_force(PyObject *force, const Bunch6dT &bunch, const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_engine_py::force_into(*$self, force, bunch, selector);
  }
}
%enddef
VIRELOC_ENGINE_FORCE_FORMS(SpaceCharge)
VIRELOC_ENGINE_FORCE_FORMS(SpaceCharge_P2P)

// The classes an engine can come back as, a class before its bases.
%{
using SpaceCharge_PIC_FreeSpace_py = SpaceCharge_PIC< GreensFunction::IntegratedCoulomb >;
using SpaceCharge_PIC_LongCylinder_T_py = SpaceCharge_PIC< GreensFunction::IntegratedCoulomb_LongCylinder >;
using SpaceCharge_PIC_HorizontalPlates_T_py = SpaceCharge_PIC< GreensFunction::IntegratedCoulomb_HorizontalPlates >;
#define SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PIC_FreeSpace_py_t \
  SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PICT_GreensFunction__IntegratedCoulomb_t_t
#define SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PIC_LongCylinder_T_py_t \
  SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PICT_GreensFunction__IntegratedCoulomb_LongCylinder_t_t
#define SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PIC_HorizontalPlates_T_py_t \
  SWIGTYPE_p_std__shared_ptrT_SpaceCharge_PICT_GreensFunction__IntegratedCoulomb_HorizontalPlates_t_t
%}
VIRELOC_DERIVED_CLASS(SpaceCharge, 1, SpaceCharge_PIC_LongCylinder)
VIRELOC_DERIVED_CLASS(SpaceCharge, 2, SpaceCharge_PIC_HorizontalPlates)
VIRELOC_DERIVED_CLASS(SpaceCharge, 3, SpaceCharge_PIC_LongCylinder_T_py)
VIRELOC_DERIVED_CLASS(SpaceCharge, 4, SpaceCharge_PIC_HorizontalPlates_T_py)
VIRELOC_DERIVED_CLASS(SpaceCharge, 5, SpaceCharge_PIC_FreeSpace_py)
VIRELOC_DERIVED_CLASS(SpaceCharge, 6, SpaceCharge_P2P)
VIRELOC_DERIVED_CLASS(SpaceCharge, 99, SpaceCharge)
