// Divergence and curl of an element's magnetic field by central differences
// (T/mm), for the checks that a static field solves Maxwell's equations.
#ifndef VIRELOC_TESTS_ELEMENTS_FIELD_DERIVATIVES_HH
#define VIRELOC_TESTS_ELEMENTS_FIELD_DERIVATIVES_HH

#include <algorithm>
#include <array>
#include <cmath>

#include "vireloc/elements/Element.hh"

struct FieldDerivatives {
  double divergence;
  std::array<double, 3> curl;
  double magnitude;  // |B| at the point
  double gradient;   // the largest |dB_i/dx_j|
};

inline FieldDerivatives magnetic_derivatives(const Element &e, double x, double y, double z, double h)
{
  double J[3][3];  // J[i][j] = dB_i / dx_j
  const double at[3] = {x, y, z};
  for (int j = 0; j < 3; ++j) {
    double p[3] = {at[0], at[1], at[2]}, m[3] = {at[0], at[1], at[2]};
    p[j] += h;
    m[j] -= h;
    const auto Bp = e.get_field(p[0], p[1], p[2], 0.0).second, Bm = e.get_field(m[0], m[1], m[2], 0.0).second;
    for (int i = 0; i < 3; ++i)
      J[i][j] = (Bp[i] - Bm[i]) / (2.0 * h);
  }
  const auto B = e.get_field(x, y, z, 0.0).second;
  double gradient = 0.0;
  for (const auto &row : J)
    for (double g : row)
      gradient = std::max(gradient, std::fabs(g));
  return {J[0][0] + J[1][1] + J[2][2],
          {J[2][1] - J[1][2], J[0][2] - J[2][0], J[1][0] - J[0][1]},
          std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]),
          gradient};
}

#endif
