// Mixin of the magnets whose strength is given for a momentum per charge
// P/q (MeV/c per unit charge). P/q is signed: positive for positive
// particles, negative for electrons (-Pc). The magnet keeps the P/q it was
// last given, so that a tracking run can tell (once, naming the magnet)
// when a bunch's charge has the other sign: such particles bend and focus
// the other way. A strength given as a field forgets it.
#ifndef VIRELOC_ELEMENTS_GIVENRIGIDITY_HH
#define VIRELOC_ELEMENTS_GIVENRIGIDITY_HH

#ifndef SWIG
#include <limits>
#include <string>

class Element;

class GivenRigidity {
public:
  virtual ~GivenRigidity() = default;
  // The P/q last given (MeV/c per unit charge); NaN if none.
  virtual double given_P_over_Q() const { return given_; }

  // Which charge signs a run's particles have: positive, negative or both.
  struct Charges {
    bool positive = false, negative = false;
  };
  // One line on VRL::warning() when `element` is such a magnet, does not
  // take its P/q from the beam (autophase), and was given a P/q of the
  // other sign than some of the particles; `where` names it when it has
  // no name of its own.
  static void tell_opposite_charge(const Element &element, Charges charges, const std::string &where);

protected:
  void set_given_P_over_Q(double P_over_q) { given_ = P_over_q; }

private:
  double given_ = std::numeric_limits<double>::quiet_NaN();
};
#endif

#endif
