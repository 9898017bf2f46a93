/*
 * Gives the field of a structure from a series of 3D maps, one set of six components per time
 * slice. The setters keep the time grid, the longitudinal range and the power scaling consistent,
 * and set_field_n() fills slices that resize() has made. get_field() finds the two slices around
 * t, interpolates each in space, mixes them in time and scales the result to the applied power.
 * Lengths come in metres and are kept in mm.
 */
#include "vireloc/elements/BroadbandDielectricStructure.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

// Cell and fractions of one coordinate in node units: false outside
// [0, n - 1]. A coordinate on the last node takes that node with fraction 0.
bool locate(double u, size_t n, size_t &i, double &f)
{
  // Written so that a NaN coordinate fails the test too. For u = 3.25 the cell is 3 and the
  // fraction 0.25.
  if (!(u >= 0.0 && u <= double(n - 1)))
    return false;
  i = size_t(u);
  f = u - double(i);
  return true;
}

// Trilinear weights of a point of one map shape; a missing neighbour
// (the last node) drops its mix.
struct Cell {
  size_t i, j, k;
  double fu, fv, fw;
  bool mix_x, mix_y, mix_z;
};

bool make_cell(double u, double v, double w, const Mesh3d &m, Cell &c)
{
  if (!locate(u, m.size1(), c.i, c.fu) || !locate(v, m.size2(), c.j, c.fv) || !locate(w, m.size3(), c.k, c.fw))
    return false;
  // On the last node there is no next sample to read, so that axis must not be mixed.
  c.mix_x = c.i + 1 < m.size1();
  c.mix_y = c.j + 1 < m.size2();
  c.mix_z = c.k + 1 < m.size3();
  return true;
}

double sample(const Mesh3d &m, const Cell &c)
{
  const double *d = m.data();
  const size_t ny = m.size2(), nz = m.size3();
  // The third index runs fastest: neighbours in k are adjacent, those in j are nz apart and those
  // in i ny * nz.
  auto at = [&](size_t i, size_t j, size_t k) { return d[k + nz * (j + ny * i)]; };
  auto along_x = [&](size_t j, size_t k) {
    const double a = at(c.i, j, k);
    return c.mix_x ? a + (at(c.i + 1, j, k) - a) * c.fu : a;
  };
  auto along_xy = [&](size_t k) {
    const double a = along_x(c.j, k);
    return c.mix_y ? a + (along_x(c.j + 1, k) - a) * c.fv : a;
  };
  const double a = along_xy(c.k);
  return c.mix_z ? a + (along_xy(c.k + 1) - a) * c.fw : a;
}

bool same_shape(const Mesh3d &a, const Mesh3d &b)
{
  return a.size1() == b.size1() && a.size2() == b.size2() && a.size3() == b.size3();
}

// What the constructor asks of its numbers: a finite place, spacings and
// a drive power greater than 0, a length and an applied power of at least
// 0, and time slices that follow one another (t1 after t0 for two or more).
void require_numbers(double x0, double y0, double hx, double hy, double hz, double L, double t0, double t1, size_t N,
                     double P_map, double P_actual)
{
  using finite_inputs::Demand;
  finite_inputs::require_each("BroadbandDielectricStructure()",
                              {{"x0", x0},
                               {"y0", y0},
                               {"hx", hx, Demand::positive},
                               {"hy", hy, Demand::positive},
                               {"hz", hz, Demand::positive},
                               {"L", L, Demand::at_least_zero},
                               {"t0", t0},
                               {"t1", t1},
                               {"P_map", P_map, Demand::positive},
                               {"P_actual", P_actual, Demand::at_least_zero}});
  if (N >= 2 && !(t1 > t0))
    throw std::invalid_argument("BroadbandDielectricStructure() requires t1 after t0 for two or more time slices\n");
}

}  // namespace

// The numbers are checked inside the base initializer, so a bad value throws before any member is
// computed from it. The base gets length 0; the extent is held in z1_.
BroadbandDielectricStructure::BroadbandDielectricStructure(double x0, double y0, double hx, double hy, double hz,
                                                           double L, double t0, double t1, size_t N, double P_map,
                                                           double P_actual)
    : GenericField((require_numbers(x0, y0, hx, hy, hz, L, t0, t1, N, P_map, P_actual), 0.0)), x0_(1000.0 * x0),
      y0_(1000.0 * y0), hx_(1000.0 * hx), hy_(1000.0 * hy), hz_(1000.0 * hz),
      z1_(1000.0 * L), t0_(t0), t1_(t1), dt_(0.0), P_map_(P_map), P_actual_(P_actual),
      scale_(std::sqrt(P_actual / P_map))
{
  resize(N);
}

// Rebuilds dt_ and the slice times from t0_, t1_ and the number of slices, so it must follow a
// change of any of them. With t0 = 0, t1 = 10 and 5 slices, dt_ is 2.5 and the times are 0, 2.5,
// 5, 7.5 and 10.
void BroadbandDielectricStructure::lay_out_times()
{
  const size_t N = slices_.size();
  times_.resize(N);
  if (N == 0) {
    dt_ = (t1_ - t0_) / 18446744073709551616.0;  // 2^64
    return;
  }
  if (N == 1) {
    // A single slice holds for the whole window from t0_ to t1_.
    dt_ = t1_ - t0_;
    times_[0] = t0_;
    return;
  }
  dt_ = (t1_ - t0_) / double(N - 1);
  for (size_t k = 0; k < N; ++k)
    times_[k] = t0_ + (t1_ - t0_) * double(k) / double(N - 1);
}

void BroadbandDielectricStructure::resize(size_t N)
{
  checked_memory(N, sizeof(Slice) + sizeof(double), "BroadbandDielectricStructure::resize", "time slices");
  std::vector<double> times(N);  // made first: a failed allocation leaves the structure as it was
  slices_.resize(N);
  times_.swap(times);
  // The times already have their final size, so nothing is allocated here.
  lay_out_times();
  // N slices bound N - 1 steps, capped at what an int can hold; one slice still counts as one
  // step.
  nsteps = N == 0 ? -1 : N == 1 ? 1 : int(std::min<size_t>(N - 1, size_t(std::numeric_limits<int>::max())));
}

void BroadbandDielectricStructure::set_t0(double t0)
{
  if (!finite_inputs::accept(std::isfinite(t0), "BroadbandDielectricStructure::set_t0()"))
    return;
  // Moves the end by the same shift, so the window keeps its span: 0 to 10 with a new t0 of 3
  // becomes 3 to 13. It needs the old t0_, hence comes first.
  t1_ += t0 - t0_;
  t0_ = t0;
  lay_out_times();
}

void BroadbandDielectricStructure::set_dt(double dt)
{
  if (!finite_inputs::accept(std::isfinite(dt), "BroadbandDielectricStructure::set_dt()"))
    return;
  const size_t N = slices_.size();
  if (N >= 2) {
    t1_ = t0_ + dt * double(N - 1);
    lay_out_times();
  }
  // Stores the value as given, over the one lay_out_times() got by division, which may differ by
  // rounding. With fewer than two slices, only dt_ changes.
  dt_ = dt;
}

void BroadbandDielectricStructure::set_field_n(size_t n, const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez,
                                               const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz)
{
  if (n >= slices_.size()) {
    VRL::error() << "first you need to call the method 'resize(N)', where 'N' is the\n"
                    "       total number of time slices needed\n";
    return;
  }
  // All six maps are checked before the first is copied, so a refused call leaves the slice
  // untouched.
  const Mesh3d *maps[6] = {&Ex, &Ey, &Ez, &Bx, &By, &Bz};
  for (const Mesh3d *m : maps)
    if (!same_shape(*m, Ex) || m->num_elements() == 0) {
      VRL::error() << "BroadbandDielectricStructure::set_field_n() needs six non-empty maps of one shape\n";
      return;
    }
  for (const Mesh3d *m : maps)
    if (!finite_inputs::accept(finite_inputs::table(*m), "BroadbandDielectricStructure::set_field_n()", "maps of finite numbers"))
      return;
  Slice &slice = slices_[n];
  for (int c = 0; c < 6; ++c)
    slice.field[c] = *maps[c];
}

void BroadbandDielectricStructure::set_length(double L)
{
  if (!finite_inputs::accept(std::isfinite(L), "BroadbandDielectricStructure::set_length()"))
    return;
  // The extent is read from slice 0, whose maps must therefore be set first.
  const double extent = slices_.empty() ? 0.0 : hz_ * double(slices_[0].field[0].size3() - 1);
  if (L < 0.0) {
    z0_ = 0.0;
    z1_ = extent;
  } else {
    // The end never passes the map: with 101 nodes 1 mm apart and z0_ = 0, L = 0.05 gives 50 mm
    // and L = 0.2 gives 100 mm.
    z1_ = std::min(z0_ + 1000.0 * L, extent);
  }
}

void BroadbandDielectricStructure::set_P_map(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "BroadbandDielectricStructure::set_P_map()"))
    return;
  P_map_ = P;
  scale_ = std::sqrt(P_actual_ / P_map_);
}

void BroadbandDielectricStructure::set_P_actual(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "BroadbandDielectricStructure::set_P_actual()"))
    return;
  P_actual_ = P;
  // Fields go with the square root of power: 4 times the map's power doubles them.
  scale_ = std::sqrt(P_actual_ / P_map_);
}

std::pair<StaticVector<3>, StaticVector<3>> BroadbandDielectricStructure::get_field(double x, double y, double z,
                                                                                    double t) const
{
  const size_t N = slices_.size();
  if (N == 0)
    return {static_E, static_B};
  const double t_first = times_.front(), t_last = N == 1 ? t1_ : times_.back();
  // Outside the time window the field is NaN, not zero; the negated test sends a NaN time the same
  // way.
  if (!(t >= t_first && t <= t_last)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {StaticVector<3>(nan), StaticVector<3>(nan)};
  }
  const std::pair<StaticVector<3>, StaticVector<3>> zero{StaticVector<3>(0.0), StaticVector<3>(0.0)};
  // Outside the map in space the result is plain zero, without the static fields.
  if (!(z >= 0.0 && z <= z1_ - z0_))
    return zero;
  const double s = z + z0_;
  if (!(s >= 0.0 && s <= z1_))
    return zero;
  const Mesh3d &first = slices_[0].field[0];
  const double u = (x - x0_) / hx_, v = (y - y0_) / hy_, w = s / hz_;
  if (!(u >= 0.0 && v >= 0.0 && u <= double(first.size1() - 1) && v <= double(first.size2() - 1)))
    return zero;

  // Bisection keeps times_[lo] at or before t. For times 0, 2.5, 5, 7.5, 10 and t = 6, lo goes to
  // 2, then hi to 3. At the last time lo stops at N - 2 and tau is 1.
  size_t lo = 0, hi = N - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (t < times_[mid])
      hi = mid;
    else
      lo = mid;
  }
  const Slice &a = slices_[lo];
  const Slice &b = slices_[N == 1 ? lo : lo + 1];
  const double tau = N == 1 ? 0.0 : (t - times_[lo]) / dt_;
  Cell ca, cb;
  // Slices may differ in shape, so each gets its own cell; one that does not reach the point
  // counts as zero field.
  const bool in_a = make_cell(u, v, w, a.field[0], ca), in_b = make_cell(u, v, w, b.field[0], cb);
  double F[6];
  for (int c = 0; c < 6; ++c) {
    const double Fa = in_a ? sample(a.field[c], ca) : 0.0;
    const double Fb = in_b ? sample(b.field[c], cb) : 0.0;
    // Linear in time: t = 6 between slices at 5 and 7.5 has tau = 0.4, so 60% of the first and 40%
    // of the second.
    F[c] = (Fa + (Fb - Fa) * tau) * scale_;
  }
  StaticVector<3> E = static_E, B;
  for (int c = 0; c < 3; ++c) {
    E[c] += F[c];
    B[c] = F[3 + c] + static_B[c];
  }
  return {E, B};
}
