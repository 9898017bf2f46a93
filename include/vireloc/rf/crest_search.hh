// The on-crest search shared by the autophase of an RF element and that of
// a Volume: a scan of 37 reference times over one RF period followed by a
// Brent refinement around the best of them. The merit is minimised (minus a
// final momentum): a NaN merit never wins, and among equal merits the first
// stays. Times and the period in mm/c.
#ifndef VIRELOC_RF_CREST_SEARCH_HH
#define VIRELOC_RF_CREST_SEARCH_HH

#ifndef SWIG
#include <functional>

namespace crest_search {

inline constexpr int scan_points = 37;
inline constexpr int max_iterations = 100;

// The best of t = T j / 37, j = 0 .. 36 (T > 0), by strictly smaller merit;
// a merit that throws skips its point. NaN when no point gave a finite
// merit.
double scan(double T, const std::function<double(double)> &merit);

// t_best + a, a the minimum of x -> merit(t_best + x) that Brent's method
// finds in [-T/37, T/37] to T/1000 in at most 100 iterations. When the
// minimiser cannot start (the merit at 0 not below both ends, or not
// finite) or its first iteration fails, a = 0: the best scan point stays.
// An exception of the merit is passed on after the minimiser is released.
double refine(double T, double t_best, const std::function<double(double)> &merit);

}  // namespace crest_search
#endif

#endif
