/*
 * Shared behaviour of time-dependent RF fields: the frequency, kept as omega in radians per mm of
 * c t, the reference time t0, and the search for the t0 that gives a particle the highest final
 * momentum. An unset t0 can be taken from the earliest time in the beam or found by autophase(),
 * which tracks one particle per trial. The start of tracking and unset_t0() both re-arm the
 * warning about a missing t0.
 */
#include "vireloc/rf/RF_Field.hh"

#include <cmath>
#include <limits>
#include <ostream>

#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/rf/crest_search.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

constexpr double c_mm_per_s = 2.99792458e11;

// Restores the phase offset (through the virtual setter) on every path.
struct PhaseGuard {
  RF_Field &field;
  double deg;
  ~PhaseGuard() { field.set_phid(deg); }
};

}  // namespace

// The atomic t0_warning_written cannot be copied, so the copy is spelled out and leaves it aside.
RF_Field::RF_Field(const RF_Field &other) : TimeDependent_Field(other), phi(other.phi), omega(other.omega) {}

RF_Field &RF_Field::operator=(const RF_Field &other)
{
  if (this == &other)
    return *this;
  TimeDependent_Field::operator=(other);
  phi = other.phi;
  omega = other.omega;
  return *this;
}

RF_Field::~RF_Field() = default;

void RF_Field::accept_(Visitor &visitor) { visitor.visit(static_cast<TimeDependent_Field *>(this)); }
void RF_Field::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const TimeDependent_Field *>(this)); }

double RF_Field::get_frequency() const { return omega * c_mm_per_s / (2.0 * M_PI); }
void RF_Field::set_frequency(double f)
{
  if (finite_inputs::accept(std::isfinite(f), "set_frequency()"))
    omega = f * 2.0 * M_PI / c_mm_per_s;
}

bool RF_Field::needs_autophase() const { return t0_is_unset() && get_frequency() != 0.0; }

void RF_Field::track0_initialize(Beam &beam, bool backtrack)
{
  t0_warning_written.store(false, std::memory_order_relaxed);
  TimeDependent_Field::track0_initialize(beam, backtrack);
}

void RF_Field::take_t0_from_beam(const Beam &beam)
{
  if (!t0_is_unset() || beam.empty())
    return;
  // Without a finite earliest time t0 stays unset.
  const double t_min = beam.front().get_t_min();
  if (std::isfinite(t_min))
    set_t0(t_min);
}

void RF_Field::unset_t0()
{
  TimeDependent_Field::unset_t0();
  t0_warning_written.store(false, std::memory_order_relaxed);
}

void RF_Field::warn_if_t0_unset(const char *class_name) const
{
  if (!t0_is_unset() || get_frequency() == 0.0)
    return;
  // The plain load spares later calls the costlier exchange; the exchange lets just one of several
  // threads write the message.
  if (t0_warning_written.load(std::memory_order_relaxed) || t0_warning_written.exchange(true))
    return;
  VRL::warning() << "the reference time 't0' is not set in " << class_name
                 << ". Set it or use autophase() to have Vireloc set it for you.\n";
}

std::pair<StaticVector<3>, StaticVector<3>> RF_Field::get_field_abs(double x, double y, double z, double t) const
{
  auto [E, B] = get_field(x, y, z, t);
  for (size_t i = 0; i < 3; ++i) {
    E[i] = std::fabs(E[i]);
    B[i] = std::fabs(B[i]);
  }
  return {E, B};
}

RF_Field::ComplexField RF_Field::get_field_complex(double x, double y, double z, double t) const
{
  const auto [E, B] = get_field(x, y, z, t);
  ComplexField f;
  for (size_t i = 0; i < 3; ++i) {
    f.first[i] = E[i];
    f.second[i] = B[i];
  }
  return f;
}

// Tracks a copy, so beam is untouched, but leaves t0 at t. Pc is negated because the search
// minimises; a lost particle gives NaN.
double RF_Field::autophase_objective(const Beam &beam, double t)
{
  Beam trial = beam;
  set_t0(t);
  track_beam(trial, false);
  if (trial.empty() || trial.front().get_ngood() == 0)
    return std::numeric_limits<double>::quiet_NaN();
  return -trial.front()[0].Pc;
}

void RF_Field::autophase(const Particle &reference)
{
  if (!t0_is_unset())
    return;
  if (get_frequency() == 0.0) {
    set_t0(reference.t);
    return;
  }
  // The search runs at phase 0, so t0 marks the crest and the restored phase is an offset from it.
  PhaseGuard restore{*this, get_phid()};
  set_phid(0.0);

  Bunch6d bunch(1);
  bunch[0] = reference;
  const Beam beam(bunch);

  // set_frequency() accepts negative values, hence the absolute value.
  const double T = std::fabs(get_period());
  // Each trial overwrites t0, so the chosen value has to be written once more at the end.
  const auto merit = [&](double t) { return autophase_objective(beam, t); };
  const double t_best = crest_search::scan(T, merit);
  if (std::isnan(t_best)) {
    // Every trial lost the particle: t0 keeps the last trial's value.
    return;
  }
  // A minimiser that cannot start leaves t0 at the best scan point.
  set_t0(crest_search::refine(T, t_best, merit));
}
