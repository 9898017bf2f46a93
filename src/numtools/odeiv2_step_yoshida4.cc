// Yoshida's fourth-order composition of kicks (momenta 3-5 advanced by the
// forces) and drifts (coordinates 0-2 advanced by the velocities):
//   K(c1) D(d1) K(c2) D(d2) K(c2) D(d1) K(c1),
// time advancing with the drifts. Each kick and each drift uses the
// derivative of the state as it is at that moment: a drift after a kick needs
// the velocities of the kicked momenta, so the system is evaluated before
// every kick and every drift. For a force that depends on the coordinates
// and time only and a velocity that depends on the momenta only, each
// substep is an exact flow and the composition is symplectic of order four.
//
// GSL's evolve hands the derivative returned at the end of one step back in
// as the start derivative of the next, so the derivative returned is the
// exact one of the final state; with the start derivative reused, a step
// costs seven evaluations under a driver.
//
// The state is one copy of the start vector, to restore it when an
// evaluation fails, and one work derivative, so a caller may leave dydt_out
// out.
#include <new>
#include <vector>

#include "vireloc/numtools/odeiv2_steps.hh"

namespace {

constexpr double c1 = 0.6756035959798288;
constexpr double c2 = -0.17560359597982883;
constexpr double d1 = 1.3512071919596575;
constexpr double d2 = -1.7024143839193153;

struct State {
  size_t n;
  std::vector<double> y0, f;
  explicit State(size_t dim) : n(dim), y0(dim), f(dim) {}
};

void *yoshida4_alloc(size_t dim)
{
  if (dim < 6)
    GSL_ERROR_NULL("yoshida4 needs at least 6 components", GSL_EBADLEN);
  try {
    return new State(dim);
  } catch (const std::bad_alloc &) {
    GSL_ERROR_NULL("failed to allocate space for yoshida4 state", GSL_ENOMEM);
  }
}

inline void kick(double y[], const double f[], double ch)
{
  for (int i = 3; i < 6; ++i)
    y[i] += ch * f[i];
}

inline void drift(double y[], const double f[], double dh)
{
  for (int i = 0; i < 3; ++i)
    y[i] += dh * f[i];
}

int yoshida4_apply(void *vstate, size_t dim, double t, double h, double y[], double yerr[], const double dydt_in[],
                   double dydt_out[], const gsl_odeiv2_system *sys)
{
  State &s = *static_cast<State *>(vstate);
  if (int status = odeiv2_step_detail::check_dimension("yoshida4 dimension mismatch", dim, s.n, sys))
    return status;
  double *f = s.f.data();
  for (size_t i = 0; i < 6; ++i)
    s.y0[i] = y[i];
  auto eval = [&](double te) {
    const int status = GSL_ODEIV_FN_EVAL(sys, te, y, f);
    if (status)
      for (size_t i = 0; i < 6; ++i)
        y[i] = s.y0[i];
    return status;
  };

  if (dydt_in) {
    for (size_t i = 0; i < dim; ++i)
      f[i] = dydt_in[i];
  } else if (int status = eval(t)) {
    return status;
  }
  const double t1 = t + d1 * h, t2 = t1 + d2 * h, t3 = t2 + d1 * h;
  const struct {
    double c, d, t_kick, t_next;
  } substeps[3] = {{c1, d1, t, t1}, {c2, d2, t1, t2}, {c2, d1, t2, t3}};
  for (const auto &sub : substeps) {
    kick(y, f, sub.c * h);
    if (int status = eval(sub.t_kick))
      return status;
    drift(y, f, sub.d * h);
    if (int status = eval(sub.t_next))
      return status;
  }
  kick(y, f, c1 * h);
  if (dydt_out) {
    if (int status = GSL_ODEIV_FN_EVAL(sys, t + h, y, dydt_out)) {
      for (size_t i = 0; i < 6; ++i)
        y[i] = s.y0[i];
      return status;
    }
  }
  for (size_t i = 0; i < dim; ++i)
    yerr[i] = 0.0;
  return GSL_SUCCESS;
}

unsigned int yoshida4_order(void *) { return 4; }
void yoshida4_free(void *vstate) { delete static_cast<State *>(vstate); }

const gsl_odeiv2_step_type yoshida4_type = {
    "yoshida4",
    1,  // can use dydt_in
    1,  // gives exact dydt_out
    &yoshida4_alloc,
    &yoshida4_apply,
    &odeiv2_step_detail::no_driver,
    &odeiv2_step_detail::no_reset,
    &yoshida4_order,
    &yoshida4_free,
};

}  // namespace

const gsl_odeiv2_step_type *gsl_odeiv2_step_yoshida4 = &yoshida4_type;
