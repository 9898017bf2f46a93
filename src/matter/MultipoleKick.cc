#include "vireloc/matter/MultipoleKick.hh"

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

void MultipoleKick::set_Bn(const std::vector<std::complex<double>> &Bn_)
{
  for (size_t n = 0; n < Bn_.size(); ++n)
    if (!std::isfinite(Bn_[n].real()) || !std::isfinite(Bn_[n].imag()))
      throw std::invalid_argument("MultipoleKick: coefficient " + std::to_string(n) +
                                  " is not a finite number; the coefficients are unchanged");
  std::vector<std::complex<double>> scaled(Bn_);
  double divisor = 1.0;
  for (auto &b : scaled) {
    b /= divisor;
    divisor *= 1000.0;
  }
  Bn = std::move(scaled);
}

std::vector<std::complex<double>> MultipoleKick::get_Bn() const
{
  std::vector<std::complex<double>> out(Bn);
  double factor = 1.0;
  for (auto &b : out) {
    b *= factor;
    factor *= 1000.0;
  }
  return out;
}

template <class BUNCH>
BUNCH MultipoleKick::compute_force_(MatrixNd &force, const BUNCH &bunch, const ParticleSelector &selector) const
{
  using P = std::decay_t<decltype(bunch.get_particles().front())>;
  constexpr bool s_based = std::is_same_v<BUNCH, Bunch6d>;
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  force.resize(N, 3);
  if (N == 0)
    return BUNCH(0);
  const std::complex<double> *B = Bn.data();
  const size_t nB = Bn.size();
  // Q c / 1e6 turns beta x B (T) into MeV/m.
  constexpr double c_MeV = 299792458.0 / 1e6;
  bunch_statistics_detail::with_predicate<P>(selector, [&](auto takes) {
    parallel_for(VRL::number_of_threads, size_t(0), N, [&](size_t, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        const P &p = particles[i];
        double *row = force.row_data(i);
        row[0] = row[1] = row[2] = 0.0;
        if (!takes(p) || nB == 0)
          continue;
        std::complex<double> z, w(1.0, 0.0), s(0.0, 0.0);
        double bx, by, bz, E;
        if constexpr (s_based) {
          z = std::complex<double>(p.x, p.y);
          E = std::sqrt(p.mass * p.mass + p.Pc * p.Pc);
          const double k = std::fabs(p.Pc) / (E * std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6));
          bx = k * p.xp, by = k * p.yp, bz = k * 1000.0;
        } else {
          z = std::complex<double>(p.X, p.Y);
          E = std::sqrt(p.mass * p.mass + p.Px * p.Px + p.Py * p.Py + p.Pz * p.Pz);
          bx = p.Px / E, by = p.Py / E, bz = p.Pz / E;
        }
        // A massless particle at rest has no velocity, so no force.
        if (E == 0.0)
          continue;
        for (size_t n = 0; n < nB; ++n) {
          s += B[n] * w;
          w *= z / double(n + 1);
        }
        const double By = s.real(), Bx = s.imag();
        const double q = p.Q * c_MeV;
        row[0] = -q * bz * By;
        row[1] = q * bz * Bx;
        row[2] = q * (bx * By - by * Bx);
      }
    });
  });
  return BUNCH(0);
}

template Bunch6d MultipoleKick::compute_force_(MatrixNd &, const Bunch6d &, const ParticleSelector &) const;
template Bunch6dT MultipoleKick::compute_force_(MatrixNd &, const Bunch6dT &, const ParticleSelector &) const;
