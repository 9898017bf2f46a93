// The public ways into the time-based run of a Volume: track and btrack of
// the four beam kinds, with or without options, the autophase before
// tracking, and track_beam, through which a Lattice carries an s-based beam
// through the Volume. Every temporary change of the Volume's options is
// undone on every way out, exceptions included.
#include <cmath>
#include <iomanip>
#include <iostream>

#include "vireloc/elements/opposite_charges.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/runtime/Interruption.hh"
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

// The frame of the line at the fraction f of the way from s0 to s1: the
// origin on the straight line between theirs, the orientation turned
// evenly from one to the other.
Frame line_frame(const Frame &s0, const Frame &s1, double f)
{
  const Rotation &a = s0.rotation;
  Rotation b = s1.rotation;
  double c = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (c < 0.0) {
    b = Rotation(-b.w, -b.x, -b.y, -b.z);
    c = -c;
  }
  double wa = 1.0 - f, wb = f;
  if (c < 1.0 - 1e-12) {
    const double angle = std::acos(c), s = std::sin(angle);
    wa = std::sin((1.0 - f) * angle) / s;
    wb = std::sin(f * angle) / s;
  }
  Rotation q(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  q = Rotation(q.w / n, q.x / n, q.y / n, q.z / n);
  const StaticVector<3> o0 = s0.origin, o1 = s1.origin;
  const StaticVector<3> o = o0 + f * (o1 - o0);
  return Frame(o[0], o[1], o[2], q);
}

// A particle recorded on the plane F, carried along its straight line to
// the plane G and written in G's coordinates: the screens of a run follow
// the beam, the rows of a line's table follow the line. The planes lie
// close, so the field over the short way between them is left out.
void move_to_plane(Particle &p, const Frame &F, const Frame &G)
{
  const double K = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6);
  const StaticVector<3> r = G.from_parent(F.to_parent(StaticVector<3>(p.x, p.y, 0.0)));
  const StaticVector<3> d =
      G.rotation.inverse_rotate(F.rotation.rotate(StaticVector<3>(p.xp / K, p.yp / K, 1000.0 / K)));
  const double path = -r[2] / d[2];  // mm
  const double E = std::hypot(p.mass, p.Pc), beta = std::fabs(p.Pc) / E;
  p.x = r[0] + path * d[0];
  p.y = r[1] + path * d[1];
  p.xp = 1000.0 * d[0] / d[2];
  p.yp = 1000.0 * d[1] / d[2];
  p.t += path / beta;
  p.lifetime -= path * p.mass / std::fabs(p.Pc);
  const StaticVector<3> S = G.rotation.inverse_rotate(F.rotation.rotate(StaticVector<3>(p.Sx, p.Sy, p.Sz)));
  p.Sx = S[0];
  p.Sy = S[1];
  p.Sz = S[2];
}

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

// One line per placed magnet whose given P/q has the other sign than some
// of the particles, before the run (and its autophase) starts; a Volume in
// a Lattice is told of by the Lattice's run.
template <class BeamLike>
void tell_opposite_charges(const Volume &v, const BeamLike &beam)
{
  VRL::warning(0);
  opposite_charges::tell(v.get_records(), opposite_charges::of(beam), "", "volume");
}

size_t good_particles(const BeamT &beam)
{
  size_t n = 0;
  for (const auto &b : beam)
    n += b.get_ngood();
  return n;
}

// A run that was given particles and delivers none on the far plane says so.
void tell_if_none_arrived(const Volume &v, size_t given, const Beam &far, const char *plane)
{
  if (given == 0)
    return;
  for (const auto &b : far)
    if (b.size() > 0)
      return;
  // Stopped by the user (Ctrl-C), not by the physics of the run.
  if (VRL::interruption_requested()) {
    VRL::warning() << "the run was interrupted before any of the " << given << " particles given to the Volume reached its "
                   << plane << ": the beam it delivers is empty\n";
    return;
  }
  VRL::warning() << "none of the " << given << " particles given to the Volume reached its " << plane << " ("
                 << v.lost().size() << " lost on the way): the beam it delivers is empty\n";
}
}  // namespace

// ---- time-based forms ----

namespace {
// What a time-based run asks before it starts: the charges told, the
// elements phased.
void before_time_based_run(Volume &v, const BeamT &beam)
{
  tell_opposite_charges(v, beam);
  if (v.needs_autophase() && !beam.empty())
    autophase_before_tracking(v, beam.front());
}
}  // namespace

BeamT Volume::track(const BeamT &beam)
{
  before_time_based_run(*this, beam);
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

// The bunch is copied once, into the run's own beam, which the result then
// takes over: a run of a large bunch holds no other copy of it.
Bunch6dT Volume::track(const Bunch6dT &bunch)
{
  BeamT beam(bunch);
  before_time_based_run(*this, beam);
  BeamT out = track_beamt(std::move(beam), false);
  return out.empty() ? Bunch6dT() : std::move(out.front());
}

Bunch6dT Volume::track(const Bunch6dT &bunch, const TrackingOptions &options)
{
  OptionsFor scope(*this, options);
  return track(bunch);
}

Bunch6dT Volume::btrack(const Bunch6dT &bunch)
{
  Backwards scope(dt_mm);
  return track(bunch);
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
  tell_opposite_charges(*this, beam);
  BeamT converted(beam, s0, false);
  if (needs_autophase())
    autophase_before_tracking(*this, converted.front());
  const size_t given = good_particles(converted);
  track_beamt(std::move(converted), false, true);
  tell_if_none_arrived(*this, given, beam_at_s1, "exit plane s1");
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
  Beam out = track(single);
  return out.empty() ? Bunch6d() : std::move(out.front());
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
  if (!tolerances_can_be_met() || !steps_can_be_taken())
    throw VRL::EXCEPTION_TRACKING;
  BeamT converted(beam, backtrack ? s1 : s0, backtrack);
  if (!converted.empty() && !table_fits(converted.front().t, get_length()))
    throw VRL::EXCEPTION_TRACKING;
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
  const size_t given = good_particles(converted);
  BeamT out;
  if (backtrack) {
    Backwards scope(dt_mm);
    out = track_beamt(std::move(converted), false, true);
  } else {
    out = track_beamt(std::move(converted), false, true);
  }
  // An interrupted run ends the Lattice's.
  VRL::check_for_interruption();
  // Each screen's record of this placement on the line's S.
  const auto screens = get_elements<Screen>();
  for (size_t k = 0; k < screens.size() && k < beam_at_screens.size(); ++k)
    screens[k]->record(shifted(beam_at_screens[k]), k);
  // The rows join those of the line around the Volume: each screen's beam
  // is written on the plane of the line at the screen's place.
  const size_t n_tt = beam_at_tt_screens.size();
  for (size_t k = 0; k < n_tt && k < tt_screens.size(); ++k) {
    const double f = (backtrack ? double(n_tt - k) : double(k + 1)) / double(n_tt + 1);
    const Frame line = line_frame(s0, s1, f);
    Beam b = shifted(beam_at_tt_screens[k]);
    for (auto &bunch : b)
      for (auto &p : bunch.particles)
        move_to_plane(p, tt_screens[k].frame, line);
    result.append(b);
  }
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
  tell_if_none_arrived(*this, given, backtrack ? beam_at_s0 : beam_at_s1,
                       backtrack ? "entrance plane s0" : "exit plane s1");
  beam = shifted(backtrack ? beam_at_s0 : beam_at_s1);
  return result;
}
