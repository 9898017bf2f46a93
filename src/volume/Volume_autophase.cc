// The autophase of a Volume: the RF elements between the planes put on
// crest one after the other, the Screens given their crossing times, and the
// forms that convert the bunch or take options for one call. Every change
// made for the trial runs (VRL::quiet, the options, the element list, the
// phases) is undone on every way out.
#include "vireloc/volume/Volume_autophase.hh"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/rf/crest_search.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/scope_guards.hh"
#include "vireloc/volume/tracked_average.hh"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

double momentum_at_s1(const Volume &V)
{
  const Beam at_s1 = V.get_beam_at_s1();
  if (at_s1.empty() || at_s1.front().size() == 0)
    return nan_value;
  return at_s1.front()[0].Pc;
}

}  // namespace

bool Volume_autophase::is_to_phase(const Volume::Placed_element &r, const Frame &s0, const Frame &s1)
{
  const auto field = dynamic_cast<const TimeDependent_Field *>(r.element.get());
  if (!field || !field->t0_is_unset())
    return false;
  const StaticVector<3> entrance(r.effective.origin);
  const StaticVector<3> exit = entrance + r.effective.rotation.rotate(StaticVector<3>(0.0, 0.0, r.length));
  // NaN coordinates fail both tests.
  return s0.from_parent(exit)[2] > 0.0 && s1.from_parent(entrance)[2] < 0.0;
}

double Volume_autophase::merit()
{
  // A trial run stopped by the user returns early; the search would start
  // the next one. Each trial asks first, so a long line stops as soon.
  VRL::check_for_interruption();
  ++runs_;
  V.track_beamt(reference, false);
  return -momentum_at_s1(V);
}

bool Volume_autophase::put_on_crest(RF_Field &field)
{
  const double phi = field.get_phi();
  field.set_phid(0.0);
  bool found = false;
  const OnScopeExit restore([&] {
    field.set_phid(phi * 180.0 / M_PI);
    if (!found)
      field.unset_t0();
  });
  // A negative frequency has the period of its magnitude.
  const double T = std::fabs(field.get_period());
  if (!std::isfinite(T))
    return false;
  const auto trial = [&](double t) {
    field.set_t0(t);
    return merit();
  };
  const double best = crest_search::scan(T, trial);
  if (std::isnan(best))
    return false;
  field.set_t0(crest_search::refine(T, best, trial));
  found = true;
  return true;
}

double Volume_autophase::run(const Bunch6dT &bunch)
{
  runs_ = 0;
  bool phasing = false;  // an RF element was put on crest: its failure is reported
  std::vector<RF_Field *> on_crest, missed;  // put on crest in this call; no crest found
  {
    const Restore<bool> quiet(VRL::quiet);
    VRL::quiet = true;

    auto &records = V.get_records();
    const Frame s0 = V.get_s0(), s1 = V.get_s1();
    std::vector<Volume::Placed_element> to_phase, others;
    for (const auto &r : records)
      (is_to_phase(r, s0, s1) ? to_phase : others).push_back(r);

    TrackingOptions &options = V;
    const Restore<TrackingOptions> kept(options);
    const int verbosity = options.verbosity;
    options.tt_dt_mm = 0.0;
    options.sc_dt_mm = 0.0;
    options.wp_dt_mm = 0.0;
    options.verbosity = 0;

    reference = BeamT(tracked_average(bunch));

    if (!to_phase.empty()) {
      const Restore<std::vector<Volume::Placed_element>> list(records);
      records = std::move(others);
      const int K = int(to_phase.size());
      if (verbosity >= 1)
        VRL::progressbar(0, 0);
      for (int k = 0; k < K; ++k) {
        // Placed one at a time: the runs for this element see those before
        // it, already on crest, and not those after it.
        records.push_back(to_phase[size_t(k)]);
        auto rf = dynamic_cast<RF_Field *>(to_phase[size_t(k)].element.get());
        if (rf && rf->get_frequency() != 0.0) {
          phasing = true;
          (put_on_crest(*rf) ? on_crest : missed).push_back(rf);
        }
        if (verbosity >= 1)
          VRL::progressbar(k + 1, K);
      }
      if (verbosity >= 1)
        VRL::progressbar_done();
    }

    // The Screens still unset take their crossing times from this run.
    ++runs_;
    V.track_beamt(reference, true);
  }
  const double P = momentum_at_s1(V);
  // Screens alone are given their times and nothing is put on crest: no
  // phase failed to be found when no particle reaches s1.
  if (std::isnan(P) && phasing) {
    VRL::error() << "autophase failed to find an on-crest accelerating phase.\n";
    if (!missed.empty())
      VRL::error() << "autophase: the reference particle reaches the exit plane s1 at no phase of " << missed.size()
                   << " RF element(s), whose reference time t0 stays unset.\n";
    else if (std::any_of(on_crest.begin(), on_crest.end(), [](const RF_Field *rf) { return rf->get_phi() != 0.0; }))
      VRL::error() << "autophase: the crest of every RF element was found, but with the phase offsets set (set_phi, "
                      "set_phid) the reference particle no longer reaches the exit plane s1; the reference times t0 "
                      "found are left unset.\n";
    else
      VRL::error() << "autophase: the crest of every RF element was found, but with all of them in place the "
                      "reference particle no longer reaches the exit plane s1; the reference times t0 found are left "
                      "unset.\n";
    // A reference time from which the reference particle does not arrive
    // would deliver no beam either: none found in this call is kept.
    for (RF_Field *rf : on_crest)
      rf->unset_t0();
  }
  return P;
}

// ---- the forms of Volume ----

double Volume::autophase(const Bunch6dT &bunch) { return Volume_autophase(*this).run(bunch); }

double Volume::autophase(const Bunch6dT &bunch, const TrackingOptions &options)
{
  TrackingOptions &own = *this;
  const Restore<TrackingOptions> kept(own);
  own = options;
  return autophase(bunch);
}

double Volume::autophase(const Bunch6d &bunch) { return autophase(Bunch6dT(bunch, s0, false)); }

double Volume::autophase(const Bunch6d &bunch, const TrackingOptions &options)
{
  return autophase(Bunch6dT(bunch, s0, false), options);
}

void Volume::autophase(const Particle &reference)
{
  Bunch6d bunch;
  bunch.particles.push_back(reference);
  autophase(bunch);
}
