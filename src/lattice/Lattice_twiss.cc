// The Lattice read from a twiss-table file: one element per data row, in
// file order, built from the row's KEYWORD and strengths and the file's
// headers (PC, CHARGE, ENERGY, MASS, LENGTH), each rolled by its TILT at its
// entrance (a quadrupole's skew part K1SL adds its own roll), with the
// aperture of its APERTYPE and APER_1..APER_4 columns. A non-zero
// optics column that the row's element cannot take is named in a warning.
//
// Signs: the file's strengths follow the optics program, in which positive
// HKICK, VKICK and skew strengths KnSL deflect a positive particle towards
// +x, +y and +y. Its multipole coefficient is KnL + i KnSL (a kicker's
// -HKICK + i VKICK), the complex conjugate of this library's normalised
// coefficient; the conversion happens here and nowhere else.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/TwissFile.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"


namespace {

constexpr double c_MeV = 299.792458;     // MeV/c per T m
constexpr double c_light = 299792458.0;  // m/s
constexpr int n_orders = 21;

double sinc(double a)
{
  if (std::fabs(a) < 1e-4) {
    const double a2 = a * a;
    return 1.0 - a2 / 6.0 * (1.0 - a2 / 20.0);
  }
  return std::sin(a) / a;
}

// The reader's working values after the whole file (MeV, MeV/c, m, e).
struct LineHeaders {
  double P = std::numeric_limits<double>::quiet_NaN();  // no "PC": unset, not 1
  double q = 1.0;
  double E = 0.0;
  double mass = std::numeric_limits<double>::quiet_NaN();
  double Lline = 0.0;
  bool has_P = false;
  double P_over_q() const { return P / q; }
};

// A used header whose value is not a finite number is reported and clears ok.
LineHeaders read_headers(const TwissFile &file, bool &ok)
{
  LineHeaders h;
  for (const auto &header : file.headers()) {
    const bool used = header.key == "PC" || header.key == "CHARGE" || header.key == "ENERGY" || header.key == "MASS" ||
                      header.key == "LENGTH";
    const double v = used ? file.number(header, ok) : 0.0;
    if (header.key == "PC") {
      // A momentum of 0 would turn every magnet off, a negative one flip it.
      if (ok && !(v > 0.0))
        file.refuse_header(header, "is not a reference momentum greater than 0", ok);
      h.P = v * 1000.0;
      h.has_P = true;
    } else if (header.key == "CHARGE") {
      if (ok && v == 0.0)
        file.refuse_header(header, "is not a charge other than 0", ok);
      h.q = v;
    } else if (header.key == "ENERGY") {
      h.E = v * 1000.0;
    } else if (header.key == "MASS") {
      file.check_mass(header, v, ok);
      h.mass = v * 1000.0;
    } else if (header.key == "LENGTH") {
      h.Lline = v;
    }
  }
  return h;
}

// One data row's values; a row too short for a column it names clears ok.
struct RowValues {
  std::string keyword = "DRIFT", name;
  double L = 0.0;
  std::complex<double> K[n_orders];  // KnL + i KnSL, as in the file
  double KSI = 0.0, ANGLE = 0.0, E1 = 0.0, E2 = 0.0, HGAP = 0.0, FINT = 0.0, HKICK = 0.0, VKICK = 0.0, TILT = 0.0,
         VOLT = 0.0, LAG = 0.0, FREQ = 0.0, HARMON = 0.0;
  std::string APERTYPE;  // unquoted; empty when the file has no such column
  double APER[4] = {0.0, 0.0, 0.0, 0.0};  // APER_1 .. APER_4, m
};

bool read_row(const TwissFile &file, const TwissFile::Row &row, RowValues &v)
{
  bool ok = true;
  if (file.has_column(row, "KEYWORD"))
    v.keyword = TwissFile::unquote(file.token(row, "KEYWORD", ok));
  v.name = TwissFile::unquote(file.token(row, "NAME", ok));
  v.L = file.number(row, "L", ok);
  for (int n = 0; n < n_orders; ++n) {
    const std::string order = std::to_string(n);
    v.K[n] = {file.number(row, "K" + order + "L", ok), file.number(row, "K" + order + "SL", ok)};
  }
  struct {
    const char *column;
    double *value;
  } const numbers[] = {{"KSI", &v.KSI},     {"ANGLE", &v.ANGLE}, {"E1", &v.E1},     {"E2", &v.E2},
                       {"HGAP", &v.HGAP},   {"FINT", &v.FINT},   {"HKICK", &v.HKICK}, {"VKICK", &v.VKICK},
                       {"TILT", &v.TILT},   {"VOLT", &v.VOLT},   {"LAG", &v.LAG},   {"FREQ", &v.FREQ},
                       {"HARMON", &v.HARMON}};
  for (const auto &n : numbers)
    *n.value = file.number(row, n.column, ok);
  if (file.has_column(row, "APERTYPE"))
    v.APERTYPE = TwissFile::unquote(file.token(row, "APERTYPE", ok));
  for (int k = 0; k < 4; ++k)
    v.APER[k] = file.number(row, "APER_" + std::to_string(k + 1), ok);
  return ok;
}

// The library's normalised coefficients of the file's first n orders.
std::vector<std::complex<double>> coefficients(const RowValues &v, int first, int last)
{
  std::vector<std::complex<double>> c(size_t(last + 1), 0.0);
  for (int n = first; n <= last; ++n)
    c[size_t(n)] = std::conj(v.K[n]);
  return c;
}

std::shared_ptr<Element> multipole(const RowValues &v, double P_over_q, int first, int last)
{
  auto m = std::make_shared<Multipole>(v.L);
  m->set_KnL(P_over_q, coefficients(v, first, last));
  return m;
}

std::shared_ptr<Element> bend(const RowValues &v, double P_over_q)
{
  auto b = std::make_shared<SBend>(v.L, v.ANGLE, P_over_q, v.E1, v.E2, 0.0);
  b->set_hgap(v.HGAP);
  b->set_fint(v.FINT);
  if (v.K[1].real() != 0.0)
    b->set_K1L(v.K[1].real());
  return b;
}

std::shared_ptr<Element> rf_cavity(const RowValues &v, const LineHeaders &h)
{
  if (v.L == 0.0) {
    VRL::warning() << "thin RF cavities are not implemented, replacing the cavity '" << TwissFile::printable(v.name)
                   << "' with a drift.\n";
    return std::make_shared<Drift>(0.0);
  }
  // The particle's velocity from its momentum and mass: the mass from the
  // "MASS" header, else from "ENERGY" and "PC".
  double mass = h.mass;
  if (!(mass >= 0.0) && h.E > 0.0 && h.E >= std::fabs(h.P))
    mass = std::sqrt(h.E * h.E - h.P * h.P);
  const double beta = std::fabs(h.P) / std::hypot(h.P, mass);
  double f = v.FREQ * 1e6;
  if (v.FREQ == 0.0 && h.Lline != 0.0)
    f = beta * c_light * v.HARMON / h.Lline;
  const double a = M_PI * v.L * f / (beta * c_light);
  const double T = sinc(a);
  const double E0 = v.VOLT * 1e6 / h.q / T / v.L;
  if (!(beta > 0.0) || !std::isfinite(f) || !std::isfinite(E0)) {
    VRL::warning() << "the RF cavity '" << TwissFile::printable(v.name)
                   << "' needs the reference momentum and mass (headers \"PC\" and \"MASS\" or \"ENERGY\") and a "
                      "frequency, replacing it with a drift.\n";
    return std::make_shared<Drift>(v.L);
  }
  MatrixNd field(1, 1, E0);
  auto cavity = std::make_shared<Pillbox_Cavity>(field, f, v.L, 1.0);
  cavity->set_phid(v.LAG * 360.0 - 90.0);
  return cavity;
}

// The optics columns a keyword's element is built from (TILT is every
// row's roll); null for a keyword the reader does not know.
const std::vector<std::string> *columns_used(const std::string &k)
{
  static const std::vector<std::string> none, kicker = {"HKICK", "VKICK", "K0L", "K0SL"}, quadrupole = {"K1L", "K1SL"},
                                               bend = {"ANGLE", "K0L", "E1", "E2", "HGAP", "FINT", "K1L"},
                                               sextupole = {"K2L", "K2SL"}, octupole = {"K3L", "K3SL"},
                                               solenoid = {"KSI"}, cavity = {"VOLT", "LAG", "FREQ", "HARMON"};
  static std::vector<std::string> all_orders;
  if (all_orders.empty())
    for (int n = 0; n < n_orders; ++n)
      for (const char *part : {"L", "SL"})
        all_orders.push_back("K" + std::to_string(n) + part);
  if (k == "DRIFT" || k == "MARKER" || k == "INSTRUMENT" || k == "COLLIMATOR" || k == "RCOLLIMATOR" ||
      k == "ECOLLIMATOR" || k == "MONITOR" || k == "HMONITOR" || k == "VMONITOR")
    return &none;
  if (k == "KICKER" || k == "HKICKER" || k == "VKICKER")
    return &kicker;
  if (k == "QUADRUPOLE")
    return &quadrupole;
  if (k == "SBEND" || k == "RBEND")
    return &bend;
  if (k == "SEXTUPOLE")
    return &sextupole;
  if (k == "OCTUPOLE")
    return &octupole;
  if (k == "MULTIPOLE")
    return &all_orders;
  if (k == "SOLENOID")
    return &solenoid;
  if (k == "RFCAVITY")
    return &cavity;
  return nullptr;
}

// One line for every non-zero optics column of a row that its element
// cannot take.
void report_unused_columns(const RowValues &v)
{
  const std::vector<std::string> *used = columns_used(v.keyword);
  if (!used)
    return;
  std::vector<std::pair<std::string, double>> values;
  for (int n = 0; n < n_orders; ++n) {
    values.emplace_back("K" + std::to_string(n) + "L", v.K[n].real());
    values.emplace_back("K" + std::to_string(n) + "SL", v.K[n].imag());
  }
  const std::pair<const char *, double> named[] = {{"KSI", v.KSI},     {"ANGLE", v.ANGLE}, {"E1", v.E1},
                                                   {"E2", v.E2},       {"HGAP", v.HGAP},   {"FINT", v.FINT},
                                                   {"HKICK", v.HKICK}, {"VKICK", v.VKICK}, {"VOLT", v.VOLT},
                                                   {"LAG", v.LAG},     {"FREQ", v.FREQ},   {"HARMON", v.HARMON}};
  for (const auto &n : named)
    values.emplace_back(n.first, n.second);
  for (const auto &c : values)
    if (c.second != 0.0 && std::find(used->begin(), used->end(), c.first) == used->end())
      VRL::warning() << "the column '" << c.first << "' (" << c.second << ") of the row '"
                     << TwissFile::printable(v.name) << "' (" << TwissFile::printable(v.keyword)
                     << ") is not used by its element and is ignored.\n";
}

std::shared_ptr<Element> build(const RowValues &v, const LineHeaders &h, double &roll)
{
  const std::string &k = v.keyword;
  const double P_over_q = h.P_over_q();
  // A collimator is a drift; its aperture comes from the row's APERTYPE.
  if (k == "DRIFT" || k == "MARKER" || k == "INSTRUMENT" || k == "COLLIMATOR" || k == "RCOLLIMATOR" ||
      k == "ECOLLIMATOR")
    return std::make_shared<Drift>(v.L);
  if (k == "MONITOR" || k == "HMONITOR" || k == "VMONITOR")
    return std::make_shared<Bpm>(v.L, 0.0, 0.0);
  if (k == "KICKER" || k == "HKICKER" || k == "VKICKER") {
    auto c = std::make_shared<Corrector>(v.L, 0.0, 0.0);
    c->set_KnL(P_over_q, {std::conj(std::complex<double>(-v.HKICK, v.VKICK))});
    return c;
  }
  if (k == "QUADRUPOLE") {
    // A skew part K1SL makes the quadrupole a normal one of strength k
    // rolled by psi: K1L = k cos(2 psi), K1SL = -k sin(2 psi) (a roll of
    // pi/4 turns a positive normal quadrupole into a negative skew one).
    const double K1L = v.K[1].real(), K1SL = v.K[1].imag();
    double k = K1L;
    if (K1SL != 0.0) {
      roll = K1L == 0.0 ? -M_PI / 4.0 : -0.5 * std::atan(K1SL / K1L);
      k = K1L == 0.0 ? K1SL : std::copysign(std::hypot(K1L, K1SL), K1L);
    }
    auto q = std::make_shared<Quadrupole>(v.L);
    q->set_K1L(P_over_q, k);
    return q;
  }
  // The optics program writes a rectangular bend with its arc length and
  // with face angles that hold the half angle already: a sector bend of
  // those values is the same magnet.
  if (k == "SBEND" || k == "RBEND")
    return bend(v, P_over_q);
  if (k == "SEXTUPOLE")
    return multipole(v, P_over_q, 2, 2);
  if (k == "OCTUPOLE")
    return multipole(v, P_over_q, 3, 3);
  if (k == "MULTIPOLE")
    return multipole(v, P_over_q, 0, n_orders - 1);
  if (k == "SOLENOID") {
    if (v.L == 0.0) {
      VRL::warning() << "thin solenoids are not yet implemented, replacing the solenoid with a drift.\n";
      return std::make_shared<Drift>(0.0);
    }
    double B = P_over_q * (v.KSI / v.L) / c_MeV;
    if (v.KSI == 0.0) {
      B = 0.0;
    } else if (!std::isfinite(B)) {
      VRL::error() << "the solenoid '" << TwissFile::printable(v.name)
                   << "' needs the reference momentum (header \"PC\") for its field; it gets none.\n";
      B = 0.0;
    }
    // Radius 0: an ideal solenoid, its field table built for B.
    return std::make_shared<Solenoid>(v.L, B, 0.0);
  }
  if (k == "RFCAVITY")
    return rf_cavity(v, h);
  VRL::warning() << "element type '" << TwissFile::printable(k)
                 << "' is not implemented - replacing it with a Drift.\n";
  return std::make_shared<Drift>(v.L);
}

// The row's aperture on its element: CIRCLE (radius APER_1), RECTANGLE
// (half widths APER_1, APER_2) and ELLIPSE (half axes APER_1, APER_2), in m.
// A half axis of 0 is no aperture, as the optics program writes it on
// markers; another type is named in one line and gives none.
void set_row_aperture(Element &e, const RowValues &v)
{
  const std::string &type = v.APERTYPE;
  const double a = v.APER[0], b = v.APER[1];
  if (type == "CIRCLE") {
    if (a > 0.0)
      e.set_aperture(a, a, "circular");
  } else if (type == "RECTANGLE" || type == "ELLIPSE") {
    if (a > 0.0 && b > 0.0)
      e.set_aperture(a, b, type == "RECTANGLE" ? "rectangular" : "circular");
  } else if (!type.empty() && type != "NONE") {
    VRL::warning() << "the aperture type '" << TwissFile::printable(type) << "' of the row '"
                   << TwissFile::printable(v.name) << "' is not implemented; its element gets no aperture.\n";
  }
}

}  // namespace

Lattice::Lattice(const std::string &filename) : Lattice() { read_twiss_file(filename); }

void Lattice::read_twiss_file(const std::string &filename)
{
  // A file refused is an error, not an empty lattice: nothing is built.
  TwissFile file;
  const auto refuse = [&file] { throw RefusedInput(file.refusal()); };
  if (!file.read(filename))
    refuse();
  std::vector<RowValues> rows(file.rows().size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (!read_row(file, file.rows()[i], rows[i]))
      refuse();
  bool ok = true;
  const LineHeaders headers = read_headers(file, ok);
  if (!ok)
    refuse();
  if (!headers.has_P)
    VRL::warning() << "the file '" << TwissFile::printable(filename)
                   << "' gives no reference momentum (header \"PC\"): the magnets take theirs from the reference "
                      "particle when the lattice is tracked.\n";
  for (const RowValues &v : rows) {
    double roll = 0.0;
    std::shared_ptr<Element> e = build(v, headers, roll);
    report_unused_columns(v);
    e->set_name(v.name);
    set_row_aperture(*e, v);
    append_ref(e, 0.0, 0.0, 0.0, v.TILT + roll, 0.0, 0.0, "entrance");
  }
}
