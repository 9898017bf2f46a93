// s-based bunch: construction from matrices, phase-space columns and queries.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/get_token.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// The first row fixes the column count and r[j] is unchecked, so there must be at least one row
// and no later row may be shorter.
MatrixNd rows_of(std::initializer_list<std::vector<double>> rows)
{
  const size_t cols = rows.begin()->size();
  MatrixNd M(rows.size(), cols);
  size_t i = 0;
  for (const auto &r : rows) {
    for (size_t j = 0; j < cols; ++j)
      M(Eigen::Index(i), Eigen::Index(j)) = r[j];
    ++i;
  }
  return M;
}

// Three protons with different coordinates: x xp y yp t Pc mass Q N.
Bunch6d three_protons()
{
  const double m = VRL::protonmass;
  // The populations 10, 20 and 30 differ so that weighted and plain means can be told apart.
  return Bunch6d(rows_of({{1, 2, 3, 4, 5, 1000, m, 1, 10}, {-1, 0.5, 2, -4, 7, 1100, m, 1, 20}, {0.5, -2, 1, 1, 6, 900, m, 1, 30}}));
}

}  // namespace

TEST(Bunch6d, MassPopulationChargeConstructor)
{
  MatrixNd M(4, 6, 1.0);
  const Bunch6d b(1.0, 1e10, -1.0, M);
  ASSERT_EQ(b.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(b.particles[i].id, int(i));
    EXPECT_EQ(b.particles[i].N, 2.5e9);
    EXPECT_EQ(b.particles[i].mass, 1.0);
    EXPECT_EQ(b.particles[i].Q, -1.0);
  }
  EXPECT_EQ(b.S, 0.0);
  EXPECT_EQ(b.coasting(), 0.0);
  // One count below and one above the accepted 6 and 7; both must throw with the same text.
  for (size_t cols : {5, 8}) {
    try {
      Bunch6d bad(1.0, 1e10, -1.0, MatrixNd(4, cols, 1.0));
      ADD_FAILURE() << cols << " columns accepted";
    } catch (const std::exception &e) {
      EXPECT_STREQ(e.what(), "Bunch6d() requires a 6- or 7-column matrix for its initialization\n");
    }
  }
}

TEST(Bunch6d, MatrixConstructorColumnCounts)
{
  // Each column holds a distinct value, so a column read into the wrong field shows up.
  const double r[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 3.9, 77};
  for (size_t cols = 8; cols <= 11; ++cols) {
    MatrixNd M(2, cols);
    for (size_t j = 0; j < cols; ++j) {
      M(0, Eigen::Index(j)) = r[j];
      M(1, Eigen::Index(j)) = r[j];
    }
    const Bunch6d b(M, 2.5);
    ASSERT_EQ(b.size(), 2u);
    // The second row is checked because its default id, 1, differs from the 0 that an unset id
    // might hold.
    const Particle &p = b.particles[1];
    EXPECT_EQ(b.S, 2.5);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.Pc, 6);
    EXPECT_EQ(p.mass, 7);
    EXPECT_EQ(p.Q, 8);
    EXPECT_EQ(p.N, cols == 8 ? 1.0 : 9.0);
    // Column 9 is the id here (3.9 truncates to 3); columns past it are ignored.
    EXPECT_EQ(p.id, cols >= 10 ? 3 : 1);
    EXPECT_TRUE(p.is_valid());
  }

  // A matrix without rows is accepted whatever its column count: nothing is logged and S is still
  // taken.
  std::string log = captured_stderr([] { EXPECT_EQ(Bunch6d(MatrixNd(0, 3), 2.5).S, 2.5); });
  EXPECT_EQ(log, "");
  Bunch6d b;
  // Unlike the constructor with mass and charge, this one logs the refusal and yields an empty
  // bunch instead of throwing.
  log = captured_stderr([&] { b = Bunch6d(MatrixNd(3, 7, 1.0), 1.0); });
  EXPECT_EQ(log, "error: Bunch6d() requires an 8-. 9- or 10-column matrix as an input\n");
  EXPECT_EQ(b.size(), 0u);
}

// A plain C++ cast of NaN or of a value outside the int32_t range is undefined. The conversion
// truncates towards zero, gives 0 for NaN and stops at the nearest limit otherwise, so
// 2147483647.5 becomes INT32_MAX.
TEST(Bunch6d, IdConversionIsDefinedForEveryDouble)
{
  struct Case {
    double v;
    int32_t id;
  } cases[] = {{3.9, 3},          {-0.5, 0},         {-3.9, -3},        {nan_, 0},
               {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {2147483647.5, INT32_MAX}, {-2147483648.7, INT32_MIN},
               {std::numeric_limits<double>::infinity(), INT32_MAX}};
  for (const Case &c : cases)
    EXPECT_EQ(bunch_detail::to_int32(c.v), c.id) << c.v;
}

TEST(Bunch6d, SetPhaseSpaceKeepsOrSetsFieldsByColumnCount)
{
  Bunch6d b = three_protons();
  b.particles[0].lifetime = 42;
  // Seven columns are the six coordinates and an id. The bunch shrinks from three particles to
  // two, and fields without a column keep what the particle at that index had.
  b.set_phase_space(rows_of({{10, 0, 0, 0, 0, 500, 3.9}, {11, 0, 0, 0, 0, 500, -2}}));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.particles[0].x, 10);
  EXPECT_EQ(b.particles[0].id, 3);
  EXPECT_EQ(b.particles[1].id, -2);
  EXPECT_EQ(b.particles[0].mass, VRL::protonmass);  // kept
  EXPECT_EQ(b.particles[0].lifetime, 42);
  EXPECT_EQ(b.particles[1].N, 20);

  // With ten columns the last one is S_lost: 0.75 marks a lost particle and NaN a good one. The
  // ids are renumbered by row, so the -2 set above becomes 1.
  b.set_phase_space(rows_of({{1, 0, 0, 0, 0, 5, 1, 1, 2, 0.75}, {1, 0, 0, 0, 0, 5, 1, 1, 2, nan_}}));
  EXPECT_EQ(b.particles[0].S_lost, 0.75);
  EXPECT_FALSE(b.particles[0].is_valid());
  EXPECT_TRUE(b.particles[1].is_valid());
  EXPECT_EQ(b.particles[1].id, 1);

  // With eleven columns S_lost stays tenth and the id follows it, truncated from 77.2 to 77.
  b.set_phase_space(rows_of({{1, 0, 0, 0, 0, 5, 1, 1, 2, nan_, 77.2}}));
  EXPECT_EQ(b.particles[0].id, 77);

  // A rejected matrix leaves the bunch as it was.
  const Bunch6d before = b;
  const std::string log = captured_stderr([&] { b.set_phase_space(MatrixNd(5, 4, 1.0)); });
  EXPECT_EQ(log, "error: Bunch6d::set_phase_space() requires a 6-, 8-, 9-, or 10-column matrix as an input\n");
  ASSERT_EQ(b.size(), before.size());
  EXPECT_EQ(b.particles[0].x, before.particles[0].x);
}

TEST(Bunch6d, AppendClearResize)
{
  Bunch6d b = three_protons();
  b.S = 4;
  b.set_coasting(100);
  b.append(three_protons());
  EXPECT_EQ(b.size(), 6u);
  // In an appended matrix the tenth column is the id, whereas set_phase_space reads S_lost from
  // it.
  b.append(rows_of({{1, 2, 3, 4, 5, 6, 7, 8, 9, 12}}));
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b.particles[6].id, 12);
  b.resize(9);
  // Particles added by resize start as good ones, which is what a NaN in S_lost means.
  EXPECT_TRUE(std::isnan(b.particles[8].S_lost));
  // Clearing also resets S and the coasting length, not just the particles.
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.S, 0);
  EXPECT_EQ(b.coasting(), 0);
  EXPECT_THROW(b.get_particle(0), std::out_of_range);
}

TEST(Bunch6d, AverageReferenceAndTimeQueries)
{
  Bunch6d b = three_protons();
  Particle a = b.get_average_particle();
  // The average particle is a plain mean, 0.5 / 3, in which the populations play no part.
  EXPECT_DOUBLE_EQ(a.x, (1 - 1 + 0.5) / 3.0);
  EXPECT_DOUBLE_EQ(a.N, 20);
  EXPECT_TRUE(a.is_valid());
  // The mean time is weighted by N: (50 + 140 + 180) / 60, about 6.17, where a plain mean would
  // give 6.
  EXPECT_EQ(b.get_t_mean(), (10 * 5 + 20 * 7 + 30 * 6) / 60.0);
  EXPECT_EQ(b.get_t_min(), 5);
  EXPECT_EQ(b.get_t_max(), 7);
  EXPECT_EQ(b.get_population(), 60);
  EXPECT_EQ(b.get_total_charge(), 60);
  EXPECT_EQ(b.get_ngood(), 3u);

  Particle ref;
  EXPECT_TRUE(b.get_reference_particle(ref));
  EXPECT_EQ(ref.x, 1);

  b.particles[0].lost_at(0.0);
  EXPECT_EQ(b.get_nlost(), 1u);
  EXPECT_TRUE(b.get_reference_particle(ref));  // lost, it stays the reference
  EXPECT_EQ(ref.x, 1);
  const double Pc = b.particles[0].Pc;
  b.particles[0].Pc = std::numeric_limits<double>::quiet_NaN();
  // A lost first particle serves as reference as long as its momentum is a number. Without one,
  // the call returns false and fills ref with the mean of the good particles: (-1 + 0.5) / 2 =
  // -0.25.
  EXPECT_FALSE(b.get_reference_particle(ref));  // without a momentum: the centroid of the good ones
  EXPECT_DOUBLE_EQ(ref.x, -0.25);
  b.particles[0].Pc = Pc;
  // The first particle has its momentum back but is still lost, so its time of 5 does not count.
  EXPECT_EQ(b.get_t_min(), 6);

  // A lifetime of 0 excludes a particle just as a loss does. With none left, the minimum and
  // maximum stay at their starting infinities and the means are 0 rather than 0 / 0.
  for (auto &p : b.particles)
    p.lifetime = 0;
  EXPECT_EQ(b.get_t_min(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(b.get_t_max(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(b.get_t_mean(), 0.0);
  a = b.get_average_particle();
  EXPECT_EQ(a.x, 0.0);
  EXPECT_EQ(a.Pc, 0.0);
}

// Neighbouring doubles just above 1 are about 2.2e-16 apart, so adding 1e-16 to 1 rounds back to 1
// every time. The 10000 small terms together are worth 1e-12, which must survive.
TEST(Bunch6d, CompensatedSumsKeepSmallTerms)
{
  // 1 + n * 1e-16: a plain sum loses every small term.
  const size_t n = 10000;
  Bunch6d b(n + 1);
  for (auto &p : b.particles) {
    p.x = 1e-16;
    p.t = 1e-16;
    p.N = 1;
  }
  b.particles[0].x = 1.0;
  b.particles[0].t = 1.0;
  const double expected = (1.0 + double(n) * 1e-16) / double(n + 1);
  // The result is near 1e-4, where doubles are about 1e-20 apart, so a tolerance of 1e-30 in
  // effect demands equality.
  EXPECT_NEAR(b.get_average_particle().x, expected, 1e-30);
  EXPECT_NEAR(b.get_t_mean(), expected, 1e-30);
}

TEST(Bunch6d, PhaseSpaceOfTheDefaultFormatAndSelection)
{
  Bunch6d b = three_protons();
  EXPECT_EQ(Bunch6d().get_phase_space().rows(), 0);
  MatrixNd M = b.get_phase_space();
  ASSERT_EQ(M.rows(), 3);
  ASSERT_EQ(M.cols(), 6);
  EXPECT_EQ(M(1, 0), -1);
  EXPECT_EQ(M(2, 5), 900);

  b.particles[1].lost_at(1.0);
  // Selecting "good" drops the lost particle's row, so row 1 is now the third particle.
  M = b.get_phase_space("%x %lost %lifetime 7", "good");
  ASSERT_EQ(M.rows(), 2);
  EXPECT_EQ(M(1, 0), 0.5);
  // Selecting "all" keeps one row per particle, so row numbers match particle numbers, but every
  // identifier of a lost particle reads NaN, even %lost.
  M = b.get_phase_space("%x 7 %lost", "all");
  ASSERT_EQ(M.rows(), 3);
  EXPECT_TRUE(std::isnan(M(1, 0)));
  EXPECT_EQ(M(1, 1), 7);  // constants stay in lost rows
  EXPECT_TRUE(std::isnan(M(1, 2)));
  EXPECT_TRUE(std::isnan(M(0, 2)));  // S_lost of a good particle
}

TEST(Bunch6d, PhaseSpaceIdentifierTable)
{
  Bunch6d b = three_protons();
  b.S = 2.5;
  b.particles[1].Sx = 0.1, b.particles[1].Sy = 0.2, b.particles[1].Sz = 0.3;
  b.particles[1].anomalous_magnetic_moment = 1.79;
  b.particles[1].id = 9;
  b.particles[1].lifetime = 1234.5;
  // Row 1 is compared because particle 0 is the reference: its own differences, such as %dt and
  // %d, would all be 0 and prove little.
  const Particle &p = b.particles[1], &r = b.particles[0];
  const double m = p.mass, E = std::hypot(m, p.Pc);
  const StaticVector<3> P = p.get_Px_Py_Pz(), V = p.get_Vx_Vy_Vz();
  const double P0 = r.Pc, dt = p.t - r.t, Pz0 = r.get_Px_Py_Pz()[2], E0 = r.get_total_energy();
  // The expected values are worked out here from the particle's fields. Relative quantities carry
  // a factor of 1000, and %S turns 2.5 m into 2500 mm. %X, %Y and %Z move the particle back by its
  // velocity times dt, to the time of the reference. For %deg, MHz times mm/c gives the factor
  // 1000: t = 7 at 2998.5 MHz is 0.07 of a turn, about 25.2 degrees.
  struct Case {
    const char *format;
    double value;
  } cases[] = {
      {"%x", p.x}, {"%xp", p.xp}, {"%y", p.y}, {"%yp", p.yp}, {"%t", p.t}, {"%Pc", p.Pc}, {"%P", p.Pc},
      {"%Px", P[0]}, {"%Py", P[1]}, {"%Pz", P[2]}, {"%px", 1000 * P[0] / P0}, {"%py", 1000 * P[1] / P0},
      {"%pz", 1000 * P[2] / P0}, {"%Vx", V[0]}, {"%Vy", V[1]}, {"%Vz", V[2]}, {"%V", p.get_beta()},
      {"%Sx", 0.1}, {"%Sy", 0.2}, {"%Sz", 0.3}, {"%Kx", std::hypot(P[0], m) - m}, {"%Ky", std::hypot(P[1], m) - m},
      {"%Kz", std::hypot(P[2], m) - m}, {"%E", E}, {"%K", E - m}, {"%m", m}, {"%Q", 1}, {"%N", 20}, {"%id", 9},
      {"%a", 1.79}, {"%S", 2500}, {"%zp", 1000}, {"%z", 0}, {"%dt", dt}, {"%d", 1000 * (p.Pc - P0) / P0},
      {"%pt", 1000 * (E - std::hypot(m, P0)) / P0}, {"%tp", 1000 * (E * Pz0 - P[2] * E0) / (Pz0 * P[2])},
      {"%X", p.x - V[0] * dt}, {"%Y", p.y - V[1] * dt}, {"%Z", -V[2] * dt}, {"%lifetime", p.lifetime},
      {"%deg@2998.5", std::fmod(2998.5 * p.t * 1000 * 360 / 299792458, 360)},
      // A name ends where the identifier ends: what follows is separator text.
      {"%Pc,", p.Pc}, {"%pt-", 1000 * (E - std::hypot(m, P0)) / P0}, {"%tp.", 1000 * (E * Pz0 - P[2] * E0) / (Pz0 * P[2])},
      {"%d ", 1000 * (p.Pc - P0) / P0}, {"%dt\t", dt}, {"%xp;", p.xp}};
  for (const Case &c : cases) {
    const MatrixNd M = b.get_phase_space(c.format);
    ASSERT_EQ(M.cols(), 1) << c.format;
    // The tolerance is absolute for values near 0 and relative for large ones.
    EXPECT_NEAR(M(1, 0), c.value, 1e-12 * (1 + std::fabs(c.value))) << c.format;
  }
}

TEST(Bunch6d, PhaseSpaceFormatLanguage)
{
  Bunch6d b = three_protons();
  // A number that comes first in the text between identifiers, blanks aside, makes a constant
  // column. After a comma or a word it is plain separator text, so "%x, 5 %y" gives two columns.
  struct Case {
    const char *format;
    std::vector<double> row;  // row 0
    const char *log;
  } cases[] = {
      {"%x 7 %y", {1, 7, 3}, ""},
      {"%x\t-2.5e1,\n%y", {1, -25, 3}, ""},
      {"%x, 5 %y", {1, 3}, ""},  // a number must come first in its separator
      {"%x 0 %y", {1, 0, 3}, ""},  // a written zero is a column too
      {"%x trailing 5", {1}, ""},
      {"%deg@0 %x", {0, 1}, ""},
      {"%x%y%t", {1, 3, 5}, ""},
      {"3 %x", {3, 1}, ""},
  };
  for (const Case &c : cases) {
    MatrixNd M;
    const std::string log = captured_stderr([&] { M = b.get_phase_space(c.format); });
    // Separator text that is skipped must not cause a message either.
    EXPECT_EQ(log, c.log) << c.format;
    ASSERT_EQ(size_t(M.cols()), c.row.size()) << c.format;
    EXPECT_EQ(M.rows(), 3) << c.format;
    for (size_t j = 0; j < c.row.size(); ++j)
      EXPECT_EQ(M(0, Eigen::Index(j)), c.row[j]) << c.format << " column " << j;
  }
}

TEST(Bunch6d, PhaseSpaceRefusesFormatsThatNameSomethingUnknown)
{
  // A column left out would shift every column after it: the whole format
  // is refused, naming the first identifier it does not know, and nothing
  // is written to the log.
  Bunch6d b = three_protons();
  // Letters, digits or an underscore directly after a known name make it another, unknown name. A
  // dot does so only before a digit: "%x.5" is refused, while "%tp." is accepted in the table test
  // above.
  struct Case {
    const char *format, *named;
  } cases[] = {
      {"%x %foo %y", "unknown identifier '%foo'"},
      {"%x %foo %bar %y", "unknown identifier '%foo'"},
      {"%7 %y", "unknown identifier '%7'"},
      {"%Pcx", "unknown identifier '%Pcx'"},  // a known name with more letters
      {"%xpy %x", "unknown identifier '%xpy'"},
      {"%x2", "unknown identifier '%x2'"},
      {"%x_", "unknown identifier '%x_'"},
      {"%deg %x", "unknown identifier '%deg'"},
      {"%x.5", "unknown identifier '%x.5'"},
      {"%deg@2998.5MHz", "unknown identifier '%deg@2998.5MHz'"},
      {"%x %deg@ %y", "modifier %deg requires to specify a frequency, in MHz, e.g. %deg@2998.5"},
  };
  for (const Case &c : cases) {
    std::string message;
    const std::string log = captured_stderr([&] {
      try {
        b.get_phase_space(c.format);
      } catch (const RefusedInput &e) {
        message = e.what();
      }
    });
    // Only the part naming the culprit is compared, so the rest of the message may change freely.
    EXPECT_NE(message.find(c.named), std::string::npos) << c.format << ": " << message;
    EXPECT_EQ(log, "") << c.format;
  }
  // An empty bunch refuses the same formats.
  EXPECT_THROW(Bunch6d().get_phase_space("%x %sigma"), RefusedInput);
  EXPECT_EQ(Bunch6d().get_phase_space("%x %y").cols(), 2);  // no row, the format's columns
}

TEST(Bunch6d, PhaseSpaceNumbersIgnoreTheCLocale)
{
  const char *old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = old ? old : "C";
  bool have_comma_locale = false;
  for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
    if (std::setlocale(LC_NUMERIC, name)) {
      have_comma_locale = true;
      break;
    }
  Bunch6d b = three_protons();
  const MatrixNd M = b.get_phase_space("%x 2.5 %deg@2998.5");
  // The locale belongs to the whole process, so it is put back before the first ASSERT, which
  // could leave the test early.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(M.cols(), 3);
  EXPECT_EQ(M(0, 1), 2.5);
  EXPECT_DOUBLE_EQ(M(0, 2), std::fmod(2998.5 * 5 * 1000 * 360 / 299792458, 360));
  if (!have_comma_locale)
    GTEST_LOG_(INFO) << "no locale with a decimal comma installed; checked in the C locale only";
}

TEST(Bunch6d, PhaseSpaceWithALostReferenceUsesTheCentroid)
{
  Bunch6d b = three_protons();
  b.particles[0].lost_at(0.0);
  // Being lost is not enough to give up the reference; the missing momentum is what forces the
  // centroid.
  b.particles[0].Pc = std::numeric_limits<double>::quiet_NaN();  // lost without a momentum
  MatrixNd M;
  const std::string log = captured_stderr([&] { M = b.get_phase_space("%dt %d"); });
  EXPECT_EQ(log, "warning: as the beam's first particle was lost, Bunch6d::get_phase_space() will use the beam centroid as reference particle.\n");
  ASSERT_EQ(M.rows(), 2);
  // The good particles have t = 7 and 6 and Pc = 1100 and 900, so the centroid has t = 6.5 and Pc
  // = 1000. Row 0 is the second particle, the first good one: dt = 0.5 and d = 100.
  EXPECT_DOUBLE_EQ(M(0, 0), 7 - 6.5);
  EXPECT_DOUBLE_EQ(M(0, 1), 1000 * (1100 - 1000.0) / 1000.0);

  for (auto &p : b.particles)
    p.lost_at(0.0);
  const std::string log2 = captured_stderr([&] { M = b.get_phase_space("%x %y"); });
  EXPECT_EQ(M.rows(), 0);
  EXPECT_EQ(M.cols(), 2);  // every particle lost: no row, the format's columns
  // The log may hold a warning about the lost reference, but no complaint about the format.
  EXPECT_EQ(log2.find("unknown"), std::string::npos);
  // A format naming something unknown is refused even with no row to give.
  EXPECT_THROW(b.get_phase_space("%x %foo"), RefusedInput);
}

TEST(GetToken, PrefixMatchAdvancesOnlyOnSuccess)
{
  const char *text = "Pcx rest";
  const char *c = text;
  EXPECT_FALSE(get_token(c, "Pz"));
  EXPECT_EQ(c, text);
  // Three characters match before this one fails; the pointer must still not move.
  EXPECT_FALSE(get_token(c, "Pcxy"));
  EXPECT_EQ(c, text);
  EXPECT_TRUE(get_token(c, "Pc"));
  EXPECT_EQ(c, text + 2);
  EXPECT_TRUE(get_token(c, ""));
  EXPECT_EQ(c, text + 2);
}

TEST(GetToken, NumbersReadLikeStrtodInTheCLocale)
{
  // The texts include partial numbers, where the stopping point matters: "1e+" is read as 1 and
  // stops before the e, and "abc" consumes nothing. Others overflow, underflow or use hexadecimal.
  for (const char *t : {"2998.5", "  -1e3x", "+.5", "0x1p4", "0x", "inf", "-Infinity", "nan", "1e999", "-1e999",
                        "1e-999", "abc", "--5", "1.", "e5", "0x.8p1", "1e", "1e+", "\t\n 42,1", "4.9e-324"}) {
    const char *e1 = nullptr;
    char *e2 = nullptr;
    // strtod follows the current locale, so this comparison needs the process to be in the C
    // locale.
    const double v1 = vireloc_format::parse_number(t, &e1), v2 = std::strtod(t, &e2);
    EXPECT_EQ(e1, e2) << t;
    // NaN never equals itself, so it needs a check of its own.
    if (std::isnan(v2))
      EXPECT_TRUE(std::isnan(v1)) << t;
    else
      EXPECT_EQ(v1, v2) << t;
  }
}

TEST(GetToken, ReusableWithAnotherIdentifierTable)
{
  // A table of another record: names only, the longest first.
  const vireloc_format::IdentifierTable table{{"mean_x", 0}, {"mean_P", 1}, {"S", 2}};
  const std::vector<vireloc_format::FormatItem> items = vireloc_format::compile_format("%S 3 %mean_P, %mean_x", table);
  // Three identifiers and the constant 3 make four items; the comma makes none.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].code, 2);
  EXPECT_TRUE(items[1].is_constant());
  EXPECT_EQ(items[1].number, 3);
  EXPECT_EQ(items[2].code, 1);
  EXPECT_EQ(items[3].code, 0);
  // A name of the table with more letters, and a name it lacks, are unknown.
  for (const char *format : {"%S %mean_Pc", "%S %x %mean_x"})
    EXPECT_THROW(vireloc_format::compile_format(format, table), RefusedInput) << format;
  std::string unknown;
  // Given a string to write to, compile_format reports the first unknown name there, without the
  // percent sign, instead of throwing.
  vireloc_format::compile_format("%S %mean_Pc %x", table, vireloc_format::FormatMessages(), &unknown);
  EXPECT_EQ(unknown, "mean_Pc");
}

TEST(Bunch6d, PhaseSpaceRowsFollowTheGoodParticlesInOrder)
{
  for (size_t n : {size_t(1), size_t(17), size_t(10007)}) {
    for (unsigned every : {2u, 7u, 1000u}) {
      Bunch6d b(n);
      for (size_t i = 0; i < n; ++i) {
        b.particles[i].x = double(i);
        b.particles[i].Pc = 1;
        // The first particle always stays good. With n = 17 and every = 7, particles 1, 8 and 15
        // are lost and 14 rows remain.
        if (i % every == 1)
          b.particles[i].lost_at(0);
      }
      const MatrixNd M = b.get_phase_space("%x 3 %t");
      size_t row = 0;
      for (size_t i = 0; i < n; ++i)
        if (b.particles[i].is_valid()) {
          // Stops the test before a missing row would be read out of range; the count after the
          // loop catches surplus rows.
          ASSERT_LT(row, size_t(M.rows()));
          EXPECT_EQ(M(Eigen::Index(row), 0), double(i));
          EXPECT_EQ(M(Eigen::Index(row), 1), 3.0);
          ++row;
        }
      EXPECT_EQ(row, size_t(M.rows())) << n << " " << every;
    }
  }
}

// Copies of bunches large enough for the parallel copy, at several thread
// counts and into storage of every kind: the same bytes, record by record,
// and the original left as it was.
TEST(Bunch6d, LargeCopiesHoldTheSameBytes)
{
  const test_support::ThreadCount keep;
  const size_t n = 70001;  // not a multiple of the stretch of any thread count
  Bunch6d original = test_support::gaussian_bunch(n, 11);
  for (size_t i = 0; i < n; i += 97)
    original.particles[i].lost_at(0.25 * double(i));
  original.S = 3.5;
  // The reference data are taken before any copy of the bunch is made, so a change to the original
  // shows up as well.
  const std::vector<Particle> before = original.particles;
  auto same = [&](const Bunch6d &b) {
    ASSERT_EQ(b.size(), n);
    // Bytes are compared because the good particles hold NaN in S_lost, which would never compare
    // equal as a number.
    EXPECT_EQ(0, std::memcmp(static_cast<const void *>(b.particles.data()), before.data(), n * sizeof(Particle)));
    EXPECT_EQ(b.S, 3.5);
  };
  for (size_t threads : {1, 3, 8}) {
    VRL::number_of_threads = threads;
    const Bunch6d copied(original);
    same(copied);
    // The targets are smaller than, larger than and equal to the source, so that assignment has to
    // grow, shrink and reuse storage.
    Bunch6d small(5), large(3 * n), equal(n);
    small = original;
    large = original;
    equal = original;
    same(small);
    same(large);
    same(equal);
    Bunch6d &alias = equal;
    // Assigning a bunch to itself must leave it intact; a copy that released its storage first
    // would lose the particles.
    equal = alias;
    same(equal);
    same(original);
  }
}
