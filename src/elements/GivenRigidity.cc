/*
 * Warns when the P/q given to a magnet has the opposite sign to charges the beam holds; neither
 * magnet nor beam is changed.
 */
#include "vireloc/elements/GivenRigidity.hh"

#include <cmath>
#include <ostream>

#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/VRL.hh"

void GivenRigidity::tell_opposite_charge(const Element &element, Charges charges, const std::string &where)
{
  const auto *magnet = dynamic_cast<const GivenRigidity *>(&element);
  if (!magnet || element.needs_autophase())
    return;
  const double P = magnet->given_P_over_Q();
  // A zero or NaN P/q fails both comparisons and ends here silently; P = 300 warns only if the
  // beam holds negative charges.
  if (!(P > 0.0 ? charges.negative : P < 0.0 ? charges.positive : false))
    return;
  const std::string &name = element.get_name();
  VRL::warning() << "magnet " << (name.empty() ? where : "'" + name + "'") << " was given P/q = " << std::showpos << P
                 << std::noshowpos << " MeV/c, for " << (P > 0.0 ? "positive" : "negative")
                 << " charges, but the beam holds " << (P > 0.0 ? "negative" : "positive")
                 << " ones: they bend and focus the other way (give P/q = Pc/Q, negative for electrons)\n";
}
