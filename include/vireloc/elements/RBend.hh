// A rectangular bend of straight length L (m) between parallel pole faces,
// built as the equivalent SBend: arc length L / sinc(angle/2) and both edge
// angles increased by angle/2.
#ifndef VIRELOC_ELEMENTS_RBEND_HH
#define VIRELOC_ELEMENTS_RBEND_HH

#include "vireloc/elements/SBend.hh"

#ifndef SWIG
#include <memory>
#endif

std::shared_ptr<SBend> RBend(double L, double angle, double P_over_q, double E1 = 0.0, double E2 = 0.0);

#endif
