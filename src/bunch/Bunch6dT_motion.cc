/*
 * Moves the bunch in time and space. A kick changes momenta alone, a drift moves particles at
 * constant momentum, and apply_force does both in one step and advances the bunch clock, as drift
 * does. The force steps read one matrix row per particle by index, so rows must follow the order
 * of the particles vector. A NaN force marks a particle lost at the current clock time.
 */
#include <cmath>
#include <cstddef>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/remove_lost_particles.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// A force matrix must cover every particle with three columns; reading past
// its end would be undefined, so a short matrix is refused.
bool force_matrix_fits(const MatrixNd &F, size_t n, const char *operation)
{
  // With no particles the column count does not matter, so an empty matrix passes.
  if (F.size1() >= n && (n == 0 || F.size2() >= 3))
    return true;
  VRL::error() << "Bunch6dT::" << operation << "() requires a force matrix with one row per particle and 3 columns\n";
  return false;
}

}  // namespace

void Bunch6dT::kick(const MatrixNd &F, double dt, const ParticleSelector &selector)
{
  if (!force_matrix_fits(F, particles.size(), "kick"))
    return;
  // Momentum gain is force times dt / 1000: a force of 2 over dt = 500 adds 1.
  const double h = dt / 1000.0;
  const size_t cols = F.size2();
  const double *f = F.data();
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT &p = particles[i];
      if (!selector(p))
        continue;
      // Rows are cols apart, not 3, so a wider matrix works and its extra columns are ignored.
      const double *row = f + i * cols;
      if (std::isnan(row[0])) {
        p.t_lost = t;
        continue;
      }
      p.Px = std::fma(row[0], h, p.Px);
      p.Py = std::fma(row[1], h, p.Py);
      p.Pz = std::fma(row[2], h, p.Pz);
    }
  });
}

// Returns false with the particle untouched when the first force component is NaN; the caller then
// records the loss.
bool Bunch6dT::apply_force_particle(ParticleT &p, const double *F, double dt)
{
  if (std::isnan(F[0]))
    return false;
  // Energy and velocity come from the momentum before the kick; the position step below relies on
  // that, so the momenta are updated last.
  const double E = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
  const double bx = p.Px / E, by = p.Py / E, bz = p.Pz / E;
  const double w = bx * F[0] + by * F[1] + bz * F[2];
  // Second-order position step under the acceleration (F - beta (beta . F)) / E.
  p.X += dt * (bx + dt * (F[0] - bx * w) / (1000.0 * E) * 0.5);
  p.Y += dt * (by + dt * (F[1] - by * w) / (1000.0 * E) * 0.5);
  p.Z += dt * (bz + dt * (F[2] - bz * w) / (1000.0 * E) * 0.5);
  const double h = dt / 1000.0;
  p.Px += h * F[0];
  p.Py += h * F[1];
  p.Pz += h * F[2];
  // The lifetime runs in the particle's own time, slowed by mass / E: at mass / E = 0.1, a dt of
  // 10 uses up 1.
  p.lifetime -= dt * p.mass / E;
  return true;
}

void Bunch6dT::apply_force(const MatrixNd &F, double dt, const ParticleSelector &)
{
  if (!force_matrix_fits(F, particles.size(), "apply_force"))
    return;
  const size_t cols = F.size2();
  const double *f = F.data();
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT &p = particles[i];
      if (!p.is_valid())
        continue;
      if (!apply_force_particle(p, f + i * cols, dt))
        p.t_lost = t;
    }
  });
  // Advanced after the loop, because losses in it are stamped with the time at the start of the
  // step.
  t += dt;
}

void Bunch6dT::drift(double dt)
{
  parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT &p = particles[i];
      if (!p.is_valid())
        continue;
      const double E = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
      p.X += p.Px / E * dt;
      p.Y += p.Py / E * dt;
      p.Z += p.Pz / E * dt;
      p.lifetime -= dt * p.mass / E;
    }
  });
  t += dt;
}

void Bunch6dT::remove_lost_particles(std::vector<size_t> *order) { bunch_detail::remove_lost_particles(particles, lost_, order); }

// Builds a new bunch from the valid particles only, so its indices may differ from this one's.
Bunch6dT Bunch6dT::displaced(double dX, double dY, double dZ, double dt, double roll, double pitch, double yaw) const
{
  // The angles are divided by 1000 first: a roll of 5 enters as 0.005.
  const Rotation R = Rotation::qz(roll / 1000.0) * Rotation::qy(yaw / 1000.0) * Rotation::qx(pitch / 1000.0);
  Bunch6dT result;
  result.coasting_ = coasting_;
  result.t = t + dt;
  result.particles.reserve(particles.size());
  const StaticVector<3> d(dX, dY, dZ);
  for (const ParticleT &p : particles) {
    if (!p.is_valid())
      continue;
    ParticleT q = p;
    // Positions turn about the origin and are then shifted; momenta only turn, as a shift leaves
    // them unchanged.
    const StaticVector<3> X = d + R.rotate(StaticVector<3>(p.X, p.Y, p.Z));
    const StaticVector<3> P = R.rotate(StaticVector<3>(p.Px, p.Py, p.Pz));
    q.X = X[0], q.Y = X[1], q.Z = X[2];
    q.Px = P[0], q.Py = P[1], q.Pz = P[2];
    result.particles.push_back(q);
  }
  return result;
}
