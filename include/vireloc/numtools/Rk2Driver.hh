// The "rk2" integrator without GSL's objects: Kutta's third-order scheme
// with its embedded midpoint estimate (the step of my_odeiv2_step_rk2, which
// calls step below), driven from t to t1 as a GSL driver made by
// gsl_odeiv2_driver_alloc_y_new drives it: adaptive steps under the
// standard control of y alone (eps_abs + eps_rel |y|), the same operations
// in the same order, so the results are the same bits. Like the GSL driver
// it can be bounded (set_limits: a largest number of steps since reset and a
// smallest step), which changes nothing until a bound is reached; it can
// also be told to stop when a flag is raised (set_stop: another integration
// of the same step failed). The state, the stages and the derivative carried from
// step to step live in the driver and on the caller's stack, and the
// right-hand side is any callable f(t, y, dydt) -> status, so that a
// caller that knows its field calls it directly.
//
// As the GSL driver does, the derivative at the end of an accepted step is
// the start derivative of the next, across apply calls: reset before a new
// state. A failing right-hand side ends apply with its status, y and t at
// the start of the step that failed.
#ifndef VIRELOC_NUMTOOLS_RK2DRIVER_HH
#define VIRELOC_NUMTOOLS_RK2DRIVER_HH

#ifndef SWIG
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <gsl/gsl_errno.h>

// Systems of dim components (the driver), of at most max_dim (the step).
template <size_t dim = 10>
class Rk2Driver {
public:
  static constexpr size_t max_dim = 10;
  static_assert(dim >= 1 && dim <= max_dim);

  Rk2Driver(double eps_abs, double eps_rel) : eps_abs_(eps_abs), eps_rel_(eps_rel) {}

  // A new state follows; the first step tries hstart.
  void reset(double hstart)
  {
    h_ = hstart;
    have_dydt_ = false;
  }

  // The bounds of GSL's driver (its nmax and hmin), 0 for none: after an
  // accepted step, apply ends with GSL_EMAXITER when it took more than nmax
  // steps before that one, or with GSL_ENOPROG when the next step would be shorter than
  // hmin; y and t are then where that step ended.
  void set_limits(size_t nmax, double hmin)
  {
    nmax_ = nmax;
    hmin_ = hmin;
  }
  // A flag looked at every stop_interval steps: once it is set, the
  // integration ends with STOPPED, y and t where it got to (null: none).
  static constexpr size_t stop_interval = 1024;
  static constexpr int STOPPED = -1000;  // no GSL status
  void set_stop(const std::atomic<bool> *stop) { stop_ = stop; }
  // The bounds' count and test, for a caller that runs its steps itself:
  // begin_apply where apply would begin, count_step after every settle that
  // returns true.
  void begin_apply() { n_ = 0; }
  int count_step()
  {
    // GSL's order: the count of the steps before this one is tested.
    if (nmax_ > 0 && n_ > nmax_)
      return GSL_EMAXITER;
    if (std::fabs(h_) < hmin_)
      return GSL_ENOPROG;
    ++n_;
    if (n_ % stop_interval == 0 && stop_ && stop_->load(std::memory_order_relaxed))
      return STOPPED;
    return GSL_SUCCESS;
  }

  // y from t to t1 (t1 - t of the sign of the step).
  template <typename F>
  int apply(F &f, double &t, double t1, double y[])
  {
    const int sign = h_ > 0.0 ? 1 : -1;
    if (sign * (t1 - t) < 0.0)
      return GSL_EINVAL;
    begin_apply();
    while (sign * (t1 - t) > 0.0) {
      if (const int status = evolve(f, t, t1, y))
        return status;
      if (const int status = count_step())
        return status;
    }
    return GSL_SUCCESS;
  }

  // One step of length h from (t, y) with k1 = f(t, y): y becomes the
  // third-order result, yerr its difference from the midpoint rule's, and
  // dydt_out (when not null) f at the new state.
  template <typename F>
  static int step(F &f, size_t n, double t, double h, double y[], double yerr[], const double k1[], double dydt_out[])
  {
    double k2[max_dim], k3[max_dim], ytmp[max_dim];
    midpoint_state(n, h, y, k1, ytmp);
    if (const int status = f(h * 0.5 + t, ytmp, k2))
      return status;
    end_state(n, h, y, k1, k2, ytmp);
    if (const int status = f(t + h, ytmp, k3))
      return status;
    weighted_state(n, h, y, k1, k2, k3, ytmp);
    if (dydt_out)
      if (const int status = f(t + h, ytmp, dydt_out))
        return status;
    finish_step(n, h, ytmp, k2, k3, y, yerr);
    return GSL_SUCCESS;
  }

  // The stages of step, for a caller that makes its calls of f itself: the
  // state where k2 is taken,
  static void midpoint_state(size_t n, double h, const double y[], const double k1[], double ytmp[])
  {
    for (size_t i = 0; i < n; ++i)
      ytmp[i] = y[i] + 0.5 * h * k1[i];
  }
  // where k3 is,
  static void end_state(size_t n, double h, const double y[], const double k1[], const double k2[], double ytmp[])
  {
    for (size_t i = 0; i < n; ++i)
      ytmp[i] = y[i] + h * (2.0 * k2[i] - k1[i]);
  }
  // the third-order result (k3 is no longer needed after the mean: it
  // becomes the weighted mean),
  static void weighted_state(size_t n, double h, const double y[], const double k1[], const double k2[], double k3[],
                             double ytmp[])
  {
    for (size_t i = 0; i < n; ++i) {
      const double m = (4.0 * k2[i] + k1[i] + k3[i]) / 6.0;
      ytmp[i] = y[i] + h * m;
      k3[i] = m;
    }
  }
  // and y and yerr from it.
  static void finish_step(size_t n, double h, const double ytmp[], const double k2[], const double m[], double y[],
                          double yerr[])
  {
    for (size_t i = 0; i < n; ++i) {
      y[i] = ytmp[i];
      yerr[i] = h * (k2[i] - m[i]);
    }
  }

  enum Adjust { DECREASE = -1, KEEP = 0, INCREASE = 1 };

  // The pieces of apply for a caller that runs its steps itself (several
  // systems side by side, each with its own driver), in the order evolve
  // takes them. The step to try next, and the derivative at the start of
  // the next step (have_dydt false: still to be taken, into dydt).
  double next_step() const { return h_; }
  double *dydt() { return dydt_; }
  bool &have_dydt() { return have_dydt_; }
  // Whether a step h0 goes the way of dt (else evolve fails, GSL_EINVAL).
  static bool step_agrees(double dt, double h0) { return !((dt < 0.0 && h0 > 0.0) || (dt > 0.0 && h0 < 0.0)); }
  // h0 cut to dt when it would pass the end: whether it was.
  static bool cut_to_end(double dt, double &h0)
  {
    if ((dt >= 0.0 && h0 > dt) || (dt < 0.0 && h0 < dt)) {
      h0 = dt;
      return true;
    }
    return false;
  }
  // The control after a step h0 from t0 towards t1 (final_step: cut to
  // reach it) whose result is y, yerr and dydt_out: t becomes where the
  // step ended; false when the step is refused (h0 is then the shorter
  // step to try again from the start state), true when it stands (its end
  // derivative becomes the start derivative of the next).
  bool settle(double &t, double t0, double t1, bool final_step, double &h0, const double y[], const double yerr[],
              const double dydt_out[])
  {
    t = final_step ? t1 : t0 + h0;
    const double h_old = h0;
    if (adjust(y, yerr, dydt_out, h0) == DECREASE) {
      const double t_curr = t, t_next = t + h0;
      if (std::fabs(h0) < std::fabs(h_old) && t_next != t_curr)
        return false;
      h0 = h_old;
    }
    for (size_t i = 0; i < dim; ++i)
      dydt_[i] = dydt_out[i];
    // A step cut to reach t1 suggests nothing for the next one.
    if (!final_step)
      h_ = h0;
    return true;
  }

  // The standard control of y alone for a step of order 2 (GSL's
  // y_new control: a_y 1, a_dydt 0): h becomes the next step to try.
  Adjust adjust(const double y[], const double yerr[], const double yp[], double &h) const;

private:
  // One accepted step towards t1 (GSL's evolve with its control).
  template <typename F>
  int evolve(F &f, double &t, double t1, double y[])
  {
    const double t0 = t;
    double h0 = h_;
    if (!step_agrees(t1 - t0, h0))
      return GSL_EINVAL;
    double y0[max_dim], yerr[max_dim], dydt_out[max_dim];
    for (size_t i = 0; i < dim; ++i)
      y0[i] = y[i];
    if (!have_dydt_) {
      if (const int status = f(t0, y, dydt_))
        return status;
      have_dydt_ = true;
    }
    for (;;) {
      const bool final_step = cut_to_end(t1 - t0, h0);
      // The right-hand side's failures are the only ones of this step; GSL
      // returns them as they are.
      if (const int status = step(f, dim, t0, h0, y, yerr, dydt_, dydt_out))
        return status;
      if (settle(t, t0, t1, final_step, h0, y, yerr, dydt_out))
        return GSL_SUCCESS;
      for (size_t i = 0; i < dim; ++i)
        y[i] = y0[i];
    }
  }

  double eps_abs_, eps_rel_;
  double h_ = 1.0;
  double dydt_[max_dim] = {};
  bool have_dydt_ = false;
  size_t n_ = 0, nmax_ = 0;
  double hmin_ = 0.0;
  const std::atomic<bool> *stop_ = nullptr;
};

template <size_t dim>
typename Rk2Driver<dim>::Adjust Rk2Driver<dim>::adjust(const double y[], const double yerr[], const double yp[],
                                                     double &h) const
{
  constexpr double a_y = 1.0, a_dydt = 0.0, S = 0.9;
  constexpr unsigned order = 2;
  const double h_old = h;
  double rmax = DBL_MIN;
  // Without a relative part the tolerance of every component is eps_abs
  // wherever y and h yp are finite, and a division by a positive number
  // keeps the order: the largest ratio is that of the largest error. (A
  // NaN error or ratio is passed over either way.)
  bool plain = eps_rel_ == 0.0;
  double emax = 0.0;
  for (size_t i = 0; i < dim && plain; ++i) {
    plain = std::isfinite(y[i]) && std::isfinite(h_old * yp[i]);
    const double e = std::fabs(yerr[i]);
    emax = e > emax ? e : emax;
  }
  if (plain) {
    const double r = emax / std::fabs(eps_abs_);
    rmax = r > rmax ? r : rmax;
  } else {
    for (size_t i = 0; i < dim; ++i) {
      const double D0 = eps_rel_ * (a_y * std::fabs(y[i]) + a_dydt * std::fabs(h_old * yp[i])) + eps_abs_;
      const double r = std::fabs(yerr[i]) / std::fabs(D0);
      rmax = r > rmax ? r : rmax;
    }
  }
  // The factors are clamped to [0.2, 5]: beyond the ratios where the
  // clamp holds whatever the last bit of the power, the power is not taken
  // (0.9 / 5 = 0.18 = 0.005832^(1/3), 0.9 / 0.2 = 4.5 = 20.25^(1/2)).
  if (rmax > 1.1) {
    // Smaller, by no more than five, a fraction S more than the scaling asks.
    double r = rmax > 20.3 ? 0.2 : S / std::pow(rmax, 1.0 / order);
    if (r < 0.2)
      r = 0.2;
    h = r * h_old;
    return DECREASE;
  }
  if (rmax < 0.5) {
    double r = rmax < 0.0058 ? 5.0 : S / std::pow(rmax, 1.0 / (order + 1.0));
    if (r > 5.0)
      r = 5.0;
    if (r < 1.0)
      r = 1.0;
    h = r * h_old;
    return INCREASE;
  }
  return KEEP;
}
#endif

#endif
