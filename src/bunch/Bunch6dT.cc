#include "vireloc/bunch/Bunch6dT.hh"

#include <cmath>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "vireloc/bunch/emission_time.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

// Columns X Px Y Py Z Pz of a matrix row.
inline void read_coordinates(ParticleT &p, const double *m)
{
  p.X = m[0];
  p.Px = m[1];
  p.Y = m[2];
  p.Py = m[3];
  p.Z = m[4];
  p.Pz = m[5];
}

// The time-based record of an s-based particle at its plane, in the plane's
// own axes: position (x, y, 0), momentum of length Pc along (xp, yp, 1000).
ParticleT plane_record(const Particle &p, bool backward)
{
  ParticleT q;
  q.mass = p.mass;
  q.Q = p.Q;
  q.N = p.N;
  q.X = p.x;
  q.Y = p.y;
  q.Z = 0.0;
  const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
  q.Px = k * p.xp;
  q.Py = k * p.yp;
  q.Pz = k * 1000.0;
  if (backward) {
    q.t0 = -inf;
    q.t1 = p.t;
  } else {
    q.t0 = p.t;
    q.t1 = inf;
  }
  // A particle that has lived out its lifetime stays not good.
  q.t_lost = (std::isnan(p.S_lost) && p.lifetime > 0.0) ? nan_ : p.t;
  q.lifetime = p.lifetime;
  q.id = p.id;
  q.pdg_id = p.pdg_id;
  q.Sx = p.Sx;
  q.Sy = p.Sy;
  q.Sz = p.Sz;
  q.anomalous_magnetic_moment = p.anomalous_magnetic_moment;
  return q;
}

// The coordinates and the id (the row's index without a seventh column) of
// a row of a 6- or 7-column matrix.
auto phase_space_row(size_t cols)
{
  return [cols](ParticleT &p, const double *m, size_t i) {
    read_coordinates(p, m);
    p.id = cols == 7 ? bunch_detail::to_int32(m[6]) : int32_t(i);
  };
}

// A time-based record needs finite numbers only: a particle may be at rest.
// Its emission time t0 may also be -inf (created before any time), never NaN
// nor +inf: such a particle would never be emitted, and no file keeps it.
std::string bad_row(const char *where, size_t row, bool with_t0 = false)
{
  return std::string(where) + " requires finite numbers in every row" +
         (with_t0 ? ", the emission time t0 finite or -inf" : "") + " (row " + std::to_string(row) +
         ", counted from 0, is not)\n";
}

}  // namespace

Bunch6dT::Bunch6dT(size_t N) { bunch_detail::resize_records(particles, N, "Bunch6dT"); }

void Bunch6dT::resize(size_t n) { bunch_detail::resize_records(particles, n, "Bunch6dT"); }

Bunch6dT::Bunch6dT(double mass, double population, double Q, const MatrixNd &M)
{
  if (M.cols() != 6 && M.cols() != 7)
    throw "Bunch6dT() requires a 6- or 7-column matrix for its initialization\n";
  if (!std::isfinite(mass) || !std::isfinite(population) || !std::isfinite(Q))
    throw std::invalid_argument("Bunch6dT() requires finite numbers for the mass, the population and the charge\n");
  const size_t cols = M.size2();
  const size_t bad = bunch_detail::read_good_rows(particles, M, phase_space_row(cols), [](const double *m, size_t) {
    return bunch_detail::finite_values(m, 6);
  });
  if (bad < M.size1())
    throw std::invalid_argument(bad_row("Bunch6dT()", bad));
  bunch_detail::set_species(particles, mass, Q, population / double(M.rows()));
}

Bunch6dT::Bunch6dT(const MatrixNd &M)
{
  const size_t rows = M.size1(), cols = M.size2();
  if (rows == 0)
    return;
  if (cols < 8)
    throw "Bunch6dT::Bunch6dT() requires a 8-, 9-, 10-, or 11-column matrix as an input\n";
  // t0 (the tenth column) may be -inf: created before any time.
  const size_t checked = std::min<size_t>(cols, 9);
  const size_t bad = bunch_detail::read_good_rows(
      particles, M,
      [cols](ParticleT &p, const double *m, size_t i) {
        read_coordinates(p, m);
        bunch_detail::read_species(p, m, cols);
        p.t0 = cols > 9 ? m[9] : -inf;
        p.id = cols > 10 ? bunch_detail::to_int32(m[10]) : int32_t(i);
      },
      [checked, cols](const double *m, size_t) {
        return bunch_detail::finite_values(m, checked) && (cols <= 9 || emission_time_allowed(m[9]));
      });
  if (bad < rows)
    throw std::invalid_argument(bad_row("Bunch6dT()", bad, cols > 9));
  // fmin skips NaN; an infinite minimum (no finite t0) leaves t at 0.
  double t_min = inf;
  for (const ParticleT &p : particles)
    t_min = std::fmin(t_min, p.t0);
  t = std::isfinite(t_min) ? t_min : 0.0;
}

Bunch6dT::Bunch6dT(const Bunch6d &B, double S, bool backward)
{
  const double Z = 1000.0 * (std::isnan(S) ? B.S : S);
  const std::vector<Particle> &src = B.particles;
  particles.resize(src.size());
  parallel_for(VRL::number_of_threads, size_t(0), src.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT q = plane_record(src[i], backward);
      q.Z = Z;
      particles[i] = q;
    }
  });
  t = backward ? B.get_t_max() : B.get_t_min();
}

Bunch6dT::Bunch6dT(const Bunch6d &B, const Frame &F, bool backward)
{
  const std::vector<Particle> &src = B.particles;
  particles.resize(src.size());
  const Rotation &R = F.rotation;
  const StaticVector<3> origin = F.origin;
  parallel_for(VRL::number_of_threads, size_t(0), src.size(), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      ParticleT q = plane_record(src[i], backward);
      const StaticVector<3> X = origin + R.rotate(StaticVector<3>(q.X, q.Y, 0.0));
      const StaticVector<3> P = R.rotate(StaticVector<3>(q.Px, q.Py, q.Pz));
      const StaticVector<3> s = R.rotate(StaticVector<3>(q.Sx, q.Sy, q.Sz));
      q.X = X[0], q.Y = X[1], q.Z = X[2];
      q.Px = P[0], q.Py = P[1], q.Pz = P[2];
      q.Sx = s[0], q.Sy = s[1], q.Sz = s[2];
      particles[i] = q;
    }
  });
  t = backward ? B.get_t_max() : B.get_t_min();
}

void Bunch6dT::set_phase_space(const MatrixNd &M)
{
  const size_t cols = M.size2();
  if (cols != 6 && cols != 7)
    throw "Bunch6dT::set_phase_space() requires a 6-column matrix as an input\n";
  const size_t bad = bunch_detail::first_bad_row(M, [](const double *m, size_t) { return bunch_detail::finite_values(m, 6); });
  if (bad < M.size1())
    throw std::invalid_argument(bad_row("Bunch6dT::set_phase_space()", bad));
  bunch_detail::read_rows(particles, M, phase_space_row(cols));
}

void Bunch6dT::clear()
{
  particles.clear();
  coasting_ = 0.0;
  t = 0.0;
}

ParticleT &Bunch6dT::get_particle(size_t i) { return bunch_detail::checked_element(particles, i); }

const ParticleT &Bunch6dT::get_particle(size_t i) const { return bunch_detail::checked_element(particles, i); }

void Bunch6dT::append(const Bunch6dT &other) { bunch_detail::append_copies(particles, other.particles); }

void Bunch6dT::append(const MatrixNd &M)
{
  const Bunch6dT other(M);
  append(other);
}
