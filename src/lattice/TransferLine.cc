#include "vireloc/lattice/TransferLine.hh"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/lattice/TwissFile.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

const char *const column_names[] = {"BETX", "ALFX", "MUX", "BETY", "ALFY", "MUY", "DX",
                                     "DPX",  "DY",   "DPY", "R11",  "R12",  "R21", "R22"};
// The columns a file must name; the dispersion columns read 0 when absent.
const char *const required_columns[] = {"L", "BETX", "ALFX", "MUX", "BETY", "ALFY", "MUY"};
constexpr size_t first_dispersion = 6, first_coupling = 10;  // DX, R11

// v/c of a twiss file's reference particle from its headers "PC", "ENERGY"
// and "MASS" (GeV, NaN when absent): P / E, with E from the mass when the
// file gives no energy and P from both when it gives no momentum; 1 when
// the file says too little, as for an ultra-relativistic beam.
double reference_velocity(double P, double E, double mass)
{
  if (!(E > 0.0) && std::isfinite(P) && mass >= 0.0)
    E = std::hypot(P, mass);
  if (!std::isfinite(P) && E > 0.0 && mass >= 0.0 && mass <= E)
    P = std::sqrt((E - mass) * (E + mass));
  const double beta = std::fabs(P) / E;
  return beta > 0.0 && beta <= 1.0 ? beta : 1.0;
}

// A reference momentum that could map no particle is refused before
// anything is built: every particle would be lost without a line.
void require_reference_momentum(double P_ref)
{
  finite_inputs::require_each("TransferLine()", {{"P_ref", P_ref, finite_inputs::Demand::other_than_zero}});
}

}  // namespace

TransferLine::TransferLine() = default;

TransferLine::TransferLine(const MatrixNd &twiss, double P_ref_, double DQ1_, double DQ2_, double ALFA_)
    : P_ref(P_ref_), DQ1(DQ1_), DQ2(DQ2_), ALFA(ALFA_)
{
  require_reference_momentum(P_ref_);
  finite_inputs::require_each("TransferLine()", {{"DQ1", DQ1_}, {"DQ2", DQ2_}, {"ALFA", ALFA_}});
  if (twiss.cols() < 7 || twiss.cols() > 11) {
    VRL::error() << "TransferLine() requires a 7-to-11-column matrix as an input\n";
    return;
  }
  set_table(twiss);
  init_splines();
}

TransferLine::TransferLine(const std::string &filename, double P_ref_) : P_ref(P_ref_)
{
  if (P_ref_ != -1.0)  // -1: the file gives it
    require_reference_momentum(P_ref_);
  read_file(filename);
  init_splines();
}

TransferLine::TransferLine(const TransferLine &other)
    : Element(other), S(other.S), columns(other.columns), P_ref(other.P_ref), DQ1(other.DQ1), DQ2(other.DQ2),
      ALFA(other.ALFA), start_optics(other.start_optics)
{
  init_splines();
}

TransferLine &TransferLine::operator=(const TransferLine &other)
{
  if (this == &other)
    return *this;
  Element::operator=(other);
  free_splines();
  S = other.S;
  columns = other.columns;
  P_ref = other.P_ref;
  DQ1 = other.DQ1;
  DQ2 = other.DQ2;
  ALFA = other.ALFA;
  start_optics = other.start_optics;
  init_splines();
  return *this;
}

TransferLine::~TransferLine() { free_splines(); }

void TransferLine::free_splines()
{
  for (auto &set : splines)
    for (gsl_spline *s : set)
      if (s)
        gsl_spline_free(s);
  for (gsl_interp_accel *a : accelerators)
    if (a)
      gsl_interp_accel_free(a);
  splines.clear();
  accelerators.clear();
  step_cache.clear();
}

void TransferLine::set_table(const MatrixNd &twiss)
{
  const size_t n = size_t(twiss.rows());
  S.resize(n);
  for (auto &c : columns)
    c.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    S[i] = twiss(i, 0);
    for (size_t j = 0; j + 1 < size_t(twiss.cols()); ++j)
      columns[j][i] = twiss(i, j + 1);
  }
  if (n > 1) {
    const double S0 = S.front();
    for (double &s : S)
      s -= S0;
  }
  reduce_equal_S();
}

void TransferLine::reduce_equal_S()
{
  size_t kept = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    if (kept > 0 && S[i] == S[kept - 1])
      continue;
    S[kept] = S[i];
    for (auto &c : columns)
      c[kept] = c[i];
    ++kept;
  }
  S.resize(kept);
  for (auto &c : columns)
    c.resize(kept);
}

void TransferLine::read_file(const std::string &filename)
{
  // A file refused is an error, not an empty table.
  TwissFile file;
  if (!file.read(filename))
    throw RefusedInput(file.refusal());
  double file_P = std::numeric_limits<double>::quiet_NaN(), file_E = file_P, file_mass = file_P;
  bool ok = true;
  for (const auto &h : file.headers()) {
    const bool used = h.key == "PC" || h.key == "ENERGY" || h.key == "MASS" || h.key == "DQ1" || h.key == "DQ2" ||
                      h.key == "ALFA";
    const double v = used ? file.number(h, ok) : 0.0;
    if (h.key == "PC" && ok && !(v > 0.0))
      file.refuse_header(h, "is not a reference momentum greater than 0", ok);
    if (h.key == "MASS")
      file.check_mass(h, v, ok);
    if (!ok)
      throw RefusedInput(file.refusal());
    if (h.key == "PC") {
      file_P = v;
      if (P_ref == -1.0)
        P_ref = v * 1000.0;
    } else if (h.key == "ENERGY") {
      file_E = v;
    } else if (h.key == "MASS") {
      file_mass = v;
    } else if (h.key == "DQ1") {
      DQ1 = v;
    } else if (h.key == "DQ2") {
      DQ2 = v;
    } else if (h.key == "ALFA") {
      ALFA = v;
    }
  }
  // The optics program's dispersion and chromaticity are per unit of
  // PT = dE / (P0 c), this table's per unit of dP / P0: dE / E0 = beta0^2 dP / P0
  // makes them differ by beta0, the velocity of the file's reference particle.
  const double beta0 = reference_velocity(file_P, file_E, file_mass);
  DQ1 *= beta0;
  DQ2 *= beta0;
  const auto &rows = file.rows();
  MatrixNd table(rows.size(), 1 + n_columns, 0.0);
  double s = 0.0;
  // An empty or header-only file has no optics to map with.
  if (rows.empty())
    throw RefusedInput("the file '" + TwissFile::printable(filename) +
                       "' has no optics rows: TransferLine() needs at least one.\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto &row = rows[i];
    std::string missing;
    for (const char *column : required_columns)
      if (!file.has_column(row, column))
        missing += std::string(missing.empty() ? "" : ", ") + column;
    if (!missing.empty())
      throw RefusedInput("TransferLine() cannot read the twiss file '" + TwissFile::printable(filename) +
                         "': line " + std::to_string(row.line) + " lacks the optics column(s) " + missing +
                         " (it needs L, BETX, ALFX, MUX, BETY, ALFY and MUY).\n");
    // The optics of a row stand at the end of its element.
    s += file.number(row, "L", ok);
    table(i, 0) = s;
    for (size_t j = 0; j < n_columns; ++j)
      table(i, j + 1) =
          file.number(row, column_names[j], ok) * (j >= first_dispersion && j < first_coupling ? beta0 : 1.0);
    if (!ok)
      throw RefusedInput(file.refusal());
  }
  if (P_ref == -1.0)
    throw RefusedInput("the file '" + TwissFile::printable(filename) +
                       "' gives no reference momentum (header \"PC\"): give TransferLine() one.\n");
  set_table(table);
}

void TransferLine::init_splines()
{
  free_splines();
  if (!S.empty() && !(P_ref != 0.0 && std::isfinite(P_ref))) {
    VRL::error() << "TransferLine() needs a finite reference momentum other than 0.\n";
    S.clear();
    for (auto &c : columns)
      c.clear();
    return;
  }
  step_cache.assign(std::max<size_t>(1, VRL::max_number_of_threads), StepMap());
  const size_t n = S.size();
  if (n < 2)
    return;
  const gsl_interp_type *type = n == 2 ? gsl_interp_linear : gsl_interp_cspline;
  const size_t sets = std::max<size_t>(1, VRL::max_number_of_threads);
  splines.assign(sets, {});
  accelerators.assign(sets, nullptr);
  for (size_t t = 0; t < sets; ++t) {
    accelerators[t] = gsl_interp_accel_alloc();
    for (size_t j = 0; j < n_columns; ++j) {
      gsl_spline *sp = gsl_spline_alloc(type, n);
      splines[t][j] = sp;
      if (!sp || gsl_spline_init(sp, S.data(), columns[j].data(), n) != GSL_SUCCESS) {
        VRL::error() << "TransferLine() requires positions S that grow from row to row.\n";
        free_splines();
        S.clear();
        for (auto &c : columns)
          c.clear();
        step_cache.assign(std::max<size_t>(1, VRL::max_number_of_threads), StepMap());
        return;
      }
    }
  }
}

double TransferLine::get_length() const
{
  if (S.empty())
    return 0.0;
  if (S.size() == 1)
    return S.front();
  return S.back() - S.front();
}

TransferLine::Optics TransferLine::optics_at(double s, size_t thread) const
{
  double v[n_columns];
  s = std::clamp(s, S.front(), S.back());
  const size_t set = thread < splines.size() ? thread : 0;
  gsl_interp_accel *acc = thread < accelerators.size() ? accelerators[thread] : nullptr;
  for (size_t j = 0; j < n_columns; ++j)
    v[j] = gsl_spline_eval(splines[set][j], s, acc);
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]};
}

void TransferLine::track0_initialize(Beam &beam, bool)
{
  if (S.size() == 1 && beam.size() > 0) {
    const Bunch6d_info info = beam[0].get_info(ParticleSelector());
    // Too few particles (one or two, or all on one line of a plane) span no
    // area in phase space: their statistics give no Twiss functions, and the
    // map from them would lose every particle.
    const bool usable = info.beta_x > 0.0 && std::isfinite(info.beta_x) && info.beta_y > 0.0 && std::isfinite(info.beta_y) &&
                        std::isfinite(info.alpha_x) && std::isfinite(info.alpha_y);
    size_t good = 0;  // a beam with nothing to move needs no optics
    for (const Bunch6d &bunch : beam)
      good += bunch.get_ngood();
    if (!usable && good > 0) {
      VRL::error() << "TransferLine: a one-row table starts from the Twiss functions of the beam's first bunch, and its "
                   << beam[0].get_ngood() << " good particles give none (beta_x " << info.beta_x << ", beta_y " << info.beta_y
                   << "); the particles are left as they came.\n";
      throw VRL::EXCEPTION_TRACKING;
    }
    start_optics = info;
  }
  // The start optics may have changed: no cached step holds.
  for (StepMap &m : step_cache)
    m = StepMap();
}

TransferLine::StepMap TransferLine::step_map(int a, int b, int n, size_t thread) const
{
  const double L = get_length();
  const double Sa = L * a / n, Sb = L * b / n;
  Optics A, B;
  if (S.size() >= 2) {
    A = optics_at(Sa, thread);
    B = optics_at(Sb, thread);
  } else {
    // From the entering beam's optics (phase 0) to the single row.
    // A beam without momentum spread has no measurable dispersion: none.
    const Bunch6d_info &i = start_optics;
    auto finite = [](double d) { return std::isfinite(d) ? d : 0.0; };
    const Optics start{i.beta_x,         i.alpha_x,         0.0,
                       i.beta_y,         i.alpha_y,         0.0,
                       finite(i.disp_x), finite(i.disp_px), finite(i.disp_y),
                       finite(i.disp_py), 0.0, 0.0, 0.0, 0.0};
    Optics end;
    double *e = &end.betx;
    for (size_t j = 0; j < n_columns; ++j)
      e[j] = columns[j][0];
    auto mix = [&](double w) {
      Optics o;
      const double *p = &start.betx, *q = &end.betx;
      double *r = &o.betx;
      for (size_t j = 0; j < n_columns; ++j)
        r[j] = (1.0 - w) * p[j] + w * q[j];
      return o;
    };
    A = mix(double(a) / n);
    B = mix(double(b) / n);
  }
  StepMap m;
  m.from = a;
  m.to = b;
  m.n = n;
  m.ds = Sb - Sa;
  const double fraction = L != 0.0 ? m.ds / L : 0.0;
  auto plane = [&](double ba, double aa, double mua, double Da, double Dpa, double bb, double ab, double mub,
                   double Db, double Dpb, double DQ) {
    PlaneMap p;
    p.sqrt_ratio = std::sqrt(bb / ba);
    p.sqrt_product = std::sqrt(ba * bb);
    p.alpha_a = aa;
    p.alpha_b = ab;
    const double dmu = 2.0 * M_PI * (mub - mua);
    p.sin_mu = std::sin(dmu);
    p.cos_mu = std::cos(dmu);
    p.DQ_phase = 2.0 * M_PI * DQ * fraction;
    p.Da = 1000.0 * Da;
    p.Dpa = 1000.0 * Dpa;
    p.Db = 1000.0 * Db;
    p.Dpb = 1000.0 * Dpb;
    return p;
  };
  m.x = plane(A.betx, A.alfx, A.mux, A.dx, A.dpx, B.betx, B.alfx, B.mux, B.dx, B.dpx, DQ1);
  m.y = plane(A.bety, A.alfy, A.muy, A.dy, A.dpy, B.bety, B.alfy, B.muy, B.dy, B.dpy, DQ2);
  const auto coupling = [](const Optics &o, double R[4], double &k) {
    R[0] = o.r11;
    R[1] = o.r12;
    R[2] = o.r21;
    R[3] = o.r22;
    k = std::sqrt(1.0 + (o.r11 * o.r22 - o.r12 * o.r21));
    return o.r11 != 0.0 || o.r12 != 0.0 || o.r21 != 0.0 || o.r22 != 0.0;
  };
  const bool at_a = coupling(A, m.Ra, m.ka), at_b = coupling(B, m.Rb, m.kb);
  m.coupled = at_a || at_b;
  return m;
}

namespace {

// One plane of the Twiss map, the dispersion orbit taken out before and put
// back after, so that a particle on it stays on it whatever the steps.
// The Twiss map of one plane or mode, its phase shifted by the chromatic phase.
template <class PlaneMap>
inline void twiss_map(const PlaneMap &p, double delta, double &u, double &up)
{
  const double phi = p.DQ_phase * delta;
  const double phi2 = 0.5 * phi * phi, phi3 = phi * phi * phi / 6.0;
  const double s = p.sin_mu + phi * p.cos_mu - phi2 * p.sin_mu - phi3 * p.cos_mu;
  const double c = p.cos_mu - phi * p.sin_mu - phi2 * p.cos_mu + phi3 * p.sin_mu;
  const double u0 = u, up0 = up;
  u = p.sqrt_ratio * (c + p.alpha_a * s) * u0 + p.sqrt_product * s * up0;
  up = ((p.alpha_a - p.alpha_b) * c - (1.0 + p.alpha_a * p.alpha_b) * s) / p.sqrt_product * u0 +
       (c - p.alpha_b * s) / p.sqrt_ratio * up0;
}

template <class PlaneMap>
inline void map_plane(const PlaneMap &p, double delta, double &u, double &up)
{
  u -= p.Da * delta;
  up -= p.Dpa * delta;
  twiss_map(p, delta, u, up);
  u += p.Db * delta;
  up += p.Dpb * delta;
}

// x and y (mm, mrad) to the eigenmodes u, v: (u; v) = [[I, -Rbar], [R, I]] (x; y) / k
// with Rbar = [[R22, -R12], [-R21, R11]]; back with [[I, Rbar], [-R, I]] / k.
inline void to_modes(const double R[4], double k, double &x, double &xp, double &y, double &yp)
{
  const double u = (x - (R[3] * y - R[1] * yp)) / k, up = (xp - (-R[2] * y + R[0] * yp)) / k;
  const double v = (R[0] * x + R[1] * xp + y) / k, vp = (R[2] * x + R[3] * xp + yp) / k;
  x = u, xp = up, y = v, yp = vp;
}

inline void from_modes(const double R[4], double k, double &u, double &up, double &v, double &vp)
{
  const double x = (u + (R[3] * v - R[1] * vp)) / k, xp = (up + (-R[2] * v + R[0] * vp)) / k;
  const double y = (-(R[0] * u + R[1] * up) + v) / k, yp = (-(R[2] * u + R[3] * up) + vp) / k;
  u = x, up = xp, v = y, vp = yp;
}

}  // namespace

void TransferLine::track0(Particle &particle, int a, int b, int n, size_t thread) const
{
  if (S.empty())
    return;
  StepMap local;
  const StepMap *m = &local;
  if (thread < step_cache.size()) {
    StepMap &cached = step_cache[thread];
    if (cached.from != a || cached.to != b || cached.n != n)
      cached = step_map(a, b, n, thread);
    m = &cached;
  } else {
    local = step_map(a, b, n, thread);
  }
  const double delta = (particle.Pc - P_ref) / P_ref;
  if (!m->coupled) {
    map_plane(m->x, delta, particle.x, particle.xp);
    map_plane(m->y, delta, particle.y, particle.yp);
  } else {
    // The dispersion orbit out in x and y, the betatron part through the modes.
    double x = particle.x - m->x.Da * delta, xp = particle.xp - m->x.Dpa * delta;
    double y = particle.y - m->y.Da * delta, yp = particle.yp - m->y.Dpa * delta;
    to_modes(m->Ra, m->ka, x, xp, y, yp);
    twiss_map(m->x, delta, x, xp);
    twiss_map(m->y, delta, y, yp);
    from_modes(m->Rb, m->kb, x, xp, y, yp);
    particle.x = x + m->x.Db * delta;
    particle.xp = xp + m->x.Dpb * delta;
    particle.y = y + m->y.Db * delta;
    particle.yp = yp + m->y.Dpb * delta;
  }
  const double E = std::hypot(particle.mass, particle.Pc);
  const double beta_z = (std::fabs(particle.Pc) / E) * 1000.0 / std::hypot(particle.xp, particle.yp, 1000.0);
  const double dt = 1000.0 * m->ds * (1.0 + ALFA * delta) / beta_z;
  particle.t += dt;
  particle.lifetime -= dt * particle.mass / E;
}

void TransferLine::accept_(Visitor &v) { v.visit(static_cast<Element *>(this)); }

void TransferLine::accept_(ConstVisitor &v) const { v.visit(static_cast<const Element *>(this)); }

std::shared_ptr<Element> TransferLine::clone() const { return clone_of(*this); }
