// Operations that move the particles of an s-based bunch: force steps, kicks,
// drifts, loss removal, displaced copies, lifetimes and spin polarization.

#include <atomic>
#include <cmath>
#include <ostream>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/bunch/drift_records.hh"
#include "vireloc/bunch/force_records.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/remove_lost_particles.hh"
#include "vireloc/bunch/spin_polarization.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace {

// Time of flight tau (mm/c) over the longitudinal distance -D (mm) under the
// constant acceleration 2 A (per mm/c), starting with beta_z: the root of
// A tau^2 + beta_z tau + D = 0 reached first. NaN when there is none.
inline double time_of_flight(double A, double bz, double D)
{
  if (A == 0.0)
    return -D / bz;
  if (bz == 0.0)
    return std::sqrt(-D / A);
  if (D == 0.0)
    return -bz / A;
  const double q = bz * bz - 4.0 * A * D;
  if (q < 0.0)
    return std::nan("");
  // The root formula that avoids cancelling two nearly equal terms.
  if (bz > 0.0)
    return 2.0 * D / (-bz - std::sqrt(q));
  return (std::sqrt(q) - bz) / (2.0 * A);
}

// One constant-force step over h metres; the coordinates are written only on success.
template <bool full>
inline bool force_step(Particle &p, const double *F, double h)
{
  const double Fx = F[0], Fy = F[1], Fz = F[2];
  if (std::isnan(Fx))
    return false;
  if (h == 0.0)
    return true;
  // Reciprocals are taken once; the hot loop then multiplies.
  const double E = norm3(p.mass, p.Pc, 0.0), iE = 1.0 / E;
  const double kP = p.Pc / norm3(p.xp, p.yp, 1000.0);
  const double Px = p.xp * kP, Py = p.yp * kP, Pz = 1000.0 * kP;
  const double bx = Px * iE, by = Py * iE, bz = Pz * iE;
  const double b = bx * Fx + by * Fy + bz * Fz;
  const double k = 1e-3 * iE;
  const double az = (Fz - bz * b) * k;
  const double tau = time_of_flight(0.5 * az, bz, -1000.0 * h);
  if (std::isnan(tau))
    return false;
  const double ft = 1e-3 * tau;
  const double Pz1 = Pz + Fz * ft;
  if (!(Pz1 > 0.0))
    return false;
  const double Px1 = Px + Fx * ft, Py1 = Py + Fy * ft;
  if constexpr (full) {
    const double ax = (Fx - bx * b) * k, ay = (Fy - by * b) * k;
    const double tau2 = tau * tau;
    p.x += p.xp * h + 0.5 * ax * tau2;
    p.y += p.yp * h + 0.5 * ay * tau2;
    p.t += tau;
    p.lifetime -= p.mass * tau * iE;
  }
  const double iPz1 = 1000.0 / Pz1;
  p.xp = Px1 * iPz1;
  p.yp = Py1 * iPz1;
  p.Pc = norm3(Px1, Py1, Pz1);
  return true;
}

// Force matrices are checked before any particle moves, so a wrong shape leaves the bunch as it was.
bool force_matrix_fits(const MatrixNd &F, size_t n, const char *what)
{
  if (F.size1() >= n && F.size2() >= 3)
    return true;
  VRL::error() << what << " requires a force matrix with at least 3 columns and one row per particle (" << n
               << "), got " << F.size1() << " x " << F.size2() << "\n";
  return false;
}

// Returns whether every particle is good afterwards.
template <bool full>
bool apply_force_matrix(std::vector<Particle> &particles, const MatrixNd &F, double h, double S)
{
  const size_t stride = F.size2();
  std::atomic<bool> good{true};
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    const bool chunk_good = full ? bunch_detail::force_records(particles.data() + b, e - b, F.row_data(b), stride, h, S)
                                 : bunch_detail::kick_records(particles.data() + b, e - b, F.row_data(b), stride, h, S);
    if (!chunk_good)
      good.store(false, std::memory_order_relaxed);
  });
  return good.load(std::memory_order_relaxed);
}

}  // namespace

bool Bunch6d::apply_force_particle(Particle &p, const double *F, double h) { return force_step<true>(p, F, h); }
bool Bunch6d::kick_particle(Particle &p, const double *F, double h) { return force_step<false>(p, F, h); }

void Bunch6d::apply_force(const MatrixNd &F, double dS_mm)
{
  if (!force_matrix_fits(F, particles.size(), "Bunch6d::apply_force()"))
    return;
  apply_force_matrix<true>(particles, F, dS_mm / 1000.0, S);
}

void Bunch6d::kick(const MatrixNd &F, double dS_m) { bunch_detail::kick_bunch(*this, F, dS_m, S); }

bool bunch_detail::kick_bunch(Bunch6d &bunch, const MatrixNd &F, double h, double S)
{
  if (!force_matrix_fits(F, bunch.particles.size(), "Bunch6d::kick()"))
    return false;
  return apply_force_matrix<false>(bunch.particles, F, h, S);
}

bool bunch_detail::kick_bunch_sampled(Bunch6d &bunch, const MatrixNd &F, double h, double S, Bunch6d_info &info, bool &all_good)
{
  std::vector<Particle> &particles = bunch.particles;
  const size_t n = particles.size();
  // A small bunch is summarised after its kick, as the whole of it is in
  // the cache; a bunch whose particle of id 0 is not good (its reference
  // then the lost particle or the centroid) takes the ordinary pass.
  if (n < InfoSampler::min_particles) {
    all_good = kick_bunch(bunch, F, h, S);
    if (all_good)
      info = bunch.get_info(ParticleSelector());
    return all_good;
  }
  const Particle *ref = reference_candidate(particles, [](const Particle &p) { return p.is_valid(); });
  if (!ref || !force_matrix_fits(F, n, "Bunch6d::kick()")) {
    all_good = kick_bunch(bunch, F, h, S);
    return false;
  }
  const size_t stride = F.size2();
  Particle *p = particles.data();
  auto kick = [&](size_t b, size_t e) { return b >= e || kick_records(p + b, e - b, F.row_data(b), stride, h, S); };
  // The statistics take their reference before their pass: it is kicked
  // first, and the pass leaves it out.
  const size_t r = size_t(ref - p);
  if (!kick(r, r + 1)) {
    kick(0, r);
    all_good = false;
    kick(r + 1, n);
    return false;
  }
  // As get_info summarises a large bunch (InfoSampler): the kick leaves
  // the positions, and so the pilot, as they are.
  InfoSampler sampler;
  sampler.begin(bunch, 1);
  sampler.set_pilot(0, particles);
  Particle first = p[0];
  if (r != 0)
    kick_records(&first, 1, F.row_data(0), stride, h, S);
  sampler.set_first(0, first);
  std::atomic<bool> good{true};
  sampler.for_each_stretch([&](size_t j, size_t b, size_t e) {
    using bunch_statistics_detail::pass_block;
    StretchMomenta cache;
    bool ok = true;
    for (size_t b1 = b; b1 < e; b1 += pass_block) {
      const size_t e1 = std::min(e, b1 + pass_block);
      ok &= b1 <= r && r < e1 ? kick(b1, r) & kick(r + 1, e1) : kick(b1, e1);
      sampler.add(j, 0, p + b1, e1 - b1, cache);
    }
    if (!ok)
      good.store(false, std::memory_order_relaxed);
  });
  std::vector<Bunch6d_info> records;
  const bool sampled = sampler.finish(records) == 1;
  if (sampled) {
    info = records[0];
    info.S = bunch.S;
  }
  all_good = good.load(std::memory_order_relaxed);
  return all_good && sampled;
}

void Bunch6d::drift(double dS)
{
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    bunch_detail::drift_records(particles.data() + b, e - b, dS);
  });
}

const std::vector<Particle> &Bunch6d::remove_lost_particles(std::vector<size_t> *order)
{
  bunch_detail::remove_lost_particles(particles, lost_, order);
  keep_lost_reference();
  return lost_;
}

void Bunch6d::keep_lost_reference()
{
  for (const Particle &p : lost_)
    if (p.id == 0) {
      if (lost_reference_usable(p)) {
        lost_reference_ = p;
        has_lost_reference_ = true;
      }
      return;
    }
}

Bunch6d Bunch6d::displaced(double dx, double dy, double dz, double dt, double roll, double pitch, double yaw) const
{
  const Rotation R = Rotation::qz(roll / 1000.0) * Rotation::qy(yaw / 1000.0) * Rotation::qx(pitch / 1000.0);
  Bunch6d out;
  out.S = S;
  out.coasting_ = coasting_;
  out.particles.reserve(get_ngood());
  for (const Particle &p : particles) {
    if (!p.is_valid())
      continue;
    Particle q = p;
    const double E = norm3(p.mass, p.Pc, 0.0);
    const StaticVector<3> X = R.rotate(StaticVector<3>(p.x, p.y, 0.0)) + StaticVector<3>(dx, dy, dz);
    const StaticVector<3> P = R.rotate(p.get_Px_Py_Pz());
    const double tau = dt - X[2] * E / P[2];
    q.x = X[0] + (P[0] / E) * tau;
    q.y = X[1] + (P[1] / E) * tau;
    q.t = p.t + tau;
    q.lifetime = p.lifetime - tau * p.mass / E;
    q.xp = 1000.0 * P[0] / P[2];
    q.yp = 1000.0 * P[1] / P[2];
    out.particles.push_back(q);
  }
  return out;
}

void Bunch6d::set_lifetime(double mean)
{
  if (!bunch_detail::lifetime_accepted(mean, "Bunch6d::set_lifetime()"))
    return;
  for (Particle &p : particles)
    if (std::isnan(p.S_lost))
      p.lifetime = VRL::rng_exponential(mean);
}

void Bunch6d::set_polarization(double a, const MatrixNd &Smat)
{
  if (!bunch_detail::spin_rows_accepted(a, Smat, "Bunch6d::set_polarization()"))
    return;
  const size_t g = get_ngood();
  if (!bunch_detail::spin_rows_fit(Smat, g)) {
    VRL::error() << "Bunch6d::set_polarization() requires a 3-column matrix with one row, or one row per good particle ("
                 << g << "), got " << Smat.size1() << " x " << Smat.size2() << "\n";
    return;
  }
  bunch_detail::spins_from_rows(particles, a, Smat);
}

void Bunch6d::set_polarization(double a, double P) { set_polarization(a, P, 0.0, 1.0, 0.0); }

void Bunch6d::set_polarization(double a, double P, double x, double y, double z)
{
  if (!bunch_detail::polarization_accepted(a, x, y, z, "Bunch6d::set_polarization()"))
    return;
  if (std::isnan(a)) {
    bunch_detail::set_moments(particles, a);
    return;
  }
  // fmax takes a NaN fraction to 0: every spin isotropic.
  bunch_detail::draw_spins(particles, a, std::fmin(std::fmax(P, 0.0), 1.0), x, y, z);
}

Rotation rotation_from_to(double theta1, double phi1, double theta2, double phi2)
{
  const StaticVector<3> d1(std::sin(theta1) * std::cos(phi1), std::sin(theta1) * std::sin(phi1), std::cos(theta1));
  const StaticVector<3> d2(std::sin(theta2) * std::cos(phi2), std::sin(theta2) * std::sin(phi2), std::cos(theta2));
  StaticVector<3> w = cross(d1, d2);
  double wn = norm3(w[0], w[1], w[2]);
  // (Nearly) opposite directions: any axis perpendicular to d1 turns it onto
  // d2. Their cross product vanishes, or is rounding noise pointing nowhere
  // in particular, and would leave an axis along d1 itself.
  if (wn < 1e-9 && d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2] < 0.0) {
    w = std::fabs(d1[0]) < 0.9 ? cross(d1, StaticVector<3>(1.0, 0.0, 0.0)) : cross(d1, StaticVector<3>(0.0, 1.0, 0.0));
    wn = norm3(w[0], w[1], w[2]);
  }
  const double theta_a = wn == 0.0 ? 0.0 : std::acos(w[2] / wn);
  const double phi_a = std::atan2(w[1], w[0]);
  const StaticVector<3> u(std::sin(theta_a) * std::cos(phi_a), std::sin(theta_a) * std::sin(phi_a), std::cos(theta_a));
  const double G = std::cos(phi2 - phi1);
  double ca = (std::cos(theta2 - theta1) * (1.0 + G) + std::cos(theta1 + theta2) * (1.0 - G)) / 2.0;
  // Rounding can push the cosine just past +-1, where the half-angle roots would be NaN.
  ca = std::fmin(std::fmax(ca, -1.0), 1.0);
  const double un = norm3(u[0], u[1], u[2]);
  if (un == 0.0)
    return Rotation();
  const double c = std::sqrt((1.0 + ca) / 2.0), s = std::sqrt((1.0 - ca) / 2.0) / un;
  return Rotation(c, s * u[0], s * u[1], s * u[2]);
}
