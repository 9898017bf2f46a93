// Beam loading of an accelerating structure, a collective effect of the
// structure's element. Profiles Q, R/Q (ohm/m) and vg (units of c) are
// one-dimensional arrays spread uniformly from entrance to exit; times are
// in mm/c, lengths read and given in metres (get_dt: the step dz in mm).
%{
#include "vireloc/wakes/BeamLoading.hh"
#include "vireloc/rf/RF_Field.hh"

namespace vireloc_py {
inline PyObject *table_to_numpy(const Mesh2d &m)
{
  MatrixNd M;
  M.resize(m.size1(), m.size2());
  for (size_t i = 0; i < m.size1(); ++i)
    std::copy_n(m.data() + i * m.size2(), m.size2(), M.row_data(i));
  return vireloc_numpy::matrix_to_numpy(M);
}
}  // namespace vireloc_py
%}

%shared_ptr(BeamLoading)

%feature("docstring") BeamLoading "
Beam loading of a travelling-wave (vg > 0) or standing-wave (vg = 0)
structure.

BeamLoading(Ncells, frequency, phase_advance, Q, r_Q, vg[, nbins]): the
transient form; the bunches of a train feel the wake of those ahead, in a
Volume also of those that have left the element (a new run, at a bunch time
no later than the first of the last one, starts afresh).
BeamLoading(Ncells, frequency, phase_advance, Q, r_Q, vg, a, b, f_b[, nbins]):
also the steady gradient of bunches of a particles of charge b (e, signed:
b = -1e4 for 1e4 electrons) at f_b Hz. frequency in Hz, phase_advance in rad
per cell. A run whose particles' charge has the other sign than b warns once
(the loading would accelerate them)."

// The tables as two-dimensional arrays, one row per sample.
%typemap(out) Mesh2d {
  $result = vireloc_py::table_to_numpy($1);
  if (!$result) SWIG_fail;
}
%include "vireloc/wakes/BeamLoading.hh"
%typemap(out) Mesh2d;

// Before EnergyStraggling and after BeamLoadingSW, in the order of the effect classes.
VIRELOC_EFFECT_CLASS(48, BeamLoading)
