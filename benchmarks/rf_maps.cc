// Field of the axisymmetric RF maps and of a standing-wave structure at 1e6
// random points inside them, one thread and two; and the cost of the
// "t0 is not set" warning path against a map with t0 set.
//   rf_maps            prints ns per point per thread and the unset/set ratio
#include "bench_field_points.hh"
#include <cstdio>

#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/rf/RF_FieldMap_2d.hh"
#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/runtime/VRL.hh"

int main()
{
  const size_t n = 1000000, nz = 501;
  const double f = 1.3e9, L = 1.0;  // Hz, m
  ComplexMesh1d Ez(nz);
  for (size_t i = 0; i < nz; ++i)
    Ez.elem(i) = 2e7 * std::sin(M_PI * double(i) / double(nz - 1));
  const FieldPoints p1 = random_points(n, 30.0, 1000.0 * L, 1);

  RF_FieldMap_1d<ComplexMesh1d_LINT> m1(Ez, L / double(nz - 1), -1, f, 1);
  RF_FieldMap_1d<ComplexMesh1d_CINT> m1c(Ez, L / double(nz - 1), -1, f, 1);
  m1.set_t0(0.0);
  m1c.set_t0(0.0);
  report_field_speed("RF_FieldMap_1d (linear)", m1, p1);
  report_field_speed("RF_FieldMap_1d_CINT (cubic)", m1c, p1);

  const size_t nr = 41;
  ComplexMesh2d Er(nz, nr), Ez2(nz, nr), Bt(nz, nr), Bz(nz, nr);
  for (size_t i = 0; i < nz; ++i)
    for (size_t j = 0; j < nr; ++j) {
      Ez2.elem(i, j) = Ez.elem(i) * (1.0 - 1e-4 * double(j * j));
      Er.elem(i, j) = 1e3 * double(j);
      Bt.elem(i, j) = 1e-4 * double(j);
    }
  RF_FieldMap_2d<TMesh2d_CINT<StaticVector<2, std::complex<double>>>> m2(Er, Ez2, Bt, Bz, 0.001, L / double(nz - 1),
                                                                           -1, f, 1);
  m2.set_t0(0.0);
  report_field_speed("RF_FieldMap_2d_CINT (bicubic)", m2, random_points(n, 40.0, 1000.0 * L, 2));

  SW_Structure sw(std::vector<double>{2e7, -3e6, 1e6}, f, 0.5 * 0.299792458 / 1.3, 9);  // half-wave cells, m
  sw.set_t0(0.0);
  report_field_speed("SW_Structure, 9 cells, from its table", sw, random_points(n, 80.0, 1000.0 * sw.get_length(), 3));

  // The warning path: one message per tracking call, then a flag test.
  RF_FieldMap_1d<ComplexMesh1d_CINT> unset(Ez, L / double(nz - 1), -1, f, 1);
  const auto [t_set, t_unset] =
      best_seconds_interleaved(3, [&] { seconds_per_point(m1c, p1, 1); }, [&] { seconds_per_point(unset, p1, 1); });
  std::printf("RF_FieldMap_1d_CINT with t0 unset / with t0 set: %.3f\n", t_unset / t_set);
  return 0;
}
