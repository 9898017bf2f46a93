// The reference planes s0 and s1 of a Volume: set from numbers, from a
// matrix or from the mean trajectory of a bunch, and the frames, screens and
// path lengths found by tracking one macro-particle that carries the bunch's
// mean state. Every option changed here is put back before returning.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/volume/tracked_average.hh"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Takes a copy of all the options when built and assigns it back when destroyed, so an early
// return or an exception thrown by a tracking run restores them too.
struct OptionsKept {
  TrackingOptions &target;
  TrackingOptions saved;
  explicit OptionsKept(TrackingOptions &t) : target(t), saved(t) {}
  ~OptionsKept() { target = saved; }
};

// The frame at the particle, its z axis along the momentum.
Frame frame_of(const ParticleT &p)
{
  // Pz / P has no value at zero momentum, so such a particle gets theta 0, and atan2(0, 0) adds
  // phi 0. A momentum of (3, 0, 4) has P = 5, hence theta = acos(0.8), about 0.644, and phi = 0.
  const double P = norm3(p.Px, p.Py, p.Pz);
  const double theta = P == 0.0 ? 0.0 : std::acos(p.Pz / P);
  const double phi = std::atan2(p.Py, p.Px);
  return Frame(p.X, p.Y, p.Z, rotation_from_to(0.0, 0.0, theta, phi));
}

bool has_good(const Bunch6dT &b) { return b.get_ngood() > 0; }

// The searches run quietly, write no files and leave the far time bound open.
void search_options(TrackingOptions &o, bool backward)
{
  o.verbosity = 0;
  o.wp_dt_mm = 0.0;
  // The bound left alone here is the one evaluate() sets for each trial: t_max_mm forwards,
  // t_min_mm backwards.
  if (!backward)
    o.t_min_mm = -infinity;
  else
    o.t_max_mm = infinity;
}

// A plane from its origin (mm) and quaternion w, x, y, z, normalised.
Frame plane_frame(const double (&v)[7], bool &ok)
{
  ok = finite_inputs::accept(finite_inputs::all(v, 7), "a plane");
  // The norm is tested as well as the components: the squares of finite values can overflow, and
  // four zeros would lead to a division by zero. A quaternion (2, 0, 0, 0) has n = 2 and is passed
  // on as (1, 0, 0, 0).
  const double n = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5] + v[6] * v[6]);
  if (ok && !(n > 0.0 && std::isfinite(n))) {
    ok = false;
    VRL::error() << "the quaternion of a plane must have a finite non-zero norm.\n";
  }
  return ok ? Frame(v[0], v[1], v[2], Rotation(v[3] / n, v[4] / n, v[5] / n, v[6] / n)) : Frame();
}

Frame frame_values(const Frame &f, bool &ok)
{
  const double v[7] = {f.origin.x, f.origin.y, f.origin.z, f.rotation.w, f.rotation.x, f.rotation.y, f.rotation.z};
  return plane_frame(v, ok);
}

Frame matrix_frame(const MatrixNd &M, bool &ok)
{
  ok = true;
  const size_t r = M.size1(), c = M.size2();
  if (r == 0 || c == 0) {
    ok = false;
    VRL::error() << "a plane needs a number or a frame of 7 values: x, y, z (mm) and the quaternion w, x, y, z.\n";
    return Frame();
  }
  if (!finite_inputs::accept(finite_inputs::all(M.data(), std::min<size_t>(r * c, 7)), "a plane")) {
    ok = false;
    return Frame();
  }
  // A lone number is a z position in metres, hence the factor 1000; the seven-value form is
  // already in mm.
  if (r == 1 || c == 1)
    return Frame(0.0, 0.0, 1000.0 * M(0, 0), Rotation());
  if (r * c < 7) {
    ok = false;
    VRL::error() << "a plane needs a number or a frame of 7 values: x, y, z (mm) and the quaternion w, x, y, z.\n";
    return Frame();
  }
  double v[7];
  // Reads row by row: in a 2 x 4 matrix k = 5 is row 1, column 1, and the eighth value is ignored.
  for (size_t k = 0; k < 7; ++k)
    v[k] = M(k / c, k % c);
  return plane_frame(v, ok);
}

// The plane becomes the frame made from the input, when that is one.
template <class Input>
void assign_plane(Frame &plane, Frame (*make)(const Input &, bool &), const Input &input)
{
  // Left unset because both makers used here, matrix_frame() and frame_values(), write it on every
  // path.
  bool ok;
  const Frame f = make(input, ok);
  if (ok)
    plane = f;
}

}  // namespace

// ---- setters ----

void Volume::set_s0(const MatrixNd &M) { assign_plane(s0, matrix_frame, M); }

void Volume::set_s1(const MatrixNd &M) { assign_plane(s1, matrix_frame, M); }

void Volume::set_s0(double z) { set_s0(0.0, 0.0, z); }
void Volume::set_s1(double z) { set_s1(0.0, 0.0, z); }
void Volume::set_s0(double x, double y, double z)
{
  if (finite_inputs::accept(finite_inputs::all({x, y, z}), "Volume::set_s0()"))
    s0 = Frame(1000.0 * x, 1000.0 * y, 1000.0 * z, Rotation());
}
void Volume::set_s1(double x, double y, double z)
{
  if (finite_inputs::accept(finite_inputs::all({x, y, z}), "Volume::set_s1()"))
    s1 = Frame(1000.0 * x, 1000.0 * y, 1000.0 * z, Rotation());
}
void Volume::set_s0(double x, double y, double z, double roll, double pitch, double yaw)
{
  if (finite_inputs::accept(finite_inputs::all({x, y, z, roll, pitch, yaw}), "Volume::set_s0()"))
    s0 = Frame(1000.0 * x, 1000.0 * y, 1000.0 * z, roll, yaw, pitch);
}
void Volume::set_s1(double x, double y, double z, double roll, double pitch, double yaw)
{
  if (finite_inputs::accept(finite_inputs::all({x, y, z, roll, pitch, yaw}), "Volume::set_s1()"))
    s1 = Frame(1000.0 * x, 1000.0 * y, 1000.0 * z, roll, yaw, pitch);
}
void Volume::set_s0(const Frame &frame) { assign_plane(s0, frame_values, frame); }

void Volume::set_s1(const Frame &frame) { assign_plane(s1, frame_values, frame); }

// A bunch without good particles yields the default Frame, which then becomes s0; a t that is not
// finite leaves s0 as it was.
void Volume::set_s0(const Bunch6dT &bunch, double t)
{
  if (!finite_inputs::accept(std::isfinite(t), "Volume::set_s0()"))
    return;
  const Frame f = get_frame_from_tracking(bunch, t);
  s0 = f;
}
void Volume::set_s1(const Bunch6dT &bunch, double t)
{
  if (!finite_inputs::accept(std::isfinite(t), "Volume::set_s1()"))
    return;
  const Frame f = get_frame_from_tracking(bunch, t);
  s1 = f;
}
// Puts s0 at L metres of travel before s1: the minus sign asks for a backward search, so L = 2
// tracks back over 2000 mm. If no trial ends alive, the search hands back s1 and s0 coincides with
// it.
void Volume::set_s0_from_s1(const Bunch6d &bunch, double L)
{
  if (!finite_inputs::accept(std::isfinite(L), "Volume::set_s0_from_s1()"))
    return;
  const Frame f = get_frame_from_tracking(s1, bunch, -L);
  s0 = f;
}
void Volume::set_s1_from_s0(const Bunch6d &bunch, double L)
{
  if (!finite_inputs::accept(std::isfinite(L), "Volume::set_s1_from_s0()"))
    return;
  const Frame f = get_frame_from_tracking(s0, bunch, L);
  s1 = f;
}

// ---- frames from tracking ----

Frame Volume::get_frame_from_tracking(const Bunch6dT &bunch, double t)
{
  if (!has_good(bunch))
    return Frame();
  if (t == 0.0)
    return frame_of(bunch.get_average_particle());
  const Bunch6dT Q = tracked_average(bunch);
  Bunch6dT out;
  {
    // t counts from the bunch's own time: with Q.t = 100 and t = -30 the run goes back to t_min_mm
    // = 70. The inner scope restores the options as soon as the run is over.
    OptionsKept keep(*this);
    tt_dt_mm = 0.0;
    wp_dt_mm = 0.0;
    if (t > 0.0) {
      t_max_mm = Q.t + t;
      out = track(Q);
    } else {
      t_min_mm = Q.t + t;
      out = btrack(Q);
    }
  }
  // A particle lost on the way leaves no state: the frame of the start.
  if (!has_good(out))
    return frame_of(Q.particles.front());
  return frame_of(out.particles.front());
}

namespace {

// The length of the polyline from the start position through the table rows.
double travelled_length(const ParticleT &start, const std::vector<MatrixNd> &table)
{
  // Adds the straight distances between successive points: from (0, 0, 0) through rows (0, 0, 3)
  // and (0, 4, 3), L = 3 + 4 = 7.
  double L = 0.0, x = start.X, y = start.Y, z = start.Z;
  if (table.empty())
    return 0.0;
  const MatrixNd &M = table.front();
  for (size_t i = 0; i < M.size1(); ++i) {
    L += norm3(M(i, 0) - x, M(i, 1) - y, M(i, 2) - z);
    x = M(i, 0);
    y = M(i, 1);
    z = M(i, 2);
  }
  return L;
}

}  // namespace

// One evaluation of the length search: track (or btrack) Q for the run time
// x with the table sampling only at the start and the end.
static double evaluate(Volume &v, const Bunch6dT &Q, double x, bool backward, double l, Bunch6dT &state, bool &found)
{
  Bunch6dT out;
  if (!backward) {
    v.t_max_mm = Q.t + x;
    v.tt_dt_mm = x;
    out = v.track(Q);
  } else {
    v.t_min_mm = Q.t - x;
    v.tt_dt_mm = x;
    out = v.btrack(Q);
  }
  // A lost particle counts as infinitely too far, which drives the search to shorter times; state
  // and found keep what the last surviving trial left.
  if (!has_good(out))
    return infinity;
  found = true;
  state = out;
  return travelled_length(Q.particles.front(), v.get_transport_table("%mean_X %mean_Y %mean_Z")) - l;
}

// Finds the run time whose travelled length is l by bracketing and then halving, each trial being
// a full tracking run. A negative f means the particle fell short. True says only that some trial
// ended alive.
static bool search_length(Volume &v, const Bunch6dT &Q, double l, bool backward, Bunch6dT &state)
{
  bool found = false;
  const ParticleT &q = Q.particles.front();
  // In units of mm/c a time l covers at most l, so x1 tends to fall short, while x2 allows 20%
  // more than the starting speed needs. With l = 1000 and a constant beta of 0.5, x1 = 1000
  // travels 500 and x2 = 2400 travels 1200, so f1 = -500 and f2 = 200 bracket the answer.
  double x1 = l, f1 = evaluate(v, Q, x1, backward, l, state, found);
  const double beta = q.get_Pc() / norm4_scaled(q.mass, q.Px, q.Py, q.Pz);
  double x2 = 1.2 * l / beta, f2 = evaluate(v, Q, x2, backward, l, state, found);
  // Without a change of sign, the end with the smaller miss moves outwards by 1.6 times the
  // interval. The negated test also goes on when the product is NaN.
  for (int k = 0; k < 50 && !(f1 * f2 < 0.0); ++k) {
    if (std::fabs(f1) < std::fabs(f2)) {
      x1 = x1 + 1.6 * (x1 - x2);
      f1 = evaluate(v, Q, x1, backward, l, state, found);
    } else {
      x2 = x2 + 1.6 * (x2 - x1);
      f2 = evaluate(v, Q, x2, backward, l, state, found);
    }
  }
  double r, dx;
  // r starts at the end that falls short and dx carries the sign towards the other end, so the
  // halving works whichever of x1 and x2 is larger.
  if (f1 < 0.0) {
    r = x1;
    dx = x2 - x1;
  } else {
    r = x2;
    dx = x1 - x2;
  }
  for (int k = 0; k < 50; ++k) {
    // An interval of 1400 mm/c drops below 1e-5 after 28 halvings, well within the 50 allowed.
    // state comes from the last trial that survived, which need not be the one kept in r.
    dx /= 2.0;
    const double xm = r + dx;
    const double fm = evaluate(v, Q, xm, backward, l, state, found);
    if (fm <= 0.0)
      r = xm;
    if (std::fabs(dx) < 1e-5 || fm == 0.0)
      break;
  }
  return found;
}

Frame Volume::get_frame_from_tracking(const Frame &plane, const Bunch6d &bunch, double S)
{
  if (S == 0.0)
    return plane;
  const bool backward = S < 0.0;
  const Bunch6dT converted(bunch, plane, backward);
  if (!has_good(converted))
    return plane;
  const Bunch6dT Q = tracked_average(converted);
  Bunch6dT state;
  bool found;
  {
    OptionsKept keep(*this);
    search_options(*this, backward);
    found = search_length(*this, Q, 1000.0 * std::fabs(S), backward, state);
  }
  // Without any state reached alive, the plane stays where it was.
  return found ? frame_of(state.particles.front()) : plane;
}

std::vector<Frame> Volume::put_screen_frames(const Bunch6d &bunch, double L, size_t n)
{
  std::vector<Frame> frames;
  if (L == 0.0 || std::isnan(L) || n < 2)
    return frames;
  const bool backward = L < 0.0;
  // n counts the stretches, not the screens: L = 3 and n = 3 give l = 1000 mm and two frames, with
  // none at the far end.
  const double l = 1000.0 * std::fabs(L) / double(n);
  const Bunch6dT converted(bunch, backward ? s1 : s0, backward);
  if (!has_good(converted))
    return frames;
  Bunch6dT Q = tracked_average(converted);
  OptionsKept keep(*this);
  search_options(*this, backward);
  for (size_t k = 1; k < n; ++k) {
    Bunch6dT state;
    // A macro-particle lost on the way places no further screen.
    if (!search_length(*this, Q, l, backward, state))
      break;
    // The next search starts from this screen, so each l is measured from the screen before it.
    Q = state;
    Q.particles.resize(1);
    frames.push_back(frame_of(Q.particles.front()));
  }
  return frames;
}

double Volume::get_path_length(const Bunch6d &bunch)
{
  OptionsKept keep(*this);
  const bool backward = dt_mm < 0.0;
  const Bunch6dT converted(bunch, backward ? s1 : s0, backward);
  if (!has_good(converted))
    return 0.0;
  const Bunch6dT Q = tracked_average(converted);
  verbosity = 0;
  wp_dt_mm = 0.0;
  tt_dt_mm = 0.0;
  if (backward)
    t_max_mm = infinity;
  else
    t_min_mm = -infinity;
  // The first run has no table and only measures how long the passage takes. The second samples
  // every thousandth of that: a passage of 5000 mm/c gives tt_dt_mm = 5, fine enough for the
  // polyline to follow a curved path.
  const Bunch6dT first = backward ? btrack(Q) : track(Q);
  tt_dt_mm = std::fabs(first.t - Q.t) / 1000.0;
  // A zero period would switch the table off, and no time passed means no path.
  if (tt_dt_mm == 0.0)
    return 0.0;
  backward ? btrack(Q) : track(Q);
  return travelled_length(Q.particles.front(), get_transport_table("%mean_X %mean_Y %mean_Z")) / 1000.0;
}
