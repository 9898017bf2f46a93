#include "vireloc/rf/TW_Field.hh"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"
#include "vireloc/numtools/cumulative_integral.hh"
#include "vireloc/rf/shared_field_table.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

std::map<TW_Field::KEY, std::weak_ptr<TW_Field::Table>> TW_Field::field_table;

namespace {

constexpr double c_SI = 299792458.0;  // m/s
// Sub-steps of the filling per time step of the table, at the least.
constexpr size_t min_substeps = 100;
// Largest structure (and fringe) in cells, largest transient table (nodes,
// 2 GiB) and largest number of cell updates of its filling: beyond them the
// memory or the time asked for is a mistake.
constexpr double max_cells = 1e5;
constexpr double max_table_nodes = 268435456.0;
constexpr double max_updates = 1e12;

std::mutex field_table_lock;

[[noreturn]] void refuse(const std::string &what) { throw std::invalid_argument("TW_Field() " + what + "\n"); }

std::string number(double x)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

std::vector<double> values(const Mesh1d &m) { return std::vector<double>(m.data(), m.data() + m.size()); }

bool all_numbers(const Mesh1d &m)
{
  return std::none_of(m.data(), m.data() + m.size(), [](double v) { return std::isnan(v); });
}

// A profile along the structure: nodes spread evenly from the entrance
// (relative position 0) to the exit (1), read by its cubic B-spline.
class Profile {
  Mesh1d_CINT mesh;
  double last;  // node coordinate of the exit

public:
  explicit Profile(const Mesh1d &m) : mesh(m), last(m.size() > 0 ? double(m.size() - 1) : 0.0) {}
  double at(double m) const { return mesh(m * last); }
  // Slope per unit relative position.
  double slope(double m) const { return mesh.deriv(m * last) * last; }
};

void check_structure(const Mesh1d &Q, const Mesh1d &r_over_Q, const Mesh1d &vg_over_c, double frequency,
                     double phase_advance, double n_cells)
{
  if (!all_numbers(Q) || !all_numbers(r_over_Q) || !all_numbers(vg_over_c) || std::isnan(frequency) ||
      std::isnan(phase_advance) || std::isnan(n_cells))
    refuse("requires profiles, frequency, phase advance and number of cells that are numbers");
  if (Q.size() == 0 || r_over_Q.size() == 0 || vg_over_c.size() == 0)
    refuse("requires profiles of Q, r/Q and vg/c with at least one node");
  if (!(frequency > 0.0 && std::isfinite(frequency)) || !(phase_advance > 0.0 && std::isfinite(phase_advance)))
    refuse("requires a positive frequency and a positive phase advance");
  if (!(n_cells >= 0.02 && n_cells <= max_cells))
    refuse("requires a number of cells between 0.02 (two samples per structure) and 100000");
}

// next_i = a_i cur_i + b_i cur_(i-1) for i >= 1; the arrays do not overlap,
// which lets the compiler vectorise the loop.
void upwind_step(size_t N, const double *__restrict a, const double *__restrict b, const double *__restrict cur,
                 double *__restrict next)
{
  for (size_t i = 1; i < N; ++i)
    next[i] = a[i] * cur[i] + b[i] * cur[i - 1];
}

// The (z, t) table of the filling. Energy flow in a cell of the
// structure: dE/dt + beta dE/dz = -alpha E with
// alpha = k / (2 Q) + beta' / 2 - beta R' / (2 R), the input power setting
// E at the entrance; first-order upwind in z, explicit in t.
std::shared_ptr<TW_Field::Table> fill_transient(const Mesh1d &P_t, double dt, const Mesh1d &Q,
                                                const Mesh1d &r_over_Q, const Mesh1d &vg_over_c, double k,
                                                double L, double dz, size_t N)
{
  const Profile Qp(Q), Rp(r_over_Q), Bp(vg_over_c);
  const double *vg = vg_over_c.data();
  const bool positive = vg_over_c.size() > 0 && *std::max_element(vg, vg + vg_over_c.size()) > 0.0;
  const size_t n_P = P_t.size();

  std::vector<double> beta(N), inv_beta(N), alpha(N), R(N), Qs(N);
  parallel_for(VRL::effective_number_of_threads(), size_t(0), N, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const double m = double(i) / double(N - 1);
      const double Qi = Qp.at(m), Ri = Rp.at(m), b = Bp.at(m);
      const double dR = Rp.slope(m) / L, db = Bp.slope(m) / L;
      beta[i] = b;
      inv_beta[i] = 1.0 / b;
      R[i] = Ri;
      Qs[i] = Qi;
      alpha[i] = k / (2.0 * Qi) + db / 2.0 - b * dR / (2.0 * Ri);
    }
  });

  if (!positive) {
    // No power flows in: a zero field, tabulated over the pulse.
    return std::make_shared<TW_Field::Table>(N, std::max<size_t>(n_P - 1, 1));
  }
  for (size_t i = 0; i < N; ++i) {
    if (!(beta[i] > 0.0))
      refuse("requires a group velocity that is positive all along the structure");
    if (!(Qs[i] > 0.0 && R[i] > 0.0))
      refuse("requires Q and r/Q that are positive all along the structure");
  }

  const double fill_time = dz * cumulative_integral(inv_beta).back();
  const double columns = std::ceil((dt * double(n_P - 1) + fill_time) / dt);
  if (!(columns >= 1.0 && columns * double(N) <= max_table_nodes))
    refuse("cannot tabulate the filling: the pulse and the fill time need " + number(columns) + " time steps of " +
           number(double(N)) + " samples (use a larger dt)");
  const size_t n_t = size_t(columns);

  // The explicit step is stable while no sample loses more than it holds:
  // dtau (beta / dz + alpha) <= 1 at every sample.
  double rate = 0.0;
  for (size_t i = 0; i < N; ++i)
    rate = std::max(rate, beta[i] / dz + std::max(alpha[i], 0.0));
  const double steps = std::max(double(min_substeps), std::ceil(dt * rate));
  if (!(std::isfinite(steps) && steps * double(n_t) * double(N) <= max_updates))
    refuse("cannot integrate the filling stably: the profiles need " + number(steps) +
           " sub-steps per time step (check Q, r/Q and vg/c)");
  const size_t M = size_t(steps);
  const double dtau = dt / double(M);

  std::vector<double> a(N), b(N);
  for (size_t i = 0; i < N; ++i) {
    const double c = -alpha[i] - beta[i] / dz + 1.0 / dtau;
    a[i] = dtau * c;
    b[i] = dtau * beta[i] / dz;
  }
  const Mesh1d_LINT power(P_t);
  const double inlet = 1000.0 * k * R[0] / beta[0];
  auto table = std::make_shared<TW_Field::Table>(N, n_t);
  std::vector<double> cur(N, 0.0), next(N, 0.0);
  for (size_t j = 0; j < n_t; ++j) {
    for (size_t s = 0; s < M; ++s) {
      const double u = std::min((double(M) * double(j) + double(s)) / double(M), double(n_P - 1));
      next[0] = std::sqrt(inlet * power(u));
      upwind_step(N, a.data(), b.data(), cur.data(), next.data());
      if (s == 0)
        for (size_t i = 0; i < N; ++i)
          table->elem(i, j) = cur[i];
      cur.swap(next);
    }
  }
  const double *T = table->data();
  if (!std::all_of(T, T + table->num_elements(), [](double v) { return std::isfinite(v); }))
    refuse("cannot tabulate the filling: it comes out not finite");
  return table;
}

}  // namespace

TW_Field::TW_Field() {}

TW_Field::TW_Field(double P_input, const Mesh1d &Q, const Mesh1d &r_over_Q, const Mesh1d &vg_over_c,
                   double frequency, double phase_advance, double n_cells, double fringe_cells)
    : SteadyMap(init(P_input, Q, r_over_Q, vg_over_c, frequency, phase_advance, n_cells, fringe_cells))
{
  steady_state = true;
}

TW_Field::SteadyMap TW_Field::init(double P, const Mesh1d &Q, const Mesh1d &r_over_Q, const Mesh1d &vg_over_c,
                                   double f, double phase_advance, double n_cells, double fringe_cells)
{
  check_structure(Q, r_over_Q, vg_over_c, f, phase_advance, n_cells);
  if (!(P >= 0.0 && std::isfinite(P)))
    refuse("requires an input power that is finite and not negative");
  if (std::isnan(fringe_cells))
    refuse("requires a number of fringe cells that is a number");
  if (fringe_cells > max_cells)
    refuse("requires at most 100000 fringe cells");
  const double d = phase_advance * 0.5 / M_PI * (c_SI / f);  // m
  const size_t N = size_t(100.0 * n_cells);
  const double hz = n_cells * d / double(N - 1);
  const double g = std::floor(fringe_cells * d / hz);
  const size_t nf = g >= 2.0 ? size_t(g) - 1 : 0;

  const Profile Qp(Q), Rp(r_over_Q), Bp(vg_over_c);
  std::vector<double> w(N), A(N);
  for (size_t j = 0; j < N; ++j) {
    const double m = double(j) / double(N - 1);
    const double vg = c_SI * Bp.at(m);
    w[j] = 1.0 / (vg * Qp.at(m));
    // The table is made for 1 W; the map's power scale applies P.
    A[j] = std::sqrt(2.0 * M_PI * f * Rp.at(m) / vg);
  }
  const std::vector<double> I = cumulative_integral(w);
  const double kz = phase_advance / d;  // rad/m
  ComplexMesh1d table(N + 2 * nf);
  for (size_t j = 0; j < N; ++j)
    table.elem(nf + j) = A[j] * std::exp(std::complex<double>(-M_PI * f * I[j] * hz, -kz * double(j) * hz));
  for (size_t j = 0; j < nf; ++j) {
    const double ramp = double(j) / double(nf);
    table.elem(j) = table.elem(nf) * ramp;
    table.elem(N + 2 * nf - 1 - j) = table.elem(nf + N - 1) * ramp;
  }
  return SteadyMap(table, hz, -1.0, f, 1.0, 1.0, P);
}

TW_Field::TW_Field(const Mesh1d &P_t, double dt_, double t_offset_, const Mesh1d &Q, const Mesh1d &r_over_Q,
                   const Mesh1d &vg_over_c, double frequency, double phase_advance, double n_cells)
{
  check_structure(Q, r_over_Q, vg_over_c, frequency, phase_advance, n_cells);
  // An infinite offset would hold the structure at one end of its filling.
  finite_inputs::require_each("TW_Field()", {{"t_offset", t_offset_}});
  if (!all_numbers(P_t) || std::isnan(dt_))
    refuse("requires an input power and dt that are numbers");
  if (P_t.size() == 0)
    refuse("requires an input power with at least one node");
  if (!(dt_ > 0.0 && std::isfinite(dt_)))
    refuse("requires a positive time step dt");
  if (std::any_of(P_t.data(), P_t.data() + P_t.size(), [](double p) { return p < 0.0; }))
    refuse("requires an input power that is not negative");
  omega = frequency * 2.0 * M_PI / 2.99792458e11;
  steady_state = false;
  t_offset = t_offset_;
  dt = dt_;
  const double d = phase_advance * 0.5 / M_PI * (c_SI * 1000.0 / frequency);  // mm
  structure_length = n_cells * d;
  dz = d / 100.0;
  hz = dz;
  const size_t N = size_t(100.0 * n_cells) + 1;
  const KEY key{values(P_t), dt, values(Q), values(r_over_Q), values(vg_over_c), frequency, phase_advance, n_cells};
  Ez_zt = shared_field_table(field_table, field_table_lock, key, [&] {
    return fill_transient(P_t, dt, Q, r_over_Q, vg_over_c, omega, structure_length, dz, N);
  });
}

double TW_Field::get_length() const { return steady_state ? SteadyMap::get_length() : structure_length / 1000.0; }

RF_Field::ComplexField TW_Field::get_field_complex(double x, double y, double z, double t) const
{
  return steady_state ? SteadyMap::get_field_complex(x, y, z, t) : transient_field(x, y, z, t);
}

RF_Field::ComplexField TW_Field::transient_field(double x, double y, double z, double t) const
{
  if (z < 0.0 || z > structure_length || !Ez_zt)
    return ComplexField{};
  const double t0 = effective_t0(), k = omega;
  const double last = double(Ez_zt->size2()) - 1.0;
  double tau = (t - t0 + t_offset) / dt;
  tau = tau < 0.0 ? 0.0 : (tau > last ? last : tau);
  const double u = z / dz;
  const double A = (*Ez_zt)(u, tau);
  // The wave exp(i k (t - t0 - z)) of amplitude A(z): on the axis A and,
  // off it, the z derivatives of A exp(-i k z), A being linear in z.
  const double ph = k * (t - t0) - k * z;
  const std::complex<double> P(std::cos(ph), std::sin(ph)), ik(0.0, k);
  std::complex<double> E[4] = {A, 0.0, 0.0, 0.0};
  if (x != 0.0 || y != 0.0) {
    const double dA = Ez_zt->derivative<1, 0>(u, tau) / dz;
    E[1] = dA - ik * A;
    E[2] = -2.0 * ik * dA - k * k * A;
    E[3] = -3.0 * k * k * dA + ik * (k * k) * A;
  }
  return axial_expansion(x, y, P, E, k);
}
