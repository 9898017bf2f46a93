// Settings, constants, random engines, geometry and relativity.
%{
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/FourVector.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/Vector3d.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/relativity.hh"
#include "vireloc/runtime/rng.hh"
#include "message_sink.hh"
#include <cstring>
%}

%init %{
  PyModule_AddObject(m, "VIRELOC_VERSION", PyUnicode_DecodeUTF8(VRL::version, Py_ssize_t(std::strlen(VRL::version)), "surrogateescape"));
  // Before start-up, whose messages go to Python's streams too.
  vireloc_python::install_message_sink();
  try {
    init_vireloc("python");
  } catch (const std::exception &e) {
    PyErr_Format(PyExc_ImportError, "Vireloc start-up failed: %s", e.what());
    return -1;
  }
%}

%shared_ptr(SpaceCharge)
%nodefaultctor SpaceCharge;
%include "vireloc/runtime/SpaceCharge.hh"
// An engine comes back as a proxy of its own class (spacecharge.i registers
// them), so that its own methods are reachable from cvar.SC_engine.
%typemap(varout) std::shared_ptr< SpaceCharge > {
  $result = vireloc_py::most_derived_to_python(static_cast<const std::shared_ptr< SpaceCharge > &>($1));
}

%include "vireloc/runtime/StaticVector.hh"
namespace VRL { typedef std::array<double, 16> BoostMatrix; }

// Module variables, linked in this order into cvar.
namespace VRL {
%immutable;
extern const char *const version;
extern const size_t max_number_of_threads;
%mutable;
extern size_t number_of_threads;
extern std::shared_ptr<SpaceCharge> SC_engine;
%immutable;
extern const double clight;
extern const double muonmass;
extern const double protonmass;
extern const double electronmass;
extern const double muonlifetime;
extern const double s;
extern const double ms;
extern const double us;
extern const double ns;
extern const double ps;
extern const double fs;
extern const double C;
extern const double mC;
extern const double uC;
extern const double nC;
extern const double pC;
extern const double electron_anomalous_magnetic_moment;
extern const double proton_anomalous_magnetic_moment;
extern const double muon_anomalous_magnetic_moment;
%mutable;
}

%include "vireloc/runtime/rng.hh"

%include "vireloc/runtime/Vector3d.hh"
%include "vireloc/runtime/FourVector.hh"
%include "vireloc/runtime/Rotation.hh"
// The in-place operators change the frame and give back the same proxy,
// which keeps owning it: f *= d inside a function leaves the caller's frame
// alive and owned by the caller.
%ignore Frame::operator*=;
%ignore Frame::operator/=;
%include "vireloc/runtime/Frame.hh"
%pythonappend Frame::__imul__ %{
    val = self
%}
%pythonappend Frame::__itruediv__ %{
    val = self
%}
%extend Frame {
  // B given in this frame becomes B in this frame's parent.
  void __imul__(Frame const &B) { *$self *= B; }
  // This frame seen from B (both given in one parent).
  void __itruediv__(Frame const &B) { *$self /= B; }
}

%include "vireloc/runtime/relativity.hh"
namespace VRL { BoostMatrix lorentz_boost_matrix(StaticVector< 3 > const &beta); }

%pythoncode %{
VIRELOC_VERSION = _Vireloc.VIRELOC_VERSION
# The version text as Python packages carry it.
__version__ = VIRELOC_VERSION
%}
