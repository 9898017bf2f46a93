#include "vireloc/elements/SBend.hh"

#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/BlockScratch.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "bend_exact.hh"
#include "step_schedule.hh"

using namespace magnet_optics;

namespace {

constexpr double c_MeV = 299.792458;  // MeV/c per T m
constexpr double deg = M_PI / 180.0;

}  // namespace

SBend::SBend() { init(0.0, 0.0, 0.0, 0.0, 0.0, 0.0); }

SBend::SBend(double L_) { init(finite_inputs::required(L_, "SBend()"), 0.0, 0.0, 0.0, 0.0, 0.0); }

SBend::SBend(double L_, double angle_, double P_over_Q_, double E1_, double E2_, double K1_)
{
  finite_inputs::require(finite_inputs::all({L_, angle_, E1_, E2_, K1_}) && finite_inputs::momentum(P_over_Q_), "SBend()");
  init(L_, angle_, P_over_Q_, E1_, E2_, K1_);
}

SBend::~SBend() = default;

void SBend::init(double L_, double angle_, double P_over_Q_, double E1_, double E2_, double K1_)
{
  L = L_;
  angle = angle_;
  P_over_Q = P_over_Q_;
  K1 = K1_;
  K1L = L * K1;
  set_E1(E1_);
  set_E2(E2_);
  h = L == 0.0 ? 0.0 : angle / L;
  rho = h == 0.0 ? std::numeric_limits<double>::infinity() : 1000.0 / h;
  K0 = h;
  derive_arc();
}

// The exit face in the entrance frame: a rotation by -angle about y at the
// end of the arc (the end of a straight L when the angle is 0, the entrance
// itself for a zero-length bend).
void SBend::derive_arc()
{
  if (angle == 0.0) {
    exit_frame = Frame(0.0, 0.0, 1000.0 * L, Rotation());
    return;
  }
  const Rotation q(std::cos(0.5 * angle), 0.0, -std::sin(0.5 * angle), 0.0);
  if (L == 0.0) {
    exit_frame = Frame(0.0, 0.0, 0.0, q);
    return;
  }
  const double r = 1000.0 * L / angle;  // mm, the arc's own radius
  exit_frame = Frame(-r * (1.0 - std::cos(angle)), 0.0, r * std::sin(angle), q);
}

double SBend::get_E1d() const { return E1 / deg; }
double SBend::get_E2d() const { return E2 / deg; }

void SBend::set_E1(double e)
{
  if (!finite_inputs::accept(std::isfinite(e), "SBend::set_E1()"))
    return;
  E1 = e;
  tan_E1 = std::tan(e);
  cos_E1 = std::cos(e);
  sin_E1 = std::sin(e);
}

void SBend::set_E2(double e)
{
  if (!finite_inputs::accept(std::isfinite(e), "SBend::set_E2()"))
    return;
  E2 = e;
  tan_E2 = std::tan(e);
  cos_E2 = std::cos(e);
  sin_E2 = std::sin(e);
}

void SBend::set_E1d(double e) { set_E1(e * deg); }
void SBend::set_E2d(double e) { set_E2(e * deg); }

void SBend::set_h(double v)
{
  if (!finite_inputs::accept(std::isfinite(v), "SBend::set_h()"))
    return;
  h = v;
  rho = 1000.0 / v;
}

double SBend::get_rho() const { return h == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / h; }

void SBend::set_K0(double v)
{
  if (!finite_inputs::accept(std::isfinite(v), "SBend::set_K0()"))
    return;
  K0 = v;
  angle = v * L;
}

void SBend::set_K1(double v)
{
  if (!finite_inputs::accept(std::isfinite(v), "SBend::set_K1()"))
    return;
  K1 = v;
  K1L = v * L;
}

void SBend::set_K1L(double v)
{
  if (!finite_inputs::accept(std::isfinite(v), "SBend::set_K1L()"))
    return;
  K1 = v / L;
  K1L = v;
}

double SBend::get_gradient() const { return P_over_Q * K1 / c_MeV; }

void SBend::set_gradient(double G)
{
  if (!finite_inputs::accept(std::isfinite(G), "SBend::set_gradient()"))
    return;
  K1 = G * c_MeV / P_over_Q;
  K1L = K1 * L;
}

double SBend::get_angled() const { return angle / deg; }

void SBend::set_angle(double a)
{
  if (!finite_inputs::accept(std::isfinite(a), "SBend::set_angle()"))
    return;
  angle = a;
  h = L == 0.0 ? 0.0 : a / L;
  rho = h == 0.0 ? std::numeric_limits<double>::infinity() : 1000.0 / h;
  K0 = h;
  derive_arc();
}

void SBend::set_angled(double a) { set_angle(a * deg); }

void SBend::set_length(double v)
{
  if (!finite_inputs::accept(std::isfinite(v), "SBend::set_length()"))
    return;
  L = v;
  K1L = K1 * L;
  set_angle(angle);
}

double SBend::get_Brho() const { return P_over_Q / c_MeV; }

void SBend::set_Brho(double v)
{
  if (finite_inputs::accept(finite_inputs::momentum(v), "SBend::set_Brho()"))
    P_over_Q = v * c_MeV;
}

void SBend::set_hgap(double v)
{
  if (finite_inputs::accept(std::isfinite(v), "SBend::set_hgap()"))
    hgap = v;
}

void SBend::set_fint(double v)
{
  if (finite_inputs::accept(std::isfinite(v), "SBend::set_fint()"))
    fint = v;
}

void SBend::set_P_over_Q(double v)
{
  if (finite_inputs::accept(finite_inputs::momentum(v), "SBend::set_P_over_Q()"))
    P_over_Q = v;
}

double SBend::get_Bfield() const { return P_over_Q * K0 / c_MeV; }

void SBend::set_Bfield(double B)
{
  if (!finite_inputs::accept(std::isfinite(B), "SBend::set_Bfield()"))
    return;
  const double c = B * c_MeV / P_over_Q;
  K0 = h = c;
  rho = 1000.0 / c;
  angle = c * L;
}

bool SBend::needs_autophase() const { return std::isnan(P_over_Q); }

void SBend::autophase(Particle const &reference) { P_over_Q = reference.Pc / reference.Q; }

void SBend::accept_(Visitor &v) { v.visit(this); }

void SBend::accept_(ConstVisitor &v) const { v.visit(this); }

std::shared_ptr<Element> SBend::clone() const { return clone_of(*this); }

// ---- pole faces ----

SBend::PoleFace SBend::pole_face(bool entrance, bool backtrack) const
{
  const bool first = entrance != backtrack;  // the E1 face
  const double E = first ? E1 : E2;
  const double cos_E = std::cos(E);
  PoleFace face{E, first ? tan_E1 : tan_E2, 2.0 * hgap * fint * (2.0 / cos_E - cos_E), K0, P_over_Q,
                backtrack ? -1.0 : 1.0};
  face.exact = exact_body();
  face.exit = !first;
  face.S_face = first ? 0.0 : L;
  face.cos_E = cos_E;
  face.sin_E = std::sin(E);
  return face;
}

namespace {

// A particle (mm, mrad) as a state of exact motion at its frame's origin
// plane, and back; the path travelled becomes time and lifetime.
bend_exact::State exact_state(const Particle &p)
{
  const double xp = p.xp / 1000.0, yp = p.yp / 1000.0;
  const double ub = 1.0 / std::sqrt(1.0 + xp * xp + yp * yp);
  return {p.x / 1000.0, p.y / 1000.0, 0.0, xp * ub, yp * ub, ub, 0.0};
}

void set_exact_state(Particle &p, const bend_exact::State &st, double inv_beta, double inv_gamma)
{
  p.x = 1000.0 * st.a;
  p.y = 1000.0 * st.y;
  p.xp = 1000.0 * st.ua / st.ub;
  p.yp = 1000.0 * st.uy / st.ub;
  const double dt = 1000.0 * st.l * inv_beta;
  p.t += dt;
  p.lifetime -= dt * inv_gamma;
}

}  // namespace

// Forward through the entrance face the particle goes straight to the
// rotated face, meets the edge field and follows its circle back to the
// entrance plane; through the exit face the other way round. Backtracking
// runs the same legs in reverse with the edge field of the other sign.
void SBend::PoleFace::cross(Particle &p, double k) const
{
  using namespace bend_exact;
  const bool field_first = exit != (sign < 0.0);
  const double s = exit ? -sin_E : sin_E;
  const Line to_face{cos_E, s, 0.0, 0.0}, from_face{cos_E, -s, 0.0, 0.0};
  State st = exact_state(p);
  const bool ok = to_line(st, field_first ? k : 0.0, to_face);
  if (ok)
    face_field(st, field_first ? -k : k);
  if (!ok || !to_line(st, field_first ? 0.0 : k, from_face) || !std::isfinite(st.ub)) {
    p.S_lost = S_face;
    return;
  }
  const double E_tot = total_energy(p.mass, p.Pc);
  set_exact_state(p, st, E_tot / std::fabs(p.Pc), p.mass / E_tot);
}

void SBend::pole_face_kick(Bunch6d &bunch, bool entrance, bool backtrack) const
{
  const PoleFace face = pole_face(entrance, backtrack);
  auto &particles = bunch.get_particles();
  parallel_for(VRL::effective_number_of_threads(), size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      face.kick(particles[i]);
  });
}

void SBend::track0_initialize(Bunch6d &bunch, bool backtrack) { pole_face_kick(bunch, true, backtrack); }

void SBend::track0_finalize(Bunch6d &bunch, bool backtrack) { pole_face_kick(bunch, false, backtrack); }

// ---- body ----

void SBend::track0(Particle &p, int from_step, int to_step, int N, size_t) const
{
  if (to_step == from_step)
    return;
  if (L == 0.0) {
    const double r = (p.Pc / p.Q) / P_over_Q;
    const double f = double(to_step - from_step) / N;
    const double xp0 = p.xp, yp0 = p.yp;
    p.xp += f * (1000.0 * angle * (1.0 - 1.0 / r) - K1L * p.x / r);
    p.yp += f * K1L * p.y / r;
    if (!std::isnan(p.anomalous_magnetic_moment)) {
      const double E = total_energy(p.mass, p.Pc);
      turn_spin(p, xp0, yp0, f * angle, SpinTurn::about_y(0.5 * f * angle), E / p.mass);
    }
    return;
  }
  track0_within(p, from_step, to_step, N, aperture);
}

void SBend::track0_within(Particle &p, int from_step, int to_step, int N, const Aperture &wall) const
{
  if (to_step == from_step)
    return;
  if (L == 0.0)
    track0(p, from_step, to_step, N, 0);
  else if (exact_body())
    track_body_exact(p, from_step, to_step, N, wall);
  else
    track_body(p, body_terms(p, step_key(from_step, to_step, N).ds), from_step, to_step, N, wall);
}

// Fourth-order split (Yoshida) of a gradient from the exact dipole motion:
// arcs of the fractions c1, c2, c2, c1 of a slice with kicks of d1, d0, d1
// between them.
namespace {
const double yoshida_d1 = 1.0 / (2.0 - std::cbrt(2.0));
const double yoshida_d0 = 1.0 - 2.0 * yoshida_d1;
const double yoshida_c1 = 0.5 * yoshida_d1, yoshida_c2 = 0.5 * (yoshida_d0 + yoshida_d1);
// Slices of a gradient step: sqrt(|K1|) times the slice length at most this.
constexpr double gradient_slice_phase = 0.02;

// The kick of the gradient over the length w (m) at the radial plane, with
// the field of a gradient in the curved frame to second order (midplane
// field linear in x, curl- and divergence-free): By = B0 + G x - h G y^2 / 2,
// Bx = G y, each felt along the arc element (1 + h x) ds.
inline void gradient_kick(bend_exact::State &st, double K1p, double h, double w)
{
  const double x = st.a, y = st.y;
  st.ua -= K1p * (x + h * (x * x - 0.5 * y * y)) * w;
  st.uy += K1p * y * (1.0 + h * x) * w;
  st.ub = std::sqrt(1.0 - st.ua * st.ua - st.uy * st.uy);
}
}  // namespace

void SBend::track_body_exact(Particle &p, int from_step, int to_step, int N, const Aperture &ap) const
{
  using namespace bend_exact;
  const int d = to_step < from_step ? -1 : 1;
  const double ds = d * L / N;
  const double r = (p.Pc / p.Q) / P_over_Q;
  const double k = K0 / r, K1p = K1 / r;
  const double E_tot = total_energy(p.mass, p.Pc);
  const double gamma = E_tot / p.mass, beta = std::fabs(p.Pc) / E_tot;
  const bool spin = !std::isnan(p.anomalous_magnetic_moment);
  // The arcs and slices of a step of step_ds (m).
  struct Stepping {
    int slices;
    double dss;
    Line whole, arc1, arc2;
    SpinTurn half_frame_turn;
  };
  auto stepping = [&](double step_ds) {
    const int slices = K1p == 0.0 ? 0 : int(std::ceil(std::sqrt(std::fabs(K1p)) * std::fabs(step_ds) / gradient_slice_phase));
    const double dss = slices == 0 ? step_ds : step_ds / slices;
    return Stepping{slices, dss, slices == 0 ? arc_step(h, step_ds) : Line{},
                    slices == 0 ? Line{} : arc_step(h, yoshida_c1 * dss), slices == 0 ? Line{} : arc_step(h, yoshida_c2 * dss),
                    spin ? SpinTurn::about_y(0.5 * h * step_ds) : SpinTurn{}};
  };
  // One step of w over step_ds: false when the particle cannot make it.
  auto advance = [&](Particle &q, const Stepping &w, double step_ds) {
    const double xp0 = q.xp, yp0 = q.yp;
    State st = exact_state(q);
    bool ok = true;
    if (w.slices == 0)
      ok = to_line(st, k, w.whole);
    for (int j = 0; ok && j < w.slices; ++j) {
      ok = to_line(st, k, w.arc1);
      gradient_kick(st, K1p, h, yoshida_d1 * w.dss);
      ok = ok && to_line(st, k, w.arc2);
      gradient_kick(st, K1p, h, yoshida_d0 * w.dss);
      ok = ok && to_line(st, k, w.arc2);
      gradient_kick(st, K1p, h, yoshida_d1 * w.dss);
      ok = ok && to_line(st, k, w.arc1);
    }
    if (!ok || !std::isfinite(st.ub))
      return false;
    set_exact_state(q, st, 1.0 / beta, 1.0 / gamma);
    if (spin)
      turn_spin(q, xp0, yp0, h * step_ds, w.half_frame_turn, gamma);
    return true;
  };
  const Stepping full = stepping(ds);
  const bool walls = ap.is_active();
  // The paraxial motion of the body, x'' = g - kx2 x and y'' = K1p y (m,
  // 1/m^2), tells which paths may reach the wall within a step (with a
  // margin of 1e-3 of the reach for what the exact motion adds); those are
  // followed by exact partial steps to the first point outside.
  const double kx2 = h * k + K1p, g = h - k;
  auto path_exit = [&](const Particle &start, const Particle &end) {
    const double reach_x = aperture_crossing::plane_reach(kx2, g, start.x / 1000.0, start.xp / 1000.0, end.x / 1000.0,
                                                          end.xp / 1000.0, ds);
    const double reach_y = aperture_crossing::plane_reach(-K1p, 0.0, start.y / 1000.0, start.yp / 1000.0, end.y / 1000.0,
                                                          end.yp / 1000.0, ds);
    if (ap.is_point_inside(1001.0 * reach_x, 1001.0 * reach_y))
      return -1.0;
    const int samples = aperture_crossing::samples_for_phase(std::sqrt(std::max(std::fabs(kx2), std::fabs(K1p))) * std::fabs(ds));
    return aperture_crossing::sampled_exit(ap, samples, [&](double f) {
      Particle q = start;
      if (!advance(q, stepping(f * ds), f * ds))
        return std::pair<double, double>{end.x, end.y};
      return std::pair<double, double>{q.x, q.y};
    });
  };
  for (int s = from_step; s != to_step; s += d) {
    const double S_here = step_schedule::times(L, step_schedule::Fraction(s, N));
    if (!aperture_crossing::inside(ap, p.x, p.y)) {
      p.S_lost = S_here;
      return;
    }
    if (!walls) {
      if (!advance(p, full, ds)) {
        p.S_lost = S_here;
        return;
      }
      continue;
    }
    const Particle start = p;
    if (!advance(p, full, ds)) {
      p.S_lost = S_here;
      return;
    }
    const double f = path_exit(start, p);
    if (f >= 0.0) {
      p = start;
      if (!advance(p, stepping(f * ds), f * ds))
        p = start;
      p.S_lost = S_here + f * ds;
      return;
    }
  }
}

bool SBend::StepKey::operator==(const StepKey &o) const { return std::memcmp(this, &o, sizeof o) == 0; }

SBend::StepKey SBend::step_key(int from_step, int to_step, int N) const
{
  const int d = to_step < from_step ? -1 : 1;
  return {P_over_Q, K0, K1, h, d * L / N};
}

SBend::BodyTerms SBend::body_terms(const Particle &p, double ds) const
{
  const double r = (p.Pc / p.Q) / P_over_Q;
  const double K0p = K0 / r, K1p = K1 / r;
  const double kx2 = h * K0p + K1p, ky2 = -K1p;
  const double g = h - K0p;
  const PlaneMap mx = plane_map(kx2, ds), my = plane_map(ky2, ds);
  const double Cx = mx.c, Sx = mx.s, Cy = my.c, Sy = my.s;
  // (1 - C)/kx^2 as S^2/(1 + C), free of the cancellation at small kx^2 ds^2.
  const double Dx = kx2 == 0.0 ? 0.5 * ds * ds : (Cx > 0.0 ? Sx * Sx / (1.0 + Cx) : (1.0 - Cx) / kx2);
  const double E = total_energy(p.mass, p.Pc);
  return {K0p, K1p, kx2, g, Cx, Sx, Cy, Sy, Dx, E / p.mass, std::fabs(p.Pc) / E};
}

void SBend::track_bends(Particle *p, size_t m, BodyTerms *terms, bool terms_known, int from_step, int to_step, int N) const
{
  if (to_step == from_step)
    return;
  const double ds = step_key(from_step, to_step, N).ds;
  for (size_t j = 0; j < m; ++j) {
    if (!p[j].is_valid())
      continue;
    if (!terms_known)
      terms[j] = body_terms(p[j], ds);
    track_body(p[j], terms[j], from_step, to_step, N, aperture);
  }
}

void SBend::track_body(Particle &p, const BodyTerms &b, int from_step, int to_step, int N, const Aperture &ap) const
{
  const int d = to_step < from_step ? -1 : 1;
  const double ds = d * L / N;
  const bool spin = !std::isnan(p.anomalous_magnetic_moment);
  const SpinTurn half_frame_turn = spin ? SpinTurn::about_y(0.5 * h * ds) : SpinTurn{};
  const bool walls = ap.is_active();
  // One step of the terms w over step_ds (m).
  auto advance = [&](const BodyTerms &w, double step_ds, const SpinTurn &half_turn) {
    const double K0p = w.K0p, K1p = w.K1p, kx2 = w.kx2, g = w.g;
    const double Cx = w.Cx, Sx = w.Sx, Cy = w.Cy, Sy = w.Sy, Dx = w.Dx;
    const double gamma = w.gamma, beta = w.beta;
    const double ds = step_ds;
    const double x = p.x / 1000.0, xp = p.xp / 1000.0, y = p.y / 1000.0, yp = p.yp / 1000.0;
    const double xpp = g - kx2 * x;
    const double x_new = x * Cx + xp * Sx + g * Dx;
    const double xp_new = xp * Cx + xpp * Sx;
    const double y_new = y * Cy + yp * Sy;
    const double yp_new = yp * Cy + K1p * y * Sy;
    double l;
    if (kx2 == 0.0)
      l = ds + h * (x * ds + xp * ds * ds / 2.0 + g * ds * ds * ds / 6.0) + (xp * xp * ds + xp * xpp * ds * ds + xpp * xpp * ds * ds * ds / 3.0) / 2.0;
    else
      l = ds - h * (ds * (K0p - h) - Dx * kx2 * xp + Sx * xpp) / kx2 +
          ((ds + Cx * Sx) * xp * xp / 2.0 + (ds - Cx * Sx) * xpp * xpp / (2.0 * kx2) + Dx * (1.0 + Cx) * xp * xpp) / 2.0;
    if (K1p == 0.0)
      l += yp * yp * ds / 2.0;
    else
      l += ((ds + Cy * Sy) * yp * yp / 2.0 - (ds - Cy * Sy) * (K1p * y) * (K1p * y) / (2.0 * K1p) - (1.0 - Cy * Cy) * (K1p * y) * yp / K1p) / 2.0;
    const double dt = 1000.0 * l / beta;
    p.x = 1000.0 * x_new;
    p.xp = 1000.0 * xp_new;
    p.y = 1000.0 * y_new;
    p.yp = 1000.0 * yp_new;
    p.t += dt;
    p.lifetime -= dt / gamma;
    if (spin)
      turn_spin(p, 1000.0 * xp, 1000.0 * yp, h * ds, half_turn, gamma);
  };
  // The fraction of a body step at which the path of the linear map from
  // start, inside, to end first leaves the aperture; -1 when it stays in.
  auto path_exit = [&](const Particle &start, const Particle &end) {
    // x'' = g - kx2 x and y'' = -ky2 y along the step (m, 1/m^2).
    const double reach_x = aperture_crossing::plane_reach(b.kx2, b.g, start.x / 1000.0, start.xp / 1000.0, end.x / 1000.0,
                                                          end.xp / 1000.0, ds);
    const double reach_y = aperture_crossing::plane_reach(-b.K1p, 0.0, start.y / 1000.0, start.yp / 1000.0, end.y / 1000.0,
                                                          end.yp / 1000.0, ds);
    // Both shapes are symmetric and convex: the box of the reaches lies
    // inside when its corner does.
    if (ap.is_point_inside(1000.0 * reach_x, 1000.0 * reach_y))
      return -1.0;
    // The path in closed form, sampled along its phase.
    const int samples = aperture_crossing::samples_for_phase(std::sqrt(std::max(std::fabs(b.kx2), std::fabs(b.K1p))) * std::fabs(ds));
    const double x = start.x / 1000.0, xp = start.xp / 1000.0, y = start.y / 1000.0, yp = start.yp / 1000.0;
    return aperture_crossing::sampled_exit(ap, samples, [&](double f) {
      const BodyTerms w = body_terms(start, f * ds);
      return std::pair<double, double>{1000.0 * (x * w.Cx + xp * w.Sx + w.g * w.Dx), 1000.0 * (y * w.Cy + yp * w.Sy)};
    });
  };
  for (int k = from_step; k != to_step; k += d) {
    const double S_here = step_schedule::times(L, step_schedule::Fraction(k, N));
    if (!aperture_crossing::inside(ap, p.x, p.y)) {
      p.S_lost = S_here;
      return;
    }
    if (walls) {
      const Particle start = p;
      advance(b, ds, half_frame_turn);
      const double f = path_exit(start, p);
      if (f >= 0.0) {
        p = start;
        advance(body_terms(start, f * ds), f * ds, spin ? SpinTurn::about_y(0.5 * h * f * ds) : SpinTurn{});
        p.S_lost = S_here + f * ds;
        return;
      }
      continue;
    }
    advance(b, ds, half_frame_turn);
  }
}

// The spin turn of a step whose frame turns by frame_angle (rad) and which
// moved the slopes from (xp0, yp0) to the particle's: the field of the step,
// dipole and gradient alike, is the one that turns the momentum by the
// slopes' change less the frame's own turn. It acts as one kick about the
// mean slopes in the frame of the step's middle, between the two halves of
// the frame's turn (half_frame), so the spin stays relative to the reference
// orbit.
void SBend::turn_spin(Particle &p, double xp0, double yp0, double frame_angle, const SpinTurn &half_frame, double gamma)
{
  const SpinTurn kick = slope_kick_turn(p.anomalous_magnetic_moment, gamma, 0.5 * (xp0 + p.xp), 0.5 * (yp0 + p.yp),
                                        p.xp - xp0 - 1000.0 * frame_angle, p.yp - yp0);
  (half_frame * kick * half_frame).apply(p.Sx, p.Sy, p.Sz);
}

bool SBend::steps_blocks() const { return typeid(*this) == typeid(SBend); }

void SBend::step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const
{
  const PoleFace entrance = pole_face(true, step.backtrack), exit = pole_face(false, step.backtrack);
  if (exact_body()) {
    for (size_t j = 0; j < m; ++j) {
      entrance.kick(p[j]);
      if (p[j].is_valid())
        track_body_exact(p[j], step.from, step.to, step.N, aperture);
      exit.kick(p[j]);
    }
  } else if (get_length() != 0.0) {
    for (size_t j = 0; j < m; ++j)
      entrance.kick(p[j]);
    track_bends(p, m, w.bend_terms, w.bend_terms_known(step_key(step.from, step.to, step.N)), step.from, step.to,
                step.N);
    for (size_t j = 0; j < m; ++j)
      exit.kick(p[j]);
  } else {
    for (size_t j = 0; j < m; ++j) {
      entrance.kick(p[j]);
      if (p[j].is_valid())
        track0(p[j], step.from, step.to, step.N, thread);
      exit.kick(p[j]);
    }
  }
  w.rates_known = false;
  block_exit_aperture(p, m, step);
}
