// The public ways into the time-based run of a Volume: track and btrack of
// the four beam kinds, with or without options, the autophase before
// tracking, and track_beam, through which a Lattice carries an s-based beam
// through the Volume. Every temporary change of the Volume's options is
// undone on every way out, exceptions included.
#include <cmath>
#include <iomanip>
#include <iostream>

#include "vireloc/elements/Screen.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// Puts the given options in place for one call and the old ones back after.
struct OptionsFor {
  TrackingOptions &target;
  TrackingOptions saved;
  OptionsFor(TrackingOptions &t, const TrackingOptions &given) : target(t), saved(t) { target = given; }
  ~OptionsFor() { target = saved; }
};

// dt_mm negative for the call, positive after it.
struct Backwards {
  double &dt;
  explicit Backwards(double &d) : dt(d) { dt = -std::fabs(dt); }
  ~Backwards() { dt = std::fabs(dt); }
};

// The autophase that a tracking call starts, with its messages.
double autophase_before_tracking(Volume &v, const Bunch6dT &first)
{
  if (v.verbosity >= 1)
    VRL::info() << "autophase() in progress..." << std::endl;
  const double P = v.autophase(first);
  if (v.verbosity >= 1) {
    std::ostream &info = VRL::info();
    const std::streamsize precision = info.precision();
    info << "autophase() returned a final momentum = " << std::setprecision(3) << P << std::setprecision(int(precision))
         << " MeV/c" << std::endl;
  }
  return P;
}
}  // namespace

// ---- time-based forms ----

BeamT Volume::track(const BeamT &beam)
{
  if (needs_autophase() && !beam.empty())
    autophase_before_tracking(*this, beam.front());
  return track_beamt(beam, false);
}

BeamT Volume::track(const BeamT &beam, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return track(beam);
}

BeamT Volume::btrack(const BeamT &beam)
{
  Backwards scope(dt_mm);
  return track(beam);
}

BeamT Volume::btrack(const BeamT &beam, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return btrack(beam);
}

Bunch6dT Volume::track(const Bunch6dT &bunch)
{
  const BeamT out = track(BeamT(bunch));
  return out.empty() ? Bunch6dT() : out.front();
}

Bunch6dT Volume::track(const Bunch6dT &bunch, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return track(bunch);
}

Bunch6dT Volume::btrack(const Bunch6dT &bunch)
{
  const BeamT out = btrack(BeamT(bunch));
  return out.empty() ? Bunch6dT() : out.front();
}

Bunch6dT Volume::btrack(const Bunch6dT &bunch, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return btrack(bunch);
}

// ---- s-based forms ----

Beam Volume::track(const Beam &beam)
{
  if (beam.empty())
    return Beam();
  BeamT converted(beam, s0, false);
  if (needs_autophase())
    autophase_before_tracking(*this, converted.front());
  track_beamt(std::move(converted), false);
  Beam out = beam_at_s1;
  const double S = beam.front().S + get_length();
  for (auto &b : out)
    b.S = S;
  return out;
}

Beam Volume::track(const Beam &beam, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return track(beam);
}

Bunch6d Volume::track(const Bunch6d &bunch)
{
  Beam single;
  single.push_back(bunch);
  const Beam out = track(single);
  return out.empty() ? Bunch6d() : out.front();
}

Bunch6d Volume::track(const Bunch6d &bunch, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return track(bunch);
}

// ---- the Volume in a Lattice ----

TransportTable Volume::track_beam(Beam &beam, bool backtrack)
{
  tt_screens.clear();
  const bool needs = needs_autophase();
  TransportTable result;
  if (dt_mm == 0.0) {
    // A Lattice run cannot go on without the beam at the far plane.
    VRL::error() << "dt_mm should be != 0. Tracking isn't performed.\n";
    throw VRL::EXCEPTION_TRACKING;
  }
  BeamT converted(beam, backtrack ? s1 : s0, backtrack);
  if (needs && !converted.empty()) {
    if (!backtrack)
      autophase_before_tracking(*this, converted.front());
    else
      VRL::error() << "autophase's backtracking not yet implemented in Volume\n";
  }
  if (tt_nsteps >= 2 && !beam.empty()) {
    const double L = get_length();
    for (const Frame &f : put_screen_frames(beam.front(), backtrack ? -L : L, size_t(tt_nsteps)))
      tt_screens.push_back({f, nullptr});
  }
  // The run labels its recorded beams from the Volume's place in the line;
  // what goes back to the Lattice continues from the S the beam came with,
  // as after any other element.
  const double S_entrance = beam.empty() ? 0.0 : beam.front().S - (backtrack ? get_length() : 0.0);
  const double S_shift = S_entrance - (get_parent_lattice() ? get_S("entrance") : 0.0);
  const auto shifted = [S_shift](Beam b) {
    for (auto &bunch : b)
      bunch.S += S_shift;
    return b;
  };
  // The run takes the converted beam itself: one conversion, no other copy.
  BeamT out;
  if (backtrack) {
    Backwards scope(dt_mm);
    out = track_beamt(std::move(converted), false);
  } else {
    out = track_beamt(std::move(converted), false);
  }
  for (const Beam &b : beam_at_tt_screens)
    result.append(shifted(b));
  // Every particle that did not reach the far plane is lost at the end time,
  // so that none vanishes from the Lattice's account.
  const Frame &far = backtrack ? s0 : s1;
  for (const auto &bunch : out)
    for (const auto &p : bunch.particles) {
      const double z = far.from_parent(StaticVector<3>(p.X, p.Y, p.Z))[2];
      const bool beyond = backtrack ? z < 0.0 : z > 0.0;
      if (p.is_valid() && !beyond) {
        ParticleT q = p;
        q.t_lost = bunch.t;
        lost_particles.push_back(q);
      }
    }
  beam = shifted(backtrack ? beam_at_s0 : beam_at_s1);
  return result;
}
