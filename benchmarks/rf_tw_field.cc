// Travelling-wave field from profiles of a 3 GHz, 100-cell 2 pi / 3
// constant-gradient-like structure (vg/c from 0.02 down to 0.0065): the time
// to tabulate the transient filling for a 1 us flat pulse (dt = 1000 mm/c,
// and 3000 mm/c, which takes more than 100 sub-steps per step), the time to
// build the steady-state map, and the field at 1e6 points (r < 10 mm) of
// both forms, one thread and two: random over the structure and the pulse,
// and gathered like a bunch.
//   rf_tw_field        prints build times (s), table sizes and ns per point
#include "bench_field_points.hh"
#include <cstdio>

#include "vireloc/rf/TW_Field.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

Mesh1d mesh(std::initializer_list<double> v)
{
  Mesh1d m(v.size());
  size_t i = 0;
  for (double x : v)
    m.elem(i++) = x;
  return m;
}

}  // namespace

int main()
{
  const double f = 3e9, advance = 2.0 * M_PI / 3.0, n_cells = 100.0, P = 40e6;
  const Mesh1d Q = mesh({10000.0}), RQ = mesh({6000.0}), vg = mesh({0.02, 0.0065});
  const double pulse = 299792.458;  // 1 us in mm/c

  for (double dt : {1000.0, 3000.0}) {
    Mesh1d P_t(size_t(pulse / dt) + 1);
    for (size_t i = 0; i < P_t.size(); ++i)
      P_t.elem(i) = P;
    size_t rows = 0, columns = 0;
    // Each run builds anew: the previous field (and its table) is gone.
    const double s = best_seconds(3, [&] {
      TW_Field t(P_t, dt, 0.0, Q, RQ, vg, f, advance, n_cells);
      rows = t.get_table()->size1();
      columns = t.get_table()->size2();
    });
    std::printf("transient filling, dt = %6.0f mm/c: %zu x %zu table in %.3f s\n", dt, rows, columns, s);
  }
  const double s_steady = best_seconds(3, [&] { TW_Field(P, Q, RQ, vg, f, advance, n_cells, 1.0); });
  std::printf("steady-state map with fringes: %.4f s\n", s_steady);

  Mesh1d P_t(size_t(pulse / 1000.0) + 1);
  for (size_t i = 0; i < P_t.size(); ++i)
    P_t.elem(i) = P;
  TW_Field transient(P_t, 1000.0, 0.0, Q, RQ, vg, f, advance, n_cells);
  TW_Field steady(P, Q, RQ, vg, f, advance, n_cells);
  transient.set_t0(0.0);
  steady.set_t0(0.0);
  const size_t n = 1000000;
  const double L = 1000.0 * transient.get_length();
  report_field_speed("TW_Field steady state", steady, random_points(n, 10.0, L, 1, 1e5));
  report_field_speed("TW_Field transient, random (z, t)", transient, random_points(n, 10.0, L, 2, 2.0 * pulse));
  // As in tracking: a bunch 10 mm long in the middle of the structure, on the wave's crest.
  FieldPoints bunch = random_points(n, 10.0, 10.0, 3, 10.0);
  for (size_t i = 0; i < n; ++i) {
    bunch.z[i] += L / 2.0;
    bunch.t[i] += L / 2.0 + pulse / 2.0;
  }
  report_field_speed("TW_Field transient, a bunch", transient, bunch);
  return 0;
}
