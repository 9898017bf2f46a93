// The particle-in-cell engine's cathode mirror: its settings, the change of
// a time-based bunch into the mirror's frame (cathode plane at z = 0) and
// the rows back to the laboratory's axes.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "PICEngine_internals.hh"

namespace {

// Logs the text and then throws, so it does not return to its caller. store_mirror calls it only
// before assigning mirror, so a refused setting leaves the former mirror in place.
[[noreturn]] void refuse_mirror(const std::string &text)
{
  VRL::error() << text << "\n";
  throw std::invalid_argument(text);
}

}  // namespace

// Takes the origin in mm and is where the set_mirror overloads end up. Every check comes before
// the single assignment at the end, and the rotation is checked even when the mirror is being
// switched off.
void PICEngine::store_mirror(double x, double y, double z, const Rotation &q, bool may_switch_off)
{
  // Off needs all three coordinates to be NaN; one or two NaNs fall through to the finite check
  // and are refused.
  const bool off = may_switch_off && std::isnan(x) && std::isnan(y) && std::isnan(z);
  if (!off && !(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
    refuse_mirror("the cathode mirror's position must be finite");
  if (!(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)))
    refuse_mirror("the cathode mirror's rotation must be finite");
  // Dividing by the largest component before squaring keeps the norm from overflowing or
  // underflowing: for (1e200, 0, 0, 0) n2 is infinite, yet s is (1, 0, 0, 0) and n is 1.
  const double m = std::max(std::max(std::fabs(q.w), std::fabs(q.x)), std::max(std::fabs(q.y), std::fabs(q.z)));
  if (m == 0.0)
    refuse_mirror("the cathode mirror's rotation quaternion must not be zero");
  // A unit quaternion to rounding is kept bit for bit (get_mirror round trips).
  Rotation r = q;
  const double n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  // Written as a negated <= so that an infinite n2 also takes the normalising branch.
  if (!(std::fabs(n2 - 1.0) <= 8.0 * std::numeric_limits<double>::epsilon())) {
    const Rotation s(q.w / m, q.x / m, q.y / m, q.z / m);
    const double n = std::sqrt(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z);
    r = Rotation(s.w / n, s.x / n, s.y / n, s.z / n);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Off is stored as a NaN origin beside a valid rotation, so the row from get_mirror can be given
  // back to set_mirror and switches the mirror off again.
  mirror = off ? Frame(nan, nan, nan, r) : Frame(x, y, z, r);
}

void PICEngine::set_mirror(double z) { set_mirror(0.0, 0.0, z); }

// Metres in, mm stored: z = 0.002 becomes 2. A NaN is refused here, since only the seven-value
// form may switch the mirror off.
void PICEngine::set_mirror(double x, double y, double z) { store_mirror(1e3 * x, 1e3 * y, 1e3 * z, Rotation(), false); }

void PICEngine::set_mirror(double x, double y, double z, double a, double b, double c)
{
  if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c)))
    refuse_mirror("the cathode mirror's angles must be finite");
  store_mirror(1e3 * x, 1e3 * y, 1e3 * z, Rotation::qz(a) * Rotation::qy(c) * Rotation::qx(b), false);
}

void PICEngine::set_mirror(const MatrixNd &M)
{
  const size_t rows = M.size1(), cols = M.size2();
  if (rows == 1 && cols == 1) {
    set_mirror(M(0, 0));
    return;
  }
  // These seven values are already in mm and pass unscaled, unlike the single value above.
  if ((rows == 1 && cols == 7) || (rows == 7 && cols == 1)) {
    auto at = [&](size_t i) { return rows == 1 ? M(0, i) : M(i, 0); };
    store_mirror(at(0), at(1), at(2), Rotation(at(3), at(4), at(5), at(6)), true);
    return;
  }
  refuse_mirror("the cathode mirror takes one value (z in m) or seven in one row or column (origin x, y, z in mm, then the rotation "
                "w, x, y, z), not a " +
                std::to_string(rows) + " x " + std::to_string(cols) + " matrix");
}

MatrixNd PICEngine::get_mirror() const
{
  MatrixNd M(1, 7);
  const double v[7] = {mirror.origin.x, mirror.origin.y, mirror.origin.z, mirror.rotation.w, mirror.rotation.x, mirror.rotation.y,
                       mirror.rotation.z};
  for (size_t i = 0; i < 7; ++i)
    M(0, i) = v[i];
  return M;
}

void PICEngine::set_mirror_charge_tolerance(double t)
{
  // The negated comparison also catches NaN. A bad tolerance is only logged and the old one kept,
  // with no exception.
  if (!(t >= 0.0) || std::isinf(t)) {
    VRL::error() << "mirror-charge tolerance must be finite and non-negative\n";
    return;
  }
  mirror_tolerance = t + 0.0;  // -0 becomes +0
}

// beta is overwritten with its components along the mirror's axes, and must be before the call
// below, which uses it together with the rotated particles.
void PICEngine::to_cathode_frame(const Bunch6dT &bunch, StaticVector<3> &beta, const ParticleSelector &selector)
{
  const Rotation &q = mirror.rotation;
  beta = q.inverse_rotate(beta);
  const StaticVector<3> origin(mirror.origin.x, mirror.origin.y, mirror.origin.z);
  change_reference_frame_cathode(bunch, beta, selector, [&](const ParticleT &p) {
    ParticleT m = p;
    // The origin is subtracted before rotating, so a particle at the mirror's origin lands on (0,
    // 0, 0).
    const StaticVector<3> r = q.inverse_rotate(StaticVector<3>(p.X, p.Y, p.Z) - origin);
    const StaticVector<3> Pm = q.inverse_rotate(StaticVector<3>(p.Px, p.Py, p.Pz));
    m.X = r[0];
    m.Y = r[1];
    m.Z = r[2];
    m.Px = Pm[0];
    m.Py = Pm[1];
    m.Pz = Pm[2];
    return m;
  });
}

// Undoes the rotation of to_cathode_frame; forces are directions, so the origin plays no part.
void PICEngine::rows_to_laboratory(MatrixNd &force) const
{
  const Rotation &q = mirror.rotation;
  fixed_stretches::each_stretch(force.size1(), fixed_stretches::length, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      // NaN in column 0 marks a row without a force, the same mark deposited_in_slice tests, and
      // is left as it is.
      if (!selected[i] || std::isnan(force(i, 0)))
        continue;
      const StaticVector<3> F = q.rotate(StaticVector<3>(force(i, 0), force(i, 1), force(i, 2)));
      force(i, 0) = F[0];
      force(i, 1) = F[1];
      force(i, 2) = F[2];
    }
  });
}
