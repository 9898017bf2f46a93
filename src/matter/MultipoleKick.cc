/*
 * Turns a set of complex multipole coefficients into a transverse magnetic field and the resulting
 * magnetic force on each selected particle of a bunch. Setting the coefficients stores two tables
 * of equal length: one rescaled by powers of 1000, which the getter scales back, and one also
 * divided by n!, which the force loop evaluates as a polynomial in x + iy. Forces land in an N by
 * 3 matrix, one row per particle.
 */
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
  // Checking everything before any member is touched means a throw leaves the previous
  // coefficients in place.
  for (size_t n = 0; n < Bn_.size(); ++n)
    if (!std::isfinite(Bn_[n].real()) || !std::isfinite(Bn_[n].imag()))
      throw std::invalid_argument("MultipoleKick: coefficient " + std::to_string(n) +
                                  " is not a finite number; the coefficients are unchanged");
  std::vector<std::complex<double>> scaled(Bn_);
  double divisor = 1.0;
  // Coefficient n is divided by 1000^n, so n = 2 is divided by 1e6.
  for (auto &b : scaled) {
    b /= divisor;
    divisor *= 1000.0;
  }
  std::vector<std::complex<double>> over_factorial(scaled);
  double factorial = 1.0;
  for (size_t n = 0; n < over_factorial.size(); ++n) {
    // Running product: n = 3 gives 1*1*2*3 = 6.
    factorial *= n == 0 ? 1.0 : double(n);
    over_factorial[n] /= factorial;
  }
  // Both tables are built in locals and moved in together, so their sizes always match.
  Bn = std::move(scaled);
  Bn_over_factorial = std::move(over_factorial);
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
  const std::complex<double> *C = Bn_over_factorial.data();
  const size_t nB = Bn.size();
  // Q c / 1e6 turns beta x B (T) into MeV/m.
  constexpr double c_MeV = 299792458.0 / 1e6;
  bunch_statistics_detail::with_predicate<P>(selector, [&](auto takes) {
    parallel_for(VRL::number_of_threads, size_t(0), N, [&](size_t, size_t first, size_t last) {
      for (size_t i = first; i < last; ++i) {
        const P &p = particles[i];
        bunch_statistics_detail::prefetch_ahead(particles, i, last);
        // Threads get separate index ranges and write only their own rows, so no locking is
        // needed. Zeroing first leaves skipped particles with zero force.
        double *row = force.row_data(i);
        row[0] = row[1] = row[2] = 0.0;
        if (!takes(p) || nB == 0)
          continue;
        double zr, zi, bx, by, bz;
        if constexpr (s_based) {
          zr = p.x, zi = p.y;
          // beta = |Pc| / E along (xp, yp, 1000), with one root.
          const double E2n2 = (p.mass * p.mass + p.Pc * p.Pc) * (p.xp * p.xp + p.yp * p.yp + 1e6);
          if (E2n2 == 0.0)
            continue;  // a massless particle at rest has no velocity, so no force
          // The absolute value keeps a negative Pc from reversing the direction of motion.
          const double k = std::fabs(p.Pc) / std::sqrt(E2n2);
          bx = k * p.xp, by = k * p.yp, bz = k * 1000.0;
        } else {
          zr = p.X, zi = p.Y;
          const double E2 = p.mass * p.mass + p.Px * p.Px + p.Py * p.Py + p.Pz * p.Pz;
          if (E2 == 0.0)
            continue;
          const double k = 1.0 / std::sqrt(E2);
          bx = k * p.Px, by = k * p.Py, bz = k * p.Pz;
        }
        // Horner's rule over Bn[n] / n! in real arithmetic: the complex
        // product of the standard library checks for infinities at every step.
        double sr = C[nB - 1].real(), si = C[nB - 1].imag();
        // Starts from the highest coefficient; with a single one the loop body never runs.
        for (size_t n = nB - 1; n-- > 0;) {
          // tr holds the new real part because the next line still needs the old sr.
          const double tr = sr * zr - si * zi + C[n].real();
          si = sr * zi + si * zr + C[n].imag();
          sr = tr;
        }
        // The sum is By + i Bx: a real C[1] = g gives By = g x, Bx = g y.
        const double By = sr, Bx = si;
        const double q = p.Q * c_MeV;
        // Cross product beta x B with no longitudinal field component.
        row[0] = -q * bz * By;
        row[1] = q * bz * Bx;
        row[2] = q * (bx * By - by * Bx);
      }
    });
  });
  return BUNCH(0);
}

// The template body lives in this source file, so other bunch types need their own instantiation
// here.
template Bunch6d MultipoleKick::compute_force_(MatrixNd &, const Bunch6d &, const ParticleSelector &) const;
template Bunch6dT MultipoleKick::compute_force_(MatrixNd &, const Bunch6dT &, const ParticleSelector &) const;
