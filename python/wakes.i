// Wakefields as collective effects of elements and lattices: the short-range
// wakes of a (tapered) periodic structure, tabulated wakes and the
// long-range dipole modes of a multi-cell structure, and the resistive wall
// of a round pipe. Their compute_force is
// that of CollectiveEffect. Structure dimensions and table spacings are in
// metres, cell offsets in mm, s in metres (negative behind the source).
%{
#include "vireloc/wakes/LongRangeWakefield.hh"
#include "vireloc/wakes/ResistiveWallWake.hh"
#include "vireloc/wakes/ShortRangeWakefield.hh"
#include "vireloc/wakes/Wakefield_1d.hh"

namespace vireloc_repr {
template <class EFFECT>
std::string summary_of(const char *cls, const EFFECT &e) { return text(cls, e.summary()); }
inline std::string describe(const ShortRangeWakefield &e) { return summary_of("ShortRangeWakefield", e); }
inline std::string describe(const LongRangeWakefield &e) { return summary_of("LongRangeWakefield", e); }
inline std::string describe(const ResistiveWallWake &e) { return summary_of("ResistiveWallWake", e); }
inline std::string describe(const Wakefield_1d< Mesh1d_LINT > &e) { return summary_of("Wakefield_1d", e); }
inline std::string describe(const Wakefield_1d< Mesh1d_CINT > &e) { return summary_of("Wakefield_1d_CINT", e); }
}  // namespace vireloc_repr

using Wakefield_1d_LINT_py = Wakefield_1d< Mesh1d_LINT >;
using Wakefield_1d_CINT_py = Wakefield_1d< Mesh1d_CINT >;
#define SWIGTYPE_p_std__shared_ptrT_Wakefield_1d_LINT_py_t SWIGTYPE_p_std__shared_ptrT_Wakefield_1dT_Mesh1d_LINT_t_t
#define SWIGTYPE_p_std__shared_ptrT_Wakefield_1d_CINT_py_t SWIGTYPE_p_std__shared_ptrT_Wakefield_1dT_Mesh1d_CINT_t_t
%}

%shared_ptr(ShortRangeWakefield)
%shared_ptr(LongRangeWakefield)
%shared_ptr(ResistiveWallWake)
%shared_ptr(Wakefield_1d< Mesh1d_LINT >)
%shared_ptr(Wakefield_1d< Mesh1d_CINT >)

%ignore LongRangeWakefield::w_x;
%ignore LongRangeWakefield::w_y;

%feature("docstring") ShortRangeWakefield "
Short-range wakes of a periodic accelerating structure.

ShortRangeWakefield(a, g, l): iris radius a, gap g, period l in metres.
ShortRangeWakefield(a, g, l, Ncells): a tapered structure, a, g and l
arrays of [entrance, exit] values; scatter_cells(dx, dy) offsets the
cells at random over full widths dx, dy in mm."

%feature("docstring") Wakefield_1d "
Wake tables sampled every hz metres behind the source, read linearly
(Wakefield_1d_CINT: cubic B-spline).

Wakefield_1d(Wt, hz[, nbins]): one table, the TRANSVERSE wake, V/(pC m mm).
Wakefield_1d(Wt, Wl, hz[, nbins]): transverse table FIRST, then the
longitudinal one, V/(pC m).
A particle sees half of its own bin's first node, and the bins follow the
charge: as many times nbins (up to 64 times) as keep each within 8/nbins
rms lengths of the core, so far particles do not coarsen them.
Signs: a positive Wl decelerates the charges behind a source of the same
sign; the transverse force is -Q q x Wt / 1e6 MeV/m, so a positive Wt
pushes them away from the source's offset (the built-in
ShortRangeWakefield's w_transv is negative: it pulls them towards it). A
wake solver's dipole wake, positive where it pulls the tail towards the
offset, must be given negated: with the head at x = +1 mm,
Wakefield_1d(-W, hz) pulls the tail to +x, Wakefield_1d(W, hz) to -x."

%feature("docstring") LongRangeWakefield "
Long-range dipole modes of a multi-cell structure, one row per cell and
one column per mode: A in V/(pC mm m), f1 in GHz, Q, and optionally the
polarization in degrees (NaN: both planes); S_start, S_end in metres
(S_end = -1: the length of the owning element). s-based bunches only."

%feature("docstring") ResistiveWallWake "
Resistive-wall wakes of a round pipe.

ResistiveWallWake(radius, conductivity), ResistiveWallWake(radius, material):
radius in metres, conductivity in S/m or a material name ('copper',
'aluminium', 'stainless-steel', ...). ResistiveWallWake(conductivity) or
ResistiveWallWake(material): the radius comes from the aperture of the
element the wake is attached to."

%include "vireloc/wakes/ShortRangeWakefield.hh"
%include "vireloc/wakes/LongRangeWakefield.hh"
%include "vireloc/wakes/ResistiveWallWake.hh"
%include "vireloc/wakes/Wakefield_1d.hh"

%template(Wakefield_1d) Wakefield_1d< Mesh1d_LINT >;
%template(Wakefield_1d_CINT) Wakefield_1d< Mesh1d_CINT >;

VIRELOC_REPR(ShortRangeWakefield)
VIRELOC_REPR(LongRangeWakefield)
VIRELOC_REPR(ResistiveWallWake)
VIRELOC_REPR(Wakefield_1d< Mesh1d_LINT >)
VIRELOC_REPR(Wakefield_1d< Mesh1d_CINT >)

// Ranks of the most-derived test, in the order of the effect classes.
VIRELOC_EFFECT_CLASS(52, LongRangeWakefield)
VIRELOC_EFFECT_CLASS(55, ResistiveWallWake)
VIRELOC_EFFECT_CLASS(56, ShortRangeWakefield)
VIRELOC_EFFECT_CLASS(61, Wakefield_1d_CINT_py)
VIRELOC_EFFECT_CLASS(62, Wakefield_1d_LINT_py)
