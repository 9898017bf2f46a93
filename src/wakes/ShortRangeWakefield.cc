/*
 * Computes the forces that a bunch feels from its own longitudinal and transverse wakes in a
 * periodic structure given by iris radius, gap and period. The constructors check these dimensions
 * and set_parameters reduces them to a few coefficients, which w_long and w_transv read. With two
 * or more cells, compute_force_ first calls taper, which resets those coefficients for the bunch's
 * position and picks the cell whose offsets apply. The coefficients are therefore shared state:
 * the wake functions answer for the position last set.
 */
#include "vireloc/wakes/ShortRangeWakefield.hh"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/rng.hh"

namespace {

// 1e12 pi / (Z0 c) and 1e15 pi / (4 Z0 c), Z0 = 376.730313668 ohm.
constexpr double long_scale = 27.81625138611302;
constexpr double transv_scale = 6954.062846528255;

// NaN fails the first comparison, so it is rejected along with zero, negatives and infinity.
bool positive(double v) { return v > 0.0 && std::isfinite(v); }

// The fits' lengths and scales of (a, g, l) as set_parameters makes them.
bool usable_fits(double a, double g, double l)
{
  // The negative fit factors of set_parameters are left out, since only overflow and underflow
  // matter here: a = 1e-200 makes a * a vanish, and w_long would divide by zero.
  const double s00 = std::pow(a, 1.8) * std::pow(g, 1.6) / std::pow(l, 2.4);
  const double s0 = std::pow(a, 1.79) * std::pow(g, 0.38) / std::pow(l, 1.17);
  return positive(s00) && positive(s0) && positive(a * a) && positive(s0 / ((a * a) * (a * a)));
}

void check_dimensions(double a, double g, double l)
{
  if (!positive(a) || !positive(g) || !positive(l))
    refuse_wake_input("ShortRangeWakefield() requires an iris radius, a gap and a period that are finite and "
                      "greater than 0\n");
  if (!usable_fits(a, g, l))
    refuse_wake_input("ShortRangeWakefield() was given an iris radius, a gap and a period whose wakes are not "
                      "finite numbers\n");
}

}  // namespace

ShortRangeWakefield::ShortRangeWakefield(double a, double g, double l) : cell_dx(1, 0.0), cell_dy(1, 0.0)
{
  check_dimensions(a, g, l);
  a_in = a_out = a;
  g_in = g_out = g;
  l_in = l_out = l;
  set_parameters(a, g, l);
}

// With one cell, taper is never called and the mean dimensions set at the end stay in force:
// irises of 3 mm and 2 mm act as 2.5 mm throughout.
ShortRangeWakefield::ShortRangeWakefield(const VectorNd &a, const VectorNd &g, const VectorNd &l, size_t ncells)
{
  if (a.size() < 2 || g.size() < 2 || l.size() < 2)
    refuse_wake_input("ShortRangeWakefield() requires the entrance and the exit value (two elements) of each of a, "
                      "g and l\n");
  check_dimensions(a[0], g[0], l[0]);
  check_dimensions(a[1], g[1], l[1]);
  // compute_force_ reads the offsets of cell 0 even without a taper, so there must be at least
  // one.
  if (ncells == 0)
    refuse_wake_input("ShortRangeWakefield() requires at least one cell\n");
  checked_count<std::vector<double>>(ncells, "ShortRangeWakefield()", "cells");
  a_in = a[0], a_out = a[1];
  g_in = g[0], g_out = g[1];
  l_in = l[0], l_out = l[1];
  Ncells = ncells;
  cell_dx.assign(ncells, 0.0);
  cell_dy.assign(ncells, 0.0);
  set_parameters((a_in + a_out) / 2, (g_in + g_out) / 2, (l_in + l_out) / 2);
}

std::string ShortRangeWakefield::summary() const
{
  std::ostringstream out;
  out.precision(6);
  const auto both = [&](const char *name, double in, double ex) {
    out << name << " = " << 1000 * in;
    // Metres are printed as mm, and the exit value only where it differs over several cells: 0.003
    // and 0.002 give "a = 3 .. 2 mm, ".
    if (Ncells >= 2 && ex != in)
      out << " .. " << 1000 * ex;
    out << " mm, ";
  };
  both("a", a_in, a_out);
  both("g", g_in, g_out);
  both("l", l_in, l_out);
  if (Ncells >= 2)
    out << Ncells << " cells, ";
  out << binning.get_nbins() << " bins";
  return out.str();
}

void ShortRangeWakefield::set_nbins(size_t nbins) { binning.set_nbins(nbins, "ShortRangeWakefield::set_nbins()"); }

void ShortRangeWakefield::scatter_cells(double dx, double dy)
{
  if (!std::isfinite(dx) || !std::isfinite(dy))
    refuse_wake_input("ShortRangeWakefield::scatter_cells() requires finite widths\n");
  // Each call replaces the earlier offsets with new ones, uniform within half a width either side
  // of zero: dx = 0.2 gives -0.1 to 0.1. All x offsets are drawn before the y offsets, so swapping
  // the loops changes the result for a given random sequence.
  for (double &d : cell_dx)
    d = dx * (VRL::rng_uniform(0.0, 1.0) - 0.5);
  for (double &d : cell_dy)
    d = dy * (VRL::rng_uniform(0.0, 1.0) - 0.5);
}

void ShortRangeWakefield::set_parameters(double a, double g, double l)
{
  a2 = a * a;
  // Both lengths are made negative because s is negative behind the source; s / s00 and s / s0 are
  // then positive under the square roots of the wakes.
  s00 = std::pow(a, 1.8) * -0.41 * std::pow(g, 1.6) / std::pow(l, 2.4);
  s0 = std::pow(a, 1.79) * -0.169 * std::pow(g, 0.38) / std::pow(l, 1.17);
  s0_a4 = s0 / ((a * a) * (a * a));
}

double ShortRangeWakefield::w_long(double s) const
{
  if (s > 0.0)
    return 0.0;
  const double w = std::exp(-std::sqrt(s / s00)) / (a2 * long_scale);
  // At s = 0 a particle sees half of the wake just behind it: a = 3 mm gives about 3995 behind and
  // 1997 at zero.
  return s == 0.0 ? w / 2 : w;
}

double ShortRangeWakefield::w_transv(double s) const
{
  if (s >= 0.0)
    return 0.0;
  const double x = std::sqrt(s / s0);
  // The bracket runs from 0 at the source towards 1 far behind, being about 0.264 at x = 1. As
  // s0_a4 carries the sign of s0, the wake is negative.
  return s0_a4 * (1.0 - (1.0 + x) * std::exp(-x)) / transv_scale;
}

size_t ShortRangeWakefield::taper(double x)
{
  // Not clamped: a bunch outside the element extrapolates the profile.
  const auto along = [x](double in, double out) { return std::fma(in, 1.0 - x, x * out); };
  set_parameters(along(a_in, a_out), along(g_in, g_out), along(l_in, l_out));
  // With four cells, x = 0.5 gives cell 2, x = 1 is held to cell 3 and a negative x gives cell 0.
  // Unlike the dimensions, the index must be clamped because it addresses cell_dx and cell_dy.
  const double c = std::floor(x * double(Ncells));
  return c > 0.0 ? size_t(std::min(c, double(Ncells - 1))) : 0;
}

template <class BUNCH, class WHERE>
BUNCH ShortRangeWakefield::compute_force_(MatrixNd &F, const BUNCH &bunch, const ParticleSelector &selector,
                                          WHERE where_mm)
{
  const size_t N = bunch.size();
  F.resize(N, 3);
  if (N == 0)
    return BUNCH();
  size_t cell = 0;
  // The position is asked for only here, so an untapered structure never pays for the average over
  // a Bunch6dT. taper has to run before either branch below evaluates a wake.
  if (Ncells >= 2) {
    // An element without length leaves no place along it: the entrance.
    const double x = where_mm() / (1000.0 * get_element()->get_length());
    cell = taper(std::isfinite(x) ? x : 0.0);
  }
  if (N == 1) {
    WakeBinning::lone_particle("ShortRangeWakefield", F, bunch.get_particles().front(), selector, w_long(0.0));
    return BUNCH();
  }
  binning.apply("ShortRangeWakefield", F, bunch, selector, cell_dx[cell], cell_dy[cell], [this](WakeBinning &b) {
    b.sample(b.w_long_samples, [this](double s) { return w_long(s); });
    b.sample(b.w_transv_samples, [this](double s) { return w_transv(s); });
  });
  return BUNCH();
}

Bunch6d ShortRangeWakefield::compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double,
                                           const ParticleSelector &selector)
{
  return compute_force_(force, bunch, selector, [S_mm] { return S_mm; });
}

Bunch6dT ShortRangeWakefield::compute_force(MatrixNd &force, const Bunch6dT &bunch, double,
                                            const ParticleSelector &selector)
{
  // No S_mm is passed in this form, so the mean Z of the selected particles places the bunch along
  // the element.
  return compute_force_(force, bunch, selector, [&] { return bunch.get_average_particle(selector).Z; });
}
