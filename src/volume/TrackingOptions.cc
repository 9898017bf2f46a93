#include "vireloc/volume/TrackingOptions.hh"

#include "vireloc/runtime/VRL.hh"

bool TrackingOptions::tolerances_can_be_met() const
{
  if (odeint_epsabs >= 0.0 && odeint_epsrel >= 0.0 && (odeint_epsabs > 0.0 || odeint_epsrel > 0.0))
    return true;
  VRL::error() << "odeint_epsabs and odeint_epsrel must not be negative nor both 0 (an integrator cannot meet a "
                  "zero tolerance). Tracking isn't performed.\n";
  return false;
}
