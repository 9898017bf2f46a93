#include "vireloc/plasma/CoolingForce.hh"

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "../test_support.hh"
#include "vireloc/plasma/ElectronCooler.hh"

namespace {

// One table set per test process: the cooler's default temperatures, built
// on two threads through the process-wide cache, with the diagnostic switch
// on in a folder of its own where one of the file names is a planted link.
struct DefaultTables {
  const CoolingForce *tables;
  std::string messages;
  std::map<std::string, std::string> files;  // what the folder held afterwards, by name
};

std::string contents(const std::filesystem::path &path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const DefaultTables &default_tables()
{
  static const DefaultTables built = [] {
    test_support::ThreadCount guard;
    VRL::number_of_threads = 2;
    char tmpl[] = "/tmp/vireloc_cooling_XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    const std::string here = std::filesystem::current_path();
    std::ofstream(folder + "/precious") << "keep\n";
    std::filesystem::create_symlink(folder + "/precious", folder + "/cooling_force_magnetized_large.txt");
    std::filesystem::current_path(folder);
    ::setenv("VIRELOC_DEBUG", "1", 1);
    ElectronCooler cooler;
    const std::string messages = captured_stderr([&] { cooler.compute_cooling_force(); });
    ::unsetenv("VIRELOC_DEBUG");
    std::filesystem::current_path(here);
    DefaultTables d{&ElectronCooler::cooling_force_table.at({cooler.get_D_ele_r(), cooler.get_D_ele_l()}), messages, {}};
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      if (!entry.is_symlink())
        d.files[entry.path().filename()] = contents(entry.path());
    std::filesystem::remove_all(folder);
    return d;
  }();
  return built;
}

struct Integrand {
  std::function<double(double)> f;
  static double call(double x, void *p) { return static_cast<Integrand *>(p)->f(x); }
};

double integrate_to_infinity(const std::function<double(double)> &f)
{
  Integrand I{f};
  gsl_function F{&Integrand::call, &I};
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(2000);
  double result = 0.0, error = 0.0;
  gsl_integration_qagiu(&F, 0.0, 0.0, 1e-10, 2000, w, &result, &error);
  gsl_integration_workspace_free(w);
  return result;
}

double integrate(const std::function<double(double)> &f, double a, double b)
{
  Integrand I{f};
  gsl_function F{&Integrand::call, &I};
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(2000);
  double result = 0.0, error = 0.0;
  gsl_integration_qag(&F, a, b, 0.0, 1e-11, 2000, GSL_INTEG_GAUSS41, w, &result, &error);
  gsl_integration_workspace_free(w);
  return result;
}

// Component c of the mean of u / |u|^3 over a Gaussian of spreads s around u:
// the field of an anisotropic Gaussian charge, as a one-dimensional integral.
double gaussian_field(const double u[3], const double s[3], int c)
{
  return 2.0 / std::sqrt(M_PI) * integrate_to_infinity([&](double t) {
           const double t2 = t * t;
           double prod = 1.0, expo = 0.0;
           for (int k = 0; k < 3; ++k) {
             const double q = 1.0 + 2.0 * s[k] * s[k] * t2;
             prod /= std::sqrt(q);
             expo += u[k] * u[k] * t2 / q;
           }
           return 2.0 * u[c] * t2 / (1.0 + 2.0 * s[c] * s[c] * t2) * prod * std::exp(-expo);
         });
}

// The mean of g(x) over a standard normal x cut at five, as the electron
// samples are.
double longitudinal_mean(const std::function<double(double)> &g)
{
  const double norm = std::erf(5.0 / std::sqrt(2.0));
  return integrate([&](double x) { return g(x) * std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }, -5.0, 5.0) / norm;
}

double relative_error(const StaticVector<2> &table, double x, double z)
{
  return std::hypot(table[0] - x, table[1] - z) / std::hypot(x, z);
}

}  // namespace

TEST(CoolingForce, FreshObjectHoldsThreeSmallZeroTables)
{
  const CoolingForce f;
  for (const CoolingForce::Table *t : {&f.F_unmagnetized, &f.F_magnetized_intermediate, &f.F_magnetized_large}) {
    ASSERT_EQ(t->size1(), 4u);
    ASSERT_EQ(t->size2(), 4u);
    for (size_t n = 0; n < t->num_elements(); ++n)
      EXPECT_TRUE(t->data()[n][0] == 0.0 && t->data()[n][1] == 0.0);
  }
}

// Tables filled with a linear function of the node: the lookup is exact
// between nodes, on the last nodes and at the corners, and gives the cold
// asymptote outside.
TEST(CoolingForce, LookupInterpolatesBetweenNodesAndTakesTheAsymptoteOutside)
{
  CoolingForce f;
  const double D = 2e-4;
  f.grid_unmagnetized = f.grid_magnetized = CoolingForce::make_grid(D);
  const double dw = 10.0 * D / 79.0, dv = 20.0 * D / 159.0;
  for (CoolingForce::Table *t : {&f.F_unmagnetized, &f.F_magnetized_intermediate, &f.F_magnetized_large}) {
    t->resize(80, 160);
    for (size_t i = 0; i < 80; ++i)
      for (size_t j = 0; j < 160; ++j)
        t->elem(i, j) = StaticVector<2>(1.0 + 2.0 * i + 0.5 * j, 3.0 * i - double(j));
  }
  struct Point {
    double fi, fj;  // fractional node coordinates
  };
  for (const Point p : {Point{0.0, 0.0}, Point{12.25, 100.5}, Point{79.0, 30.75}, Point{40.5, 159.0}, Point{79.0, 159.0},
                        Point{78.5, 158.5}}) {
    SCOPED_TRACE(testing::Message() << p.fi << ", " << p.fj);
    const double a = p.fi * dw, b = -10.0 * D + p.fj * dv;
    for (const StaticVector<2> r : {f.cooling_force_unmagnetized(a, b), f.cooling_force_magnetized_intermediate(a, b),
                                    f.cooling_force_magnetized_large(a, b)}) {
      EXPECT_NEAR(r[0], 1.0 + 2.0 * p.fi + 0.5 * p.fj, 1e-9);
      EXPECT_NEAR(r[1], 3.0 * p.fi - p.fj, 1e-9);
    }
  }
  struct Outside {
    double a, b;
  };
  for (const Outside o : {Outside{10.5 * D, 0.0}, Outside{D, 10.2 * D}, Outside{3.0 * D, -11.0 * D}}) {
    const double r = std::sqrt(o.a * o.a + o.b * o.b);
    const StaticVector<2> u = f.cooling_force_unmagnetized(o.a, o.b), l = f.cooling_force_magnetized_large(o.a, o.b);
    EXPECT_DOUBLE_EQ(u[0], o.a / std::pow(r, 3));
    EXPECT_DOUBLE_EQ(u[1], o.b / std::pow(r, 3));
    EXPECT_EQ(f.cooling_force_magnetized_intermediate(o.a, o.b)[1], u[1]);
    EXPECT_DOUBLE_EQ(l[0], o.a * (o.a * o.a - o.b * o.b) / (2.0 * std::pow(r, 5)));
    EXPECT_DOUBLE_EQ(l[1], o.b * o.a * o.a / std::pow(r, 5));
  }
  // far outside, where |v|^5 alone would overflow
  EXPECT_DOUBLE_EQ(f.cooling_force_magnetized_large(1e80, 0.0)[0], 0.5e-160);
  EXPECT_EQ(CoolingForce::asymptote_magnetized_large(0.0, 0.0)[0], 0.0);
}

// The default spreads against quadrature: the unmagnetised table is the field
// of the anisotropic Gaussian, the magnetised ones 1-D means over the
// longitudinal Gaussian; two rows recomputed on one thread are bit for bit
// those of the table built on two; outside the grids the asymptotes hold.
TEST(CoolingForce, DefaultTablesMatchQuadratureAndAreReproducible)
{
  const CoolingForce &f = *default_tables().tables;
  const double Dr = f.D_ele_r, Dl = f.D_ele_l;
  ASSERT_GT(Dr, Dl);
  const double s[3] = {Dr, Dr, Dl};
  const double Du = std::max(Dr, Dl);
  for (size_t i = 0; i < 80; i += 7)
    for (size_t j = 0; j < 160; j += 9) {
      const double w = i * 10.0 * Du / 79.0, v = f.grid_unmagnetized.longitudinal_node(j);
      if (std::hypot(w, v) < Dr)
        continue;
      SCOPED_TRACE(testing::Message() << "unmagnetised node " << i << ", " << j);
      const double u[3] = {w, 0.0, v};
      EXPECT_LT(relative_error(f.F_unmagnetized.elem(i, j), gaussian_field(u, s, 0), gaussian_field(u, s, 2)), 0.01);
    }
  for (size_t i = 1; i < 80; i += 6)
    for (size_t j = 0; j < 160; j += 11) {
      const double w = i * 10.0 * Dl / 79.0, v = -10.0 * Dl + j * 20.0 * Dl / 159.0;
      if (w < Dl)
        continue;
      SCOPED_TRACE(testing::Message() << "magnetised node " << i << ", " << j);
      const auto d = [&](double x) { return v - Dl * x; };
      const auto r2 = [&](double x) { return w * w + d(x) * d(x); };
      const double ix = longitudinal_mean([&](double x) { return w / std::pow(r2(x), 1.5); });
      const double iz = longitudinal_mean([&](double x) { return d(x) / std::pow(r2(x), 1.5); });
      const double lx =
        longitudinal_mean([&](double x) { return w * (w * w - d(x) * d(x)) / (2.0 * std::pow(r2(x), 2.5)); });
      const double lz = longitudinal_mean([&](double x) { return d(x) * w * w / std::pow(r2(x), 2.5); });
      EXPECT_LT(relative_error(f.F_magnetized_intermediate.elem(i, j), ix, iz), 0.01);
      EXPECT_LT(relative_error(f.F_magnetized_large.elem(i, j), lx, lz), 0.01);
    }

  // the same rows on one thread, from a fresh sample set
  CoolingForce::Table U(80, 160), I(80, 160), L(80, 160);
  f.fill_rows(CoolingForce::electron_samples(Dr, Dl), 38, 40, U, I, L);
  for (size_t i = 38; i < 40; ++i) {
    EXPECT_EQ(std::memcmp(&U.elem(i, 0), &f.F_unmagnetized.elem(i, 0), 160 * sizeof(StaticVector<2>)), 0);
    EXPECT_EQ(std::memcmp(&I.elem(i, 0), &f.F_magnetized_intermediate.elem(i, 0), 160 * sizeof(StaticVector<2>)), 0);
    EXPECT_EQ(std::memcmp(&L.elem(i, 0), &f.F_magnetized_large.elem(i, 0), 160 * sizeof(StaticVector<2>)), 0);
  }

  // a node value is returned as stored
  const double w = 17 * 10.0 * Du / 79.0, v = f.grid_unmagnetized.longitudinal_node(80);
  const StaticVector<2> at = f.cooling_force_unmagnetized(w, v), stored = f.F_unmagnetized.elem(17, 80);
  EXPECT_NEAR(at[0], stored[0], 1e-12 * std::fabs(stored[0]) + 1e-300);

  // inside the unmagnetised grid, outside the magnetised one
  const double a = 0.8 * Dr, b = 0.3 * Dr;
  ASSERT_GT(a, 10.0 * Dl);
  const double r = std::hypot(a, b);
  EXPECT_DOUBLE_EQ(f.cooling_force_magnetized_intermediate(a, b)[0], a / (r * r * r));
  EXPECT_DOUBLE_EQ(f.cooling_force_magnetized_large(a, b)[1], b * a * a / std::pow(r, 5));
  EXPECT_NE(f.cooling_force_unmagnetized(a, b)[0], a / (r * r * r));
  EXPECT_DOUBLE_EQ(f.cooling_force_unmagnetized(12.0 * Dr, -b)[1], -b / std::pow(std::hypot(12.0 * Dr, b), 3));
}

// The friction at small relative velocity, for the default flattened
// electrons and for isotropic ones, against the field of the Gaussian by
// quadrature: odd in the longitudinal velocity, of the sign of the velocity
// (the friction opposes it), and of the right slope along and across the
// electrons' motion.
TEST(CoolingForce, SmallVelocitiesAgainstQuadratureOnBothSides)
{
  test_support::ThreadCount guard;
  VRL::number_of_threads = 2;
  const CoolingForce &flat = *default_tables().tables;
  const CoolingForce round(flat.D_ele_r, flat.D_ele_r);
  for (const CoolingForce *f : {&flat, &round}) {
    const double Dr = f->D_ele_r, Dl = f->D_ele_l;
    const double s[3] = {Dr, Dr, Dl};
    SCOPED_TRACE(testing::Message() << "spreads " << Dr << ", " << Dl);
    for (double q : {0.003, 0.01, 0.03, 0.1, 0.3}) {
      SCOPED_TRACE(testing::Message() << "u / D = " << q);
      // along the electrons' motion, in units of the longitudinal spread
      const double u = q * Dl;
      const double along[3] = {0.0, 0.0, u};
      const double ref_z = gaussian_field(along, s, 2);
      const double plus = f->cooling_force_unmagnetized(0.0, u)[1], minus = f->cooling_force_unmagnetized(0.0, -u)[1];
      EXPECT_GT(plus, 0.0);
      EXPECT_LT(minus, 0.0);
      EXPECT_LT(std::fabs(plus + minus), 0.02 * std::fabs(plus));
      EXPECT_NEAR(plus / ref_z, 1.0, 0.05);
      EXPECT_EQ(f->cooling_force_unmagnetized(0.0, u)[0], 0.0);
      // across it, in units of the transverse spread
      const double w = q * Dr;
      const double across[3] = {w, 0.0, 0.0};
      const double ref_x = gaussian_field(across, s, 0);
      const StaticVector<2> F = f->cooling_force_unmagnetized(w, 0.0);
      EXPECT_GT(F[0], 0.0);
      EXPECT_NEAR(F[0] / ref_x, 1.0, 0.05);
      EXPECT_NEAR(F[1], 0.0, 1e-9 * std::fabs(F[0]));  // rounding of the node coordinate only
      // the magnetised tables, odd along the field
      const double mi = f->cooling_force_magnetized_intermediate(w, u)[1], ml = f->cooling_force_magnetized_large(w, u)[1];
      EXPECT_NEAR(f->cooling_force_magnetized_intermediate(w, -u)[1], -mi, 1e-9 * std::fabs(mi));
      EXPECT_NEAR(f->cooling_force_magnetized_large(w, -u)[1], -ml, 1e-9 * std::fabs(ml));
    }
    EXPECT_NEAR(f->cooling_force_unmagnetized(0.0, 0.0)[1], 0.0, 1e-9 * f->cooling_force_unmagnetized(0.0, 0.003 * Dl)[1]);
  }
}

// With the diagnostic switch the tables go to text files, one line per node
// of the table's own grid; a planted link is refused and its target kept.
TEST(CoolingForce, DiagnosticFilesHoldEveryNodeAndNeverFollowALink)
{
  const DefaultTables &d = default_tables();
  const CoolingForce &f = *d.tables;
  EXPECT_NE(d.messages.find("diagnostic file 'cooling_force_magnetized_large.txt' not written: it is a symbolic link"), std::string::npos) << d.messages;
  EXPECT_EQ(d.files.at("precious"), "keep\n");
  EXPECT_EQ(d.files.count("cooling_force_magnetized_large.txt"), 0u);
  std::string line;
  struct File {
    const char *name;
    const CoolingForce::Table *table;
    double spread;
  };
  for (const File file : {File{"cooling_force_unmagnetized.txt", &f.F_unmagnetized, f.D_ele_r},
                          File{"cooling_force_magnetized_intermediate.txt", &f.F_magnetized_intermediate, f.D_ele_l}}) {
    SCOPED_TRACE(file.name);
    std::istringstream in(d.files.at(file.name));
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<double> row;
      for (double v; fields >> v;)
        row.push_back(v);
      ASSERT_EQ(row.size(), 8u) << line;
      rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 12800u);
    for (size_t n : {size_t(0), size_t(5 * 160 + 77), size_t(12799)}) {
      const StaticVector<2> T = file.table->elem(n / 160, n % 160);
      EXPECT_NEAR(rows[n][2], T[0], 1e-5 * std::fabs(T[0]) + 1e-300);
      EXPECT_NEAR(rows[n][3], T[1], 1e-5 * std::fabs(T[1]) + 1e-300);
    }
    // the last node of the unmagnetised grid is 10 max(D_r, D_l), in units of the file's spread
    EXPECT_NEAR(rows[12799][0] * file.spread, 10.0 * (file.table == &f.F_unmagnetized ? std::max(f.D_ele_r, f.D_ele_l) : f.D_ele_l),
                1e-5 * 10.0 * f.D_ele_r);
  }
}
