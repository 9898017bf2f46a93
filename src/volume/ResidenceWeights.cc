/*
 * Measures how long each particle stays in each region where a collective effect acts, and its
 * last phase-space point there. set_up() builds the regions from the Volume and comes first,
 * because their number and order fix the layout of the rows that resize() allocates. step() adds
 * the share of one integration step to a particle's row, using inside() as its test. keep()
 * carries rows over when particles are removed, and clear() zeroes them for the next interval.
 */
#include "vireloc/volume/ResidenceWeights.hh"

#include <algorithm>
#include <cmath>

#include "vireloc/elements/Element.hh"
#include "vireloc/volume/Volume.hh"

void ResidenceWeights::set_up(const Volume &V, size_t nbunches)
{
  regions_.clear();
  for (const auto &r : V.get_records()) {
    if (r.element->collective_effects_in_place().empty())
      continue;
    Region g;
    g.o[0] = r.effective.origin.x;
    g.o[1] = r.effective.origin.y;
    g.o[2] = r.effective.origin.z;
    std::copy(&r.rot[0][0], &r.rot[0][0] + 9, &g.rot[0][0]);
    g.length = r.length;
    g.boundless = r.boundless;
    g.has_field = !r.fieldless();
    // Borrowed pointers: the regions are valid only while the Volume keeps this element in place.
    g.element = r.element.get();
    g.aperture = &r.element->get_aperture();
    regions_.push_back(g);
  }
  if (!V.collective_effects_in_place().empty()) {
    Region g{};
    g.rot[0][0] = g.rot[1][1] = g.rot[2][2] = 1.0;
    g.boundless = true;
    g.has_field = false;
    g.element = nullptr;
    g.aperture = &V.get_aperture();
    regions_.push_back(g);
  }
  rows_.assign(nbunches, {});
}

void ResidenceWeights::resize(size_t b, size_t n)
{
  if (active())
    rows_[b].resize(n * regions_.size() * slots, 0.0);
}

void ResidenceWeights::keep(size_t b, const std::vector<size_t> &order)
{
  if (!active())
    return;
  const size_t w = regions_.size() * slots;
  std::vector<double> &from = rows_[b];
  // order[j] is the old index of the particle now at j. With w = 7 and order {0, 2}, doubles 14 to
  // 20 move to 7 to 13; a particle without a complete old row starts from zeros.
  std::vector<double> to(order.size() * w, 0.0);
  for (size_t j = 0; j < order.size(); ++j)
    if ((order[j] + 1) * w <= from.size())
      std::copy(from.begin() + ptrdiff_t(order[j] * w), from.begin() + ptrdiff_t((order[j] + 1) * w),
                to.begin() + ptrdiff_t(j * w));
  from.swap(to);
}

void ResidenceWeights::clear()
{
  for (auto &r : rows_)
    std::fill(r.begin(), r.end(), 0.0);
}

bool ResidenceWeights::inside(size_t r, const ParticleT &p, double t) const
{
  const Region &g = regions_[r];
  if (!g.element)
    return g.aperture->is_point_inside(p.X, p.Y);
  double u[3];
  for (int c = 0; c < 3; ++c)
    u[c] = g.rot[0][c] * (p.X - g.o[0]) + g.rot[1][c] * (p.Y - g.o[1]) + g.rot[2][c] * (p.Z - g.o[2]);
  // Written as a negated range so that a NaN coordinate counts as outside.
  if (!g.boundless && !(u[2] >= 0.0 && u[2] <= g.length))
    return false;
  if (!g.element->is_point_inside_aperture(u[0], u[1]) || !g.element->get_particle_selector()(p))
    return false;
  if (g.boundless && g.has_field) {
    const auto f = g.element->get_field(u[0], u[1], u[2], t);
    const auto zero = [](const StaticVector<3> &v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; };
    return !(zero(f.first) && zero(f.second));
  }
  return true;
}

void ResidenceWeights::step(double *row, const ParticleT &p, const double *s, double t, double h,
                            const double *e) const
{
  if (!row || h == 0.0)
    return;
  ParticleT q = p;
  const auto at = [&](double u) {
    q.X = s[0] + u * (e[0] - s[0]), q.Y = s[1] + u * (e[1] - s[1]), q.Z = s[2] + u * (e[2] - s[2]);
    q.Px = s[3] + u * (e[3] - s[3]), q.Py = s[4] + u * (e[4] - s[4]), q.Pz = s[5] + u * (e[5] - s[5]);
    return &q;
  };
  for (size_t k = 0; k < regions_.size(); ++k) {
    const Region &g = regions_[k];
    double *slot = row + k * slots;
    double a = 0.0, b = 1.0, m = 0.5;
    if (g.boundless) {
      // Where it acts: the element's field sampled at four points of the
      // step (everywhere for one without a field, or for the Volume).
      if (g.has_field) {
        // Samples lie at 1/8, 3/8, 5/8 and 7/8 of the step. Three hits give b = 0.75, a share of
        // the step and not a position, while m keeps the last hit.
        int in = 0;
        for (int j = 0; j < 4; ++j)
          if (inside(k, *at((j + 0.5) / 4.0), t + (j + 0.5) / 4.0 * h)) {
            ++in;
            m = (j + 0.5) / 4.0;
          }
        if (in == 0)
          continue;
        b = in / 4.0;
      } else if (!inside(k, *at(m), t + m * h)) {
        continue;
      }
    } else {
      // The part [a, b] of the step within 0 <= z <= length, the path
      // straight between its ends; aperture and selector at its middle.
      const double zs = g.rot[0][2] * (s[0] - g.o[0]) + g.rot[1][2] * (s[1] - g.o[1]) + g.rot[2][2] * (s[2] - g.o[2]);
      const double ze = g.rot[0][2] * (e[0] - g.o[0]) + g.rot[1][2] * (e[1] - g.o[1]) + g.rot[2][2] * (e[2] - g.o[2]);
      const double dz = ze - zs;
      if (dz == 0.0) {
        if (!(zs >= 0.0 && zs <= g.length))
          continue;
      } else {
        // For length 100, zs = -20 and ze = 60, dz is 80, u0 = 0.25 and u1 = 1.5: the part is
        // [0.25, 1] and m = 0.625.
        double u0 = -zs / dz, u1 = (g.length - zs) / dz;
        if (u0 > u1)
          std::swap(u0, u1);
        a = std::max(a, u0);
        b = std::min(b, u1);
        if (!(b > a))
          continue;
      }
      m = 0.5 * (a + b);
      if (!inside(k, *at(m), t + m * h))
        continue;
    }
    slot[0] += std::fabs(h) * (b - a);
    // at() rewrites the one shared q, which the sampling may have left at a later point, so it is
    // set to m again.
    const ParticleT &mid = *at(m);
    const double y[6] = {mid.X, mid.Y, mid.Z, mid.Px, mid.Py, mid.Pz};
    std::copy(y, y + 6, slot + 1);
  }
}

double ResidenceWeights::exit_correction(double t_kick, double ahead, double t_cross)
{
  // Negative when the kick gave more than was spent: a kick at 10, a crossing at 13 and 5 ahead
  // give -2.
  return std::fabs(t_cross - t_kick) - ahead;
}
