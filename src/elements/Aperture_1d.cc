/*
 * Models a round wall whose radius follows a table sampled along z, with lengths given in metres
 * and kept in mm. It adds no field: get_field() returns zero within the opening and NaN at or
 * beyond the wall.
 */
#include "vireloc/elements/Aperture_1d.hh"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

Aperture_1d::Aperture_1d() : GenericField(0.0), radius_(4) { set_length(-1.0); }

Aperture_1d::Aperture_1d(const Mesh1d &radius, double hz, double length) : GenericField(0.0)
{
  const size_t n = radius.size();
  if (n < 2)
    throw std::invalid_argument("Aperture_1d() requires a radius profile of at least two samples\n");
  if (!(hz > 0.0) || !std::isfinite(hz))
    throw std::invalid_argument("Aperture_1d() requires a sample spacing 'hz' greater than 0\n");
  // Negative: the whole profile; not finite: no length at all.
  finite_inputs::require_each("Aperture_1d()", {{"length", length}});
  finite_inputs::require(finite_inputs::table(radius), "Aperture_1d()", "a radius profile of finite numbers");
  radius_.resize(n);
  for (size_t i = 0; i < n; ++i)
    radius_.elem(i) = 1000.0 * radius.elem(i);
  hz_ = 1000.0 * hz;
  nsteps = int(n - 1);  // the samples bound the steps (an empty table: -1)
  // Comes last because a negative length is resolved from the table size and spacing set above.
  set_length(length);
}

void Aperture_1d::set_hz(double hz)
{
  if (!(hz > 0.0) || !std::isfinite(hz)) {
    VRL::error() << "Aperture_1d::set_hz() requires a sample spacing greater than 0\n";
    return;
  }
  hz_ = 1000.0 * hz;
}

void Aperture_1d::set_length(double L)
{
  if (!finite_inputs::accept(std::isfinite(L), "Aperture_1d::set_length()"))
    return;
  // A negative L ends at the last sample: 5 samples 10 mm apart give 40 mm. Otherwise the end is
  // counted from z0_.
  z1_ = L < 0.0 ? hz_ * double(radius_.size() - 1) : z0_ + 1000.0 * L;
}

std::pair<StaticVector<3>, StaticVector<3>> Aperture_1d::get_field(double x, double y, double z, double t) const
{
  const StaticVector<3> zero(0.0, 0.0, 0.0);
  if (z < 0.0 || z > z1_ - z0_)
    return {zero, zero};
  // z starts at the entrance, while the table starts at its own first sample, z0_ further back.
  const double s = z + z0_;
  if (s < 0.0 || s > z1_)
    return {zero, zero};
  const double r = radius_(s / hz_);
  // A point exactly on the wall already counts as outside.
  if (x * x + y * y >= r * r) {
    const StaticVector<3> nan(std::numeric_limits<double>::quiet_NaN());
    return {nan, nan};
  }
  return {zero, zero};
}
