// Where a path that starts inside an element's aperture first leaves it
// within a step: the fraction (0, 1] of the step at the crossing, or a
// negative number when the path stays inside. Pure functions, called from
// every thread; nothing is allocated.
#ifndef VIRELOC_ELEMENTS_APERTURE_CROSSING_HH
#define VIRELOC_ELEMENTS_APERTURE_CROSSING_HH

#ifndef SWIG
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vireloc/elements/Aperture.hh"

namespace aperture_crossing {

// Aperture::is_point_inside with the same answer, set up once for many
// particles, without the ellipse's fused multiply-add where its sum lies
// clear of the bound by more than fusing can change it (3 roundings of
// 2^-53 of the sum at most, against a margin of 1e-15): on a processor built
// for without the instruction the library's fma is a call, dearer than the
// rest of a drift's step.
class InsideTest {
public:
  explicit InsideTest(const Aperture &ap)
      : ap_(&ap), kind_(!ap.is_active() ? 0 : ap.shape == Aperture::RECTANGULAR ? 1 : 2)
  {
    if (kind_ == 0)
      return;  // nothing to set up: every point is inside
    a_ = ap.aperture_x;
    b_ = ap.aperture_y;
    a2_ = a_ * a_;
    b2_ = b_ * b_;
    below_ = a2_ * b2_ * (1.0 - 1e-15);
    above_ = a2_ * b2_ * (1.0 + 1e-15);
  }
  bool operator()(double x, double y) const
  {
    if (kind_ == 2) {
      const double v = (y * a2_) * y + x * (x * b2_);
      if (v < below_)
        return true;
      if (v > above_)
        return false;
      return ap_->is_point_inside(x, y);
    }
    return kind_ == 0 || (std::fabs(x) < a_ && std::fabs(y) < b_);
  }

private:
  const Aperture *ap_;
  int kind_;  // 0 none, 1 rectangle, 2 ellipse
  double a_ = 0.0, b_ = 0.0, a2_ = 0.0, b2_ = 0.0, below_ = 0.0, above_ = 0.0;
};

inline bool inside(const Aperture &ap, double x, double y) { return InsideTest(ap)(x, y); }

// The straight segment from (x0, y0), inside, to (x1, y1), outside: the
// fraction where it meets the wall (both shapes are convex, so there is one).
inline double segment_exit(const Aperture &ap, double x0, double y0, double x1, double y1)
{
  const double dx = x1 - x0, dy = y1 - y0, a = ap.aperture_x, b = ap.aperture_y;
  double f = 1.0;
  if (ap.shape == Aperture::RECTANGULAR) {
    if (std::fabs(x1) >= a && dx != 0.0)
      f = std::min(f, (std::copysign(a, x1) - x0) / dx);
    if (std::fabs(y1) >= b && dy != 0.0)
      f = std::min(f, (std::copysign(b, y1) - y0) / dy);
  } else {
    // ((x0 + f dx) / a)^2 + ((y0 + f dy) / b)^2 = 1, the root in (0, 1].
    const double ua = x0 / a, va = y0 / b, da = dx / a, db = dy / b;
    const double A = da * da + db * db, B = 2.0 * (ua * da + va * db), C = ua * ua + va * va - 1.0;
    if (A > 0.0) {
      const double root = std::sqrt(std::max(0.0, B * B - 4.0 * A * C));
      f = B >= 0.0 ? -2.0 * C / (B + root) : (root - B) / (2.0 * A);
    }
  }
  return std::clamp(f, 0.0, 1.0);
}

// Whether the box |x| <= sqrt(x2 / scale), |y| <= sqrt(y2 / scale) lies
// inside the aperture (x2, y2 in mm^2 times scale > 0): both shapes are
// symmetric and convex, so when its corner does. Set up once for many boxes.
class BoxTest {
public:
  explicit BoxTest(const Aperture &ap)
      : rectangle_(ap.shape == Aperture::RECTANGULAR), a2_(ap.aperture_x * ap.aperture_x),
        b2_(ap.aperture_y * ap.aperture_y), a2b2_(a2_ * b2_)
  {
  }
  bool operator()(double x2, double y2, double scale = 1.0) const
  {
    if (rectangle_)
      return x2 < scale * a2_ && y2 < scale * b2_;
    return x2 * b2_ + y2 * a2_ < scale * a2b2_;
  }

private:
  bool rectangle_;
  double a2_, b2_, a2b2_;
};

// The largest |u| along a step of ds of the linear motion u'' = g - k2 u
// from (u, u') to (u1, u1'): at an end, unless the slope turns within the
// step (it changes sign, or more than half a period fits in it), then at
// the turning point, bounded through the invariant u'^2 + k2 (u - g/k2)^2.
// Units: u in L, u' in L/m (as mm and mrad), k2 in 1/m^2, g in L/m^2.
inline double plane_reach(double k2, double g, double u, double up, double u1, double up1, double ds)
{
  const double ends = std::max(std::fabs(u), std::fabs(u1));
  const bool turns = up * up1 <= 0.0 || (k2 > 0.0 && std::sqrt(k2) * std::fabs(ds) >= std::numbers::pi);
  if (!turns)
    return ends;
  if (k2 == 0.0)
    return g == 0.0 ? ends : std::max(ends, std::fabs(u - up * up / (2.0 * g)));
  const double centre = g / k2, w = u - centre;
  return std::max(ends, std::fabs(centre) + std::sqrt(std::max(0.0, w * w + up * up / k2)));
}

// Samples enough for a path whose phase advances by `phase` (rad) over the
// step to be seen every 0.02 rad: it cannot leave and come back between two
// of them by more than 2e-4 of its amplitude.
inline int samples_for_phase(double phase) { return int(std::clamp(std::ceil(phase / 0.02), 16.0, 4096.0)); }

// A path given by position(f) -> (x, y) for f in [0, 1], starting inside:
// sampled at `samples` even fractions and the first sample outside narrowed
// by bisection to the first fraction outside (to 1e-13 of the step). The
// samples must be close enough that the path cannot leave and come back
// between two of them by more than the accuracy wanted.
template <typename Position>
double sampled_exit(const Aperture &ap, int samples, Position position)
{
  double inside = 0.0;
  for (int i = 1; i <= samples; ++i) {
    const double f = double(i) / samples;
    const auto [x, y] = position(f);
    if (aperture_crossing::inside(ap, x, y)) {
      inside = f;
      continue;
    }
    double outside = f;
    while (outside - inside > 1e-13) {
      const double mid = 0.5 * (inside + outside);
      const auto [xm, ym] = position(mid);
      (aperture_crossing::inside(ap, xm, ym) ? inside : outside) = mid;
    }
    return outside;
  }
  return -1.0;
}

}  // namespace aperture_crossing
#endif

#endif
