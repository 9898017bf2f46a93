// The column loops of the plain time-based steps against the scalar steps
// they stand for, lane by lane and bit for bit, in both builds (the one for
// any processor and the one with vectors): magnetic kicks of "leapfrog"
// (kick_in_field), its drifts (drift_t), and the pushes of "analytic"
// (push_in_static_field_t with a kept turn), with the lanes the columns must
// hand back -- an electric field, a NaN field, a turn beyond the series, a
// field-free or neutral step, a momentum outside the plain sum's range.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "../../../src/volume/plain_block.hh"
#include "../../../src/volume/time_steppers.hh"
#include "vireloc/numtools/RepeatedMagneticTurn.hh"
#include "vireloc/numtools/push_in_static_field.hh"

namespace {

using volume_steps::PlainBlock;
constexpr size_t N = PlainBlock::N;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// A block of electrons (or protons) of 1-30 MeV/c in fields of up to 2 T,
// with lanes of every kind the columns hand back.
void fill(PlainBlock &b, std::mt19937_64 &rng)
{
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t k = 0; k < N; ++k) {
    b.x[k] = 5.0 * u(rng), b.y[k] = 5.0 * u(rng), b.z[k] = 1000.0 * u(rng);
    b.px[k] = 0.3 * u(rng), b.py[k] = 0.3 * u(rng), b.pz[k] = 15.0 + 14.0 * u(rng);
    b.tau[k] = 0.0;
    b.life[k] = k % 9 == 0 ? 2.0 + u(rng) : std::numeric_limits<double>::infinity();
    b.Ex[k] = b.Ey[k] = b.Ez[k] = 0.0;
    b.Bx[k] = 0.01 * u(rng), b.By[k] = 0.01 * u(rng), b.Bz[k] = 2.0 * u(rng);
    b.out[k] = 0;
    b.key0[k] = nan, b.key1[k] = b.key2[k] = b.key3[k] = 0.0;
    switch (k % 8) {
    case 1: b.Ez[k] = 1e6 * u(rng); break;                  // an electric field
    case 2: b.Bx[k] = b.By[k] = b.Bz[k] = 0.0; break;       // none at all
    case 3: b.By[k] = nan; break;                           // a lost point
    case 4: b.Bz[k] = 3e3; break;                           // a turn beyond the series
    case 5: b.pz[k] = k % 16 == 5 ? 1e260 : 1e-260; break;  // outside the plain sum
    default: break;
    }
  }
}

struct Case {
  double mass, Q, h;
};

const Case cases[] = {{0.51099895, -1.0, 1.0}, {938.272, 1.0, 3.7}, {0.51099895, 0.0, 0.5}};

TEST(PlainBlock, KicksAndDriftsAreTheScalarSteps)
{
  std::mt19937_64 rng(7);
  for (const Case &cs : cases)
    for (bool widest : {false, true}) {
      const volume_steps::PlainBlockKernels &K = volume_steps::plain_block_kernels(widest);
      PlainBlock b, start;
      fill(b, rng);
      K.energies(b, N, cs.mass);
      for (size_t k = 0; k < N; ++k) {
        const double E = volume_steps::energy_of(cs.mass, b.px[k], b.py[k], b.pz[k]);
        if (!b.special[k]) {
          EXPECT_EQ(bits(b.E[k]), bits(E)) << k;
        }
        b.E[k] = E;
      }
      start = b;
      const double w = 0.75 * cs.h;
      const size_t specials = K.magnetic_kicks(b, N, cs.Q * w / 1e9, cs.Q != 0.0);
      volume_steps::OdeContext c;
      c.mass = cs.mass, c.Q = cs.Q;
      size_t checked = 0, special = 0;
      for (size_t k = 0; k < N; ++k) {
        double y[10] = {start.x[k], start.y[k], start.z[k], start.px[k], start.py[k], start.pz[k], 0.0, 0.0, 0.0, 0.0};
        double E = start.E[k];
        const bool kept = volume_steps::kick_in_field(c, StaticVector<3>(start.Ex[k], start.Ey[k], start.Ez[k]),
                                                      StaticVector<3>(start.Bx[k], start.By[k], start.Bz[k]), y, w, E);
        EXPECT_EQ(b.out[k] != 0, !kept) << k;
        if (b.out[k])
          continue;
        if (b.special[k]) {
          EXPECT_EQ(bits(b.px[k]), bits(start.px[k])) << k;  // left to the scalar code
          ++special;
          continue;
        }
        const double got[3] = {b.px[k], b.py[k], b.pz[k]};
        for (int j = 0; j < 3; ++j)
          EXPECT_EQ(bits(got[j]), bits(y[3 + j])) << k << " " << j;
        ++checked;
      }
      EXPECT_GT(checked, N / 2);
      EXPECT_EQ(special > 0, cs.Q != 0.0);
      EXPECT_EQ(special, specials);
      start = b;
      K.drifts(b, N, cs.h, cs.mass);
      for (size_t k = 0; k < N; ++k) {
        double y[10] = {start.x[k], start.y[k], start.z[k], start.px[k], start.py[k], start.pz[k], 0.0, 0.0, 0.0, 0.0};
        volume_steps::drift_t(c, y, cs.h, start.E[k]);
        EXPECT_EQ(bits(b.x[k]), bits(y[0])) << k;
        EXPECT_EQ(bits(b.z[k]), bits(y[2])) << k;
        EXPECT_EQ(bits(b.tau[k]), bits(y[6])) << k;
        EXPECT_EQ(bits(b.fz[k]), bits(start.z[k])) << k;
        EXPECT_EQ(b.out[k] != 0, start.out[k] != 0 || !(start.life[k] - y[6] > 0.0)) << k;
      }
    }
}

TEST(PlainBlock, AnalyticPushesAreTheScalarPushes)
{
  std::mt19937_64 rng(11);
  for (const Case &cs : cases)
    for (bool widest : {false, true})
      for (bool mortal : {true, false}) {
        const volume_steps::PlainBlockKernels &K = volume_steps::plain_block_kernels(widest);
        PlainBlock b;
        fill(b, rng);
        if (!mortal)
          for (size_t k = 0; k < N; ++k)
            b.life[k] = std::numeric_limits<double>::infinity();
        // Two steps, the second through the same field: its turn is the kept one.
        for (int step = 0; step < 2; ++step) {
          const PlainBlock start = b;
          const volume_steps::PlainCounts counts = K.analytic_prepare(b, N, cs.h, cs.mass, 0.299792458 * cs.Q, cs.Q != 0.0, mortal);
          size_t misses = 0;
          for (size_t k = 0; k < N; ++k) {
            if (!b.miss[k] || b.out[k])
              continue;
            RepeatedMagneticTurn m;
            m.keep(b.Ox[k], b.Oy[k], b.Oz[k], cs.h);
            b.key0[k] = m.key[0], b.key1[k] = m.key[1], b.key2[k] = m.key[2], b.key3[k] = m.key[3];
            b.rate[k] = m.rate, b.inv_rate[k] = m.inv_rate;
            b.ax[k] = m.axis[0], b.ay[k] = m.axis[1], b.az[k] = m.axis[2];
            b.rw[k] = m.turn[0], b.rx[k] = m.turn[1], b.ry[k] = m.turn[2], b.rz[k] = m.turn[3];
            ++misses;
          }
          EXPECT_LE(misses, counts.misses);  // (a lane out at once keeps no turn)
          if (step == 1) {
            EXPECT_LT(misses, N / 4);  // most lanes take the kept turn
          }
          K.analytic_push(b, N, cs.h, mortal, counts.lines > 0);
          size_t checked = 0;
          for (size_t k = 0; k < N; ++k) {
            if (start.out[k])
              continue;
            const StaticVector<3> Ek(start.Ex[k], start.Ey[k], start.Ez[k]), Bk(start.Bx[k], start.By[k], start.Bz[k]);
            const bool lost = std::isnan(Ek[0] + Ek[1] + Ek[2] + Bk[0] + Bk[1] + Bk[2]);
            if (lost) {
              EXPECT_TRUE(b.out[k]) << k;
              continue;
            }
            const bool special = b.kind[k] == PlainBlock::special_step;
            EXPECT_EQ(special, (cs.Q != 0.0 && Ek[2] != 0.0) || std::fabs(start.pz[k]) > 1e200) << k;
            if (special) {
              EXPECT_EQ(bits(b.x[k]), bits(start.x[k])) << k;  // left to the scalar code
              EXPECT_EQ(bits(b.life[k]), bits(start.life[k])) << k;
              continue;
            }
            ParticleT q;
            q.mass = cs.mass, q.Q = cs.Q;
            q.X = start.x[k], q.Y = start.y[k], q.Z = start.z[k], q.Px = start.px[k], q.Py = start.py[k], q.Pz = start.pz[k];
            const double E = q.get_total_energy();
            const double tau = start.life[k] - 0.5 * cs.h * cs.mass / E;
            push_in_static_field_t(q, Ek, Bk, cs.h);
            const double life = tau - 0.5 * cs.h * cs.mass / E;
            EXPECT_EQ(b.out[k] != 0, !(tau > 0.0) || !(life > 0.0)) << k;
            if (b.out[k])
              continue;
            const double want[7] = {q.X, q.Y, q.Z, q.Px, q.Py, q.Pz, life};
            const double got[7] = {b.x[k], b.y[k], b.z[k], b.px[k], b.py[k], b.pz[k], b.life[k]};
            for (int j = 0; j < 7; ++j)
              EXPECT_EQ(bits(got[j]), bits(want[j])) << k << " " << j;
            ++checked;
          }
          EXPECT_GT(checked, N / 2);
          // The next step through the same field from where this one ended.
          for (size_t k = 0; k < N; ++k)
            if (b.kind[k] == PlainBlock::special_step)
              b.out[k] = 1;
        }
      }
}

}  // namespace
