// The block step of the field elements at "rk2" integrates several
// particles side by side: each particle gets the bits of its own track0,
// whatever the block's size against the number of lanes, with particles
// lost on entry, lost inside the element, turned back, and good ones.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Sextupole.hh"

namespace {

std::vector<Particle> mixed_particles(size_t m)
{
  std::vector<Particle> v(m);
  for (size_t i = 0; i < m; ++i) {
    Particle &p = v[i];
    p.mass = 938.2720813;
    p.Q = 1;
    p.N = 1;
    p.Pc = 1000.0 * (1.0 + 0.01 * double(i % 5) - 0.02);
    p.x = 1.3 * std::sin(1.7 * double(i));
    p.y = 0.9 * std::cos(2.3 * double(i));
    // Every fourth leaves the 3 mm aperture on the way.
    p.xp = (i % 4 == 1 ? 25.0 : 2.0) * std::sin(0.7 * double(i));
    p.yp = 1.5 * std::cos(1.1 * double(i));
    p.lifetime = 1e4;
    if (i % 3 == 0) {
      p.anomalous_magnetic_moment = 1.79284734;
      p.Sz = 1.0;
    }
    if (i % 7 == 5)
      p.S_lost = 0.5;  // lost before this element
    if (i % 9 == 8)
      p.xp = 1e6;  // nearly transverse: lost at the first call
  }
  return v;
}

}  // namespace

TEST(GenericField, BlockIntegrationSideBySideGivesEachParticleItsOwnBits)
{
  auto sextupole = std::make_shared<Sextupole>(0.2, 1000.0, 400.0);
  auto multipole = std::make_shared<Multipole>(0.3, std::vector<std::complex<double>>{{0.0, 0.0}, {0.5, 0.1}, {20.0, -3.0}});
  auto tight = std::make_shared<Sextupole>(0.2, 1000.0, -300.0);
  sextupole->set_odeint_algorithm("rk2");  // the side-by-side integration is rk2's
  tight->set_odeint_algorithm("rk2");
  tight->set_odeint_epsabs(1e-7);
  tight->set_odeint_epsrel(1e-6);
  struct Step {
    int from, to, N;
  };
  for (const auto &e : {std::static_pointer_cast<GenericField>(sextupole), std::static_pointer_cast<GenericField>(multipole),
                        std::static_pointer_cast<GenericField>(tight)}) {
    e->set_aperture(0.003);  // 3 mm
    for (const Step st : {Step{0, 1, 1}, Step{0, 5, 5}, Step{2, 7, 9}, Step{6, 1, 6}, Step{3, 3, 4}})
      for (const size_t m : {size_t(1), GenericField::rk2_lanes - 1, GenericField::rk2_lanes, GenericField::rk2_lanes + 1,
                             size_t(5 * GenericField::rk2_lanes + 2), size_t(64)}) {
        SCOPED_TRACE(testing::Message() << e->get_length() << " m, steps " << st.from << " to " << st.to << " of "
                                        << st.N << ", block " << m);
        std::vector<Particle> one = mixed_particles(m), side = one;
        for (Particle &p : one)
          if (p.is_valid())
            e->track0(p, st.from, st.to, st.N, 0);
        e->step_block_rk2(side.data(), m, st.from, st.to, st.N);
        size_t lost_inside = 0;
        for (size_t i = 0; i < m; ++i) {
          EXPECT_EQ(0, std::memcmp(&one[i], &side[i], sizeof(Particle))) << "particle " << i;
          lost_inside += i % 7 != 5 && !one[i].is_valid();
        }
        if (m == 64 && st.from != st.to)
          EXPECT_GT(lost_inside, 0u);
      }
  }
}
