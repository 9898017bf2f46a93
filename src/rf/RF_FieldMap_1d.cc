/*
 * Turns a complex table of the longitudinal field on the axis into a field at a point off it: the
 * mesh gives the axial value, its z derivatives go to axial_expansion, and that builds the result.
 * Ez_raw keeps the table as it was given, while Ez is the copy that smoothing rebuilds and
 * evaluation reads. With the CINT mesh, Ez1 and Ez2 hold node-by-node derivatives of Ez, so
 * update_off_axis() has to follow every change of Ez.
 */
#include "vireloc/rf/RF_FieldMap_1d.hh"

#include "vireloc/rf/complex_field_support.hh"
#include "vireloc/numtools/neighbour_average.hh"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <fftw3.h>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/scope_guards.hh"
#include "vireloc/runtime/init_vireloc.hh"

namespace {

// FFTW arrays and plans of one smoothing call, released on every path.
struct FFTWork {
  std::vector<fftw_complex *> arrays;
  std::vector<fftw_plan> plans;
  explicit FFTWork(size_t n, int count)
  {
    for (int i = 0; i < count; ++i)
      arrays.push_back(fftw_alloc_complex(n));
  }
  bool allocated() const
  {
    for (auto *a : arrays)
      if (!a)
        return false;
    return true;
  }
  ~FFTWork()
  {
    {
      // Destroying a plan touches FFTW's shared planner state, which is not thread-safe, so it
      // takes the same lock as the planning does.
      std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
      for (auto p : plans)
        if (p)
          fftw_destroy_plan(p);
    }
    for (auto *a : arrays)
      fftw_free(a);
  }
};

}  // namespace

template <typename Mesh>
RF_FieldMap_1d<Mesh>::RF_FieldMap_1d()
{
  nsteps = 1;
}

template <typename Mesh>
RF_FieldMap_1d<Mesh>::RF_FieldMap_1d(const ComplexMesh1d &Ez_, double hz_, double length, double frequency,
                                     double direction_, double P_map_, double P_actual_)
{
  if (Ez_.size() == 0)
    throw std::invalid_argument("RF_FieldMap_1d() requires a field table with at least one node\n");
  if (!(hz_ > 0.0 && std::isfinite(hz_)))
    throw std::invalid_argument("RF_FieldMap_1d() requires a positive, finite node spacing hz\n");
  require_numbers("RF_FieldMap_1d()", hz_, length, frequency, direction_, P_map_, P_actual_);
  finite_inputs::require(finite_inputs::loss_marking_tables(Ez_), "RF_FieldMap_1d()", "field tables of finite numbers or NaN (where particles are lost), some finite");
  Ez_raw = Ez_;
  Ez = Mesh(Ez_raw);
  update_off_axis();
  init_common(Ez_.size(), hz_, length, frequency, direction_, P_map_, P_actual_);
}

template <typename Mesh>
RF_Field::ComplexField RF_FieldMap_1d<Mesh>::get_field_complex(double x, double y, double z, double t) const
{
  double u;
  std::complex<double> P;
  if (!enter("RF_FieldMap_1d()", z, t, u, P))
    return ComplexField{};
  std::complex<double> E[4] = {Ez(u), 0.0, 0.0, 0.0};
  if (x != 0.0 || y != 0.0) {
    if constexpr (std::is_same_v<Mesh, ComplexMesh1d_CINT>) {
      // Mesh derivatives are per node step, so the n-th one is divided by hz to the n: with hz = 2
      // the second is divided by 4. Outside the nodes the derivatives stay zero.
      if (u >= 0.0 && u <= double(Ez.size() - 1)) {
        E[1] = Ez1(u) / hz;
        E[2] = Ez2(u) / (hz * hz);
        E[3] = Ez2.deriv(u) / (hz * hz * hz);
      }
    } else {
      // The slope of the linear table jumps at every node; on a node (where
      // the s-based road's steps begin and end) it is the mean of the two
      // sides, so that a step's end and the next step's start agree and a
      // fixed-step integrator over the intervals integrates the field of
      // the intervals themselves.
      const double node = std::nearbyint(u);
      // With table values 0, 1, 4 the slopes beside node 1 are 1 and 3, and the node gets 2 / hz.
      // The end nodes have one neighbour only and take the other branch.
      if (std::fabs(u - node) <= 1e-9 * std::max(1.0, node) && node > 0.0 && node < double(Ez.size() - 1))
        E[1] = 0.5 * (Ez.deriv(node - 0.5) + Ez.deriv(node + 0.5)) / hz;
      else
        E[1] = Ez.deriv(u) / hz;
      E[2] = Ez.deriv2(u) / (hz * hz);
      E[3] = Ez.deriv3(u) / (hz * hz * hz);
    }
  }
  return axial_expansion(x, y, P, E, omega * direction);
}

template <typename Mesh>
void RF_FieldMap_1d<Mesh>::update_off_axis()
{
  if constexpr (std::is_same_v<Mesh, ComplexMesh1d_CINT>) {
    const size_t N = Ez.size();
    ComplexMesh1d d1(N), d2(N);
    for (size_t i = 0; i < N; ++i) {
      d1.elem(i) = Ez.deriv(double(i));
      d2.elem(i) = Ez.deriv2(double(i));
    }
    Ez1 = Mesh(d1);
    Ez2 = Mesh(d2);
  }
}

template <typename Mesh>
void RF_FieldMap_1d<Mesh>::set_smooth(double sigma)
{
  // Runs on every way out, early returns included, so the derivative tables match whatever Ez
  // holds by then.
  const OnScopeExit refresh([this] { update_off_axis(); });
  if (!finite_inputs::accept(std::isfinite(sigma), "set_smooth()"))
    return;
  const size_t N = Ez_raw.size();
  // Starting from the raw table keeps repeated calls from smoothing twice; the early returns below
  // leave this unsmoothed copy in place.
  Ez = Mesh(Ez_raw);
  if (sigma > 0.0) {
    const size_t M = 2 * N;
    FFTWork w(M, 5);  // kernel, its spectrum, data, its spectrum, result
    if (!w.allocated())
      return;
    fftw_complex *g = w.arrays[0], *G = w.arrays[1], *d = w.arrays[2], *D = w.arrays[3], *out = w.arrays[4];
    for (size_t i = 0; i < N; ++i) {
      const std::complex<double> v = Ez_raw.elem(i);
      // The data are followed by their mirror image, a b c becoming a b c c b a, so the periodic
      // convolution meets no jump at either end.
      d[i][0] = d[M - 1 - i][0] = v.real();
      d[i][1] = d[M - 1 - i][1] = v.imag();
    }
    for (size_t j = 0; j < M; ++j)
      g[j][0] = g[j][1] = 0.0;
    g[0][0] = 1.0;
    // The kernel is centred on index 0 and wraps round the end. Sigma counts nodes and is the 1/e
    // half-width: with sigma = 2, g[2] is exp(-1), about 0.37.
    for (size_t j = 1; j <= N; ++j)
      g[j][0] = g[M - j][0] = std::exp(-(double(j) / sigma) * (double(j) / sigma));
    double sum = 0.0;
    for (size_t j = 0; j < M; ++j)
      sum += g[j][0];
    for (size_t j = 0; j < M; ++j)
      g[j][0] /= sum;
    init_fftw_threads();
    {
      std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
      fftw_plan_with_nthreads(int(VRL::effective_number_of_threads()));
      // FFTW_ESTIMATE plans without overwriting the arrays; g and d are already filled here, and a
      // measuring flag would destroy them.
      w.plans.push_back(fftw_plan_dft_1d(int(M), g, G, FFTW_FORWARD, FFTW_ESTIMATE));
      w.plans.push_back(fftw_plan_dft_1d(int(M), d, D, FFTW_FORWARD, FFTW_ESTIMATE));
      w.plans.push_back(fftw_plan_dft_1d(int(M), D, out, FFTW_BACKWARD, FFTW_ESTIMATE));
      // The thread count is a global planner setting, so it is put back to 1 before the lock is
      // released.
      fftw_plan_with_nthreads(1);
    }
    for (auto p : w.plans)
      if (!p)
        return;
    fftw_execute(w.plans[0]);
    fftw_execute(w.plans[1]);
    for (size_t j = 0; j < M; ++j) {
      const std::complex<double> prod = std::complex<double>(D[j][0], D[j][1]) * std::complex<double>(G[j][0], G[j][1]);
      D[j][0] = prod.real();
      D[j][1] = prod.imag();
    }
    fftw_execute(w.plans[2]);
    // FFTW leaves out the 1/M factor of a forward and backward pair. Only the first N values are
    // kept, the rest being the mirror half.
    for (size_t i = 0; i < N; ++i)
      Ez.elem(i) = std::complex<double>(out[i][0], out[i][1]) / double(M);
  } else {
    neighbour_average(Ez.data(), N, sigma);
  }
}

template class RF_FieldMap_1d<ComplexMesh1d_LINT>;
template class RF_FieldMap_1d<ComplexMesh1d_CINT>;
