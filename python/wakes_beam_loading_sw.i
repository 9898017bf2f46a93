// Beam loading of a standing-wave cavity, a collective effect of the RF
// element it is attached to; its compute_force forms are those of
// CollectiveEffect. get_TT1 and get_TT2 give 21 x 21 x 21 arrays.
%{
#include "vireloc/wakes/BeamLoadingSW.hh"

namespace vireloc_repr {
inline std::string describe(const BeamLoadingSW &e)
{
  return text("BeamLoadingSW", "cell length " + number(e.get_Lcell()) + " m, fill time " + number(e.get_tfill()) +
                                   " mm/c, injection at " + number(e.get_tinj()) + " mm/c");
}
}  // namespace vireloc_repr
%}

%shared_ptr(BeamLoadingSW)
%include "vireloc/wakes/BeamLoadingSW.hh"

VIRELOC_EFFECT_CLASS(10, BeamLoadingSW)
VIRELOC_REPR(BeamLoadingSW)
