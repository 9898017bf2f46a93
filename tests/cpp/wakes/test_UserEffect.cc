// The adapter of the user effect: selected particles in, rows back to their
// particles, shapes refused, created particles passed on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vireloc/elements/Drift.hh"
#include "vireloc/wakes/UserEffect.hh"
#include "../test_support.hh"

namespace {

struct Rows : UserEffect {
  size_t rows_extra = 0, columns = 3;
  int created = 0;
  size_t seen = 0;
  double seen_S = 0.0, seen_coasting = 0.0;
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<Rows>(*this); }
  std::pair<MatrixNd, Bunch6d> compute_force(const Bunch6d &b, double S_mm, double dS_mm) override
  {
    seen = b.size();
    seen_S = b.S;
    seen_coasting = b.coasting();
    MatrixNd F(b.size() + rows_extra, columns, 0.0);
    for (size_t k = 0; k < b.size() && columns == 3; ++k)
      F(Eigen::Index(k), 0) = b.particles[k].x;  // row k follows the k-th particle received
    Bunch6d extra{size_t(created)};
    return {F, extra};
  }
  std::pair<MatrixNd, Bunch6dT> compute_force(const Bunch6dT &b, double dt_mm) override
  {
    seen = b.size();
    // Every element carries dt_mm, so the step passed by the caller can be read back from the
    // rows.
    return {MatrixNd(b.size(), 3, dt_mm), Bunch6dT(size_t(created))};
  }
  using UserEffect::compute_force;
};

struct Plain : UserEffect {
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<Plain>(*this); }
  using UserEffect::compute_force;
};

Bunch6d bunch_with_a_loss()
{
  Bunch6d b(4);
  for (size_t i = 0; i < 4; ++i) {
    b.particles[i].mass = 0.511;
    b.particles[i].Q = -1;
    b.particles[i].Pc = 10.0;
    // x is the index plus one, so a force copied from x tells which particle it came from: 1, 3
    // and 4 for those kept, 2 for the lost one.
    b.particles[i].x = double(i + 1);
  }
  b.particles[1].S_lost = 0.5;
  // Nonzero values, so that a selected bunch built without copying them from the source would
  // show.
  b.S = 3.0;
  b.set_coasting(12.0);
  return b;
}

}  // namespace

TEST(UserEffect, SelectedParticlesGoInAndTheirRowsComeBackInPlace)
{
  Rows e;
  e.created = 2;
  MatrixNd F;
  const Bunch6d b = bunch_with_a_loss();
  Bunch6d created = e.compute_force(F, b, 1.0, 2.0, ParticleSelector());
  EXPECT_EQ(e.seen, 3u);
  EXPECT_DOUBLE_EQ(e.seen_S, 3.0);
  EXPECT_DOUBLE_EQ(e.seen_coasting, 12.0);
  ASSERT_EQ(F.size1(), 4u);
  EXPECT_DOUBLE_EQ(F(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(F(1, 0), 0.0);  // the lost particle
  // The hook's row 1 lands in row 2, because the lost particle is skipped on the way in and again
  // on the way back.
  EXPECT_DOUBLE_EQ(F(2, 0), 3.0);
  EXPECT_DOUBLE_EQ(F(3, 0), 4.0);
  EXPECT_EQ(created.size(), 2u);
}

TEST(UserEffect, ForcesOfTheWrongShapeAreRefusedButCreatedParticlesPass)
{
  struct Case {
    size_t rows_extra, columns;
  };
  // Three particles are selected, so one extra row makes four, the size of the whole bunch. It is
  // still refused, since the count must match the particles the hook received.
  for (Case c : {Case{1, 3}, Case{0, 2}}) {
    Rows e;
    e.rows_extra = c.rows_extra;
    e.columns = c.columns;
    e.created = 1;
    MatrixNd F;
    Bunch6d created;
    const std::string err =
        captured_stderr([&] { created = e.compute_force(F, bunch_with_a_loss(), 0.0, 1.0, ParticleSelector()); });
    EXPECT_NE(err.find("in UserEffect() the returned force must be a 3-column matrix with as many rows as particles "
                       "in the bunch\n"),
              std::string::npos);
    EXPECT_EQ(F.size1(), 4u);
    // In the first case the hook did fill its rows with 1, 3 and 4, so zeros here mean that a
    // refused matrix is dropped whole.
    EXPECT_EQ(F.cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ(created.size(), 1u);
  }
}

TEST(UserEffect, HooksNotOverriddenReportTwiceAndTheTimeFormWorksAlike)
{
  Plain p;
  MatrixNd F;
  const std::string err = captured_stderr([&] { p.compute_force(F, bunch_with_a_loss(), 0.0, 1.0, ParticleSelector()); });
  EXPECT_NE(err.find("compute_force(Bunch6d, S_mm, dS_mm ) must be overridden in UserEffect subclass\n"),
            std::string::npos);
  // Both messages come from the one call: the base hook reports itself, and what it returns then
  // fails the shape check.
  EXPECT_NE(err.find("in UserEffect() the returned force"), std::string::npos);

  Rows e;
  Bunch6dT bt(3);
  for (auto &q : bt.particles) {
    q.mass = 0.511;
    q.Q = -1;
    q.Pz = 1.0;
  }
  bt.particles[2].t_lost = 1.0;
  MatrixNd FT;
  e.compute_force(FT, bt, 5.0, ParticleSelector());
  // The particle with t_lost set is left out, so its row 2 stays zero while row 0 holds the step
  // of 5.
  EXPECT_EQ(e.seen, 2u);
  EXPECT_DOUBLE_EQ(FT(0, 0), 5.0);
  EXPECT_DOUBLE_EQ(FT(2, 0), 0.0);
  // without a binding to copy the subclass, the base has nothing to copy
  EXPECT_THROW(p.UserEffect::clone(), std::logic_error);
}
