/*
 * Checks one-dimensional meshes: storage with a spare element for indices out of range, linear and
 * cubic interpolation with derivatives, and the Fourier transforms. The helpers fill a mesh from a
 * list and supply a slow direct transform as reference. Interpolated values are compared with
 * closed forms, or with difference quotients of the next lower derivative, so a wrong value shows
 * up along the chain. Transform results are references into a buffer the mesh owns, so tests copy
 * what they need before transforming that mesh again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"
#include "vireloc/numtools/default_meshes.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

template <typename M>
M mesh_of(const std::vector<double> &v)
{
  M m(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    m.elem(i) = v[i];
  return m;
}

// Direct O(n^2) transform, the reference for the FFT.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>> &x, int sign)
{
  // Reducing j * k modulo n before the multiplication keeps the angle below one turn, so rounding
  // does not grow with the indices. No factor 1/n is applied for either sign.
  const size_t n = x.size();
  std::vector<std::complex<double>> X(n);
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < n; ++j)
      X[k] += x[j] * std::polar(1.0, sign * 2.0 * M_PI * double((j * k) % n) / double(n));
  return X;
}

const std::vector<double> wiggly = {0.3, -1.2, 2.5, 0.7, -0.4, 1.9, 3.1};

}  // namespace

TEST(TMesh1d, SpareElementAndResize)
{
  Mesh1d m(3);
  EXPECT_EQ(m.size(), 3u);
  m.elem(3) = 5.0;  // lands in the spare element only
  EXPECT_EQ(m.elem(0) + m.elem(1) + m.elem(2), 0.0);
  // Any index out of range reaches the same spare element, so 100 reads back what was written at
  // 3.
  EXPECT_EQ(m.elem(100), 5.0);
  m.elem(1) = 2.0;
  m.resize(5);
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m.elem(1), 2.0);
  // Index 4 was out of range before the resize; it now names a real element, which must be zero
  // and not the spare's 5.0.
  EXPECT_EQ(m.elem(4), 0.0);
  EXPECT_EQ(DefaultMesh1d.size(), 4u);
  EXPECT_EQ(DefaultComplexMesh1d.elem(3), std::complex<double>(0.0));
}

TEST(TMesh1d_LINT, ValuesSlopesAndOutside)
{
  const auto m = mesh_of<Mesh1d_LINT>({1.0, 3.0, 2.0, 6.0});
  EXPECT_DOUBLE_EQ(m(0.5), 2.0);
  // Between nodes 2 and 3: 2 + 0.25 * (6 - 2) = 3.
  EXPECT_DOUBLE_EQ(m(2.25), 3.0);
  EXPECT_EQ(m(3.0), 6.0);
  EXPECT_EQ(m(-0.0), 1.0);
  EXPECT_EQ(m.deriv(1.5), -1.0);
  EXPECT_EQ(m.deriv(3.0), 4.0);  // the last segment's slope
  EXPECT_EQ(m.deriv2(1.5), 0.0);
  EXPECT_EQ(m.deriv3(1.5), 0.0);
  // Both ends are inclusive, so the smallest excess already counts as outside. NaN must fail the
  // range test too and give zero, not spread.
  for (double u : {-1e-12, 3.0 + 1e-12, nan_, inf_, -inf_}) {
    EXPECT_EQ(m(u), 0.0) << u;
    EXPECT_EQ(m.deriv(u), 0.0) << u;
  }
  const auto one = mesh_of<Mesh1d_LINT>({7.0});
  EXPECT_EQ(one(0.0), 7.0);
  EXPECT_EQ(one.deriv(0.0), 0.0);
  EXPECT_EQ(Mesh1d_LINT(Mesh1d(0))(0.0), 0.0);
}

TEST(TMesh1d_CINT, ReproducesLinesAndMeetsTheEndNodes)
{
  // The phantom end values extrapolate linearly, so a line is reproduced
  // exactly with its slope, and higher derivatives vanish.
  std::vector<double> line;
  for (int i = 0; i < 6; ++i)
    line.push_back(2.0 - 0.75 * i);
  const auto m = mesh_of<Mesh1d_CINT>(line);
  // The step 0.125 is exact in binary, so u lands on 5.0 and the last node is tested as well.
  for (double u = 0.0; u <= 5.0; u += 0.125) {
    EXPECT_NEAR(m(u), 2.0 - 0.75 * u, 1e-14) << u;
    EXPECT_NEAR(m.deriv(u), -0.75, 1e-14) << u;
    EXPECT_NEAR(m.deriv2(u), 0.0, 1e-14) << u;
    EXPECT_NEAR(m.deriv3(u), 0.0, 1e-14) << u;
  }
  const auto w = mesh_of<Mesh1d_CINT>(wiggly);
  EXPECT_EQ(w(0.0), wiggly[0]);
  EXPECT_EQ(w(6.0), wiggly[6]);
  // The spline smooths inner nodes instead of meeting them: (-1.2 + 4 * 2.5 + 0.7) / 6 is about
  // 1.58, though the node holds 2.5. Only the end nodes are met.
  EXPECT_NEAR(w(2.0), (wiggly[1] + 4 * wiggly[2] + wiggly[3]) / 6, 1e-15);
  EXPECT_EQ(w(6.0 + 1e-9), 0.0);
  EXPECT_EQ(w(nan_), 0.0);
}

TEST(TMesh1d_CINT, DerivativesAreThoseOfTheValue)
{
  const auto m = mesh_of<Mesh1d_CINT>(wiggly);
  const double h = 1e-5;
  // Starting at h and stopping short of 6 - h keeps u - h and u + h on the mesh; a point outside
  // would read zero and spoil the quotient.
  for (double u = h; u < 6.0 - h; u += 0.1) {
    EXPECT_NEAR(m.deriv(u), (m(u + h) - m(u - h)) / (2 * h), 1e-7) << u;
    EXPECT_NEAR(m.deriv2(u), (m.deriv(u + h) - m.deriv(u - h)) / (2 * h), 1e-7) << u;
    const double d3 = (m.deriv2(u + h) - m.deriv2(u - h)) / (2 * h);
    if (std::abs(u - std::round(u)) > 2 * h) {  // the third derivative jumps at nodes
      EXPECT_NEAR(m.deriv3(u), d3, 1e-6) << u;
    }
  }
  // Value, slope and curvature are continuous across every node.
  for (int i = 1; i < 6; ++i)
    for (auto f : {&Mesh1d_CINT::operator(), &Mesh1d_CINT::deriv, &Mesh1d_CINT::deriv2})
      EXPECT_NEAR((m.*f)(i - 1e-10), (m.*f)(i), 1e-8) << i;
  // At the last node: the last-cell formulas at t = 1.
  const size_t n = wiggly.size();
  EXPECT_NEAR(m.deriv(6.0), wiggly[n - 1] - wiggly[n - 2], 1e-15);
  EXPECT_EQ(m.deriv2(6.0), 0.0);
  // Follows from the third difference once the phantom value beyond the end is replaced by 2 *
  // last - previous: here 0.4 + 3.8 - 3.1 = 1.1.
  EXPECT_NEAR(m.deriv3(6.0), -wiggly[n - 3] + 2 * wiggly[n - 2] - wiggly[n - 1], 1e-15);
  auto with_nan = wiggly;
  // This node has zero weight in the slope at t = 1, but zero times NaN is NaN. The check
  // therefore demands that the last-cell formula is evaluated in full, without a shortcut that
  // skips the node.
  with_nan[n - 3] = nan_;
  EXPECT_TRUE(std::isnan(mesh_of<Mesh1d_CINT>(with_nan).deriv(6.0)));
}

TEST(TMesh1d_CINT, ShortMeshesFallBack)
{
  // Three nodes: the parabola through them, exactly.
  auto parabola = [](double u) { return 1.5 - 2.0 * u + 0.75 * u * u; };
  const auto p = mesh_of<Mesh1d_CINT>({parabola(0), parabola(1), parabola(2)});
  for (double u = 0.0; u <= 2.0; u += 0.25) {
    EXPECT_NEAR(p(u), parabola(u), 1e-14);
    EXPECT_NEAR(p.deriv(u), -2.0 + 1.5 * u, 1e-14);
    EXPECT_NEAR(p.deriv2(u), 1.5, 1e-14);
    EXPECT_EQ(p.deriv3(u), 0.0);
  }
  const auto two = mesh_of<Mesh1d_CINT>({1.0, 3.0});
  EXPECT_EQ(two(0.25), 1.5);
  EXPECT_EQ(two.deriv(1.0), 2.0);
  EXPECT_EQ(two.deriv2(0.5), 0.0);
  const auto one = mesh_of<Mesh1d_CINT>({4.0});
  EXPECT_EQ(one(0.0), 4.0);
  // With one node the range is the single point 0, so 0.5 lies outside.
  EXPECT_EQ(one(0.5), 0.0);
  EXPECT_EQ(Mesh1d_CINT(Mesh1d(0))(0.0), 0.0);
}

TEST(TMesh1d_CINT, ComplexValuesUseRealWeights)
{
  ComplexMesh1d c(wiggly.size());
  // The imaginary part is -2 times the real part, and real weights must keep that ratio in values
  // and derivatives.
  for (size_t i = 0; i < wiggly.size(); ++i)
    c.elem(i) = std::complex<double>(wiggly[i], -2.0 * wiggly[i]);
  const ComplexMesh1d_CINT ci(c);
  const auto re = mesh_of<Mesh1d_CINT>(wiggly);
  for (double u : {0.0, 0.3, 2.7, 5.5, 6.0}) {
    EXPECT_NEAR(ci(u).real(), re(u), 1e-15);
    EXPECT_NEAR(ci.deriv(u).imag(), -2.0 * re.deriv(u), 1e-14);
  }
}

TEST(TMesh1dFFT, SmallCasesAndEmptyMeshes)
{
  EXPECT_TRUE(Mesh1d(0).fft().empty());
  EXPECT_TRUE(ComplexMesh1d(0).ifft().empty());
  const auto impulse = mesh_of<Mesh1d>({1.0, 0.0, 0.0, 0.0});
  for (const auto &x : impulse.fft())
    EXPECT_EQ(x, std::complex<double>(1.0, 0.0));
  ComplexMesh1d four(4);
  four.elem(0) = 4.0;
  // A lone zero-frequency term of 4 comes back as ones, which fixes the factor 1/N on the inverse.
  for (const auto &x : four.ifft())
    EXPECT_EQ(x, std::complex<double>(1.0, 0.0));
}

TEST(TMesh1dFFT, AgreesWithTheDirectTransform)
{
  const auto m = mesh_of<Mesh1d>(wiggly);
  // Padding (N > n), the mesh's own length, odd and even lengths, and
  // truncation (N < n: only the first N values are transformed).
  for (size_t N : {size_t(0), size_t(7), size_t(12), size_t(31), size_t(3), size_t(1)}) {
    // A length of 0 asks for the mesh's own length, 7 here.
    const size_t M = N ? N : wiggly.size();
    std::vector<std::complex<double>> x(M);
    for (size_t j = 0; j < std::min(M, wiggly.size()); ++j)
      x[j] = wiggly[j];
    const auto X = dft(x, -1);
    const auto &F = m.fft(N);
    ASSERT_EQ(F.size(), M);
    for (size_t k = 0; k < M; ++k)
      EXPECT_NEAR(std::abs(F[k] - X[k]), 0.0, 1e-12) << N << " " << k;
  }
}

TEST(TMesh1dFFT, InverseUndoesForwardAndSharesTheBuffer)
{
  ComplexMesh1d c(10);
  for (size_t i = 0; i < 10; ++i)
    c.elem(i) = std::complex<double>(std::sin(1.0 + i), std::cos(3.0 * i));
  ComplexMesh1d spectrum(10);
  // F refers to the buffer of c, while the inverse below runs in the buffer of spectrum, so
  // neither overwrites the other.
  const auto &F = c.fft();
  for (size_t i = 0; i < 10; ++i)
    spectrum.elem(i) = F[i];
  const auto &back = spectrum.ifft();
  for (size_t i = 0; i < 10; ++i)
    EXPECT_NEAR(std::abs(back[i] - c.elem(i)), 0.0, 1e-14);
  // The result is the mesh's buffer: the next transform rewrites it.
  const auto &first = c.fft();
  // Copied by value, because first[0] changes with the next transform. Padding with zeros leaves
  // the sum of the values, and so this term, unchanged.
  const std::complex<double> dc = first[0];
  const auto &second = c.fft(20);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.size(), 20u);
  EXPECT_NEAR(std::abs(first[0] - dc), 0.0, 1e-13);
  // A copy carries its own buffers.
  const ComplexMesh1d copy = c;
  EXPECT_NE(&copy.fft(), &c.fft());
}

TEST(TMesh1dFFT, SeparateMeshesTransformConcurrently)
{
  // Each task plans lengths of its own at the same time as the others.
  std::vector<int> bad(8, 0);
  // Each index t writes only bad[t], and the expectations wait until the tasks have finished. The
  // lengths 40 + t, 77 + t and so on never coincide between tasks, as t stays below the stride 37.
  parallel_for(8, size_t(0), size_t(8), [&](size_t, size_t b, size_t e) {
    for (size_t t = b; t < e; ++t)
      for (size_t n = 40 + t; n < 400; n += 37) {
        Mesh1d m(n);
        // A unit impulse at index 1 transforms to exp(-2 pi i k / n), so no direct transform is
        // needed as reference.
        m.elem(1) = 1.0;
        const auto &F = m.fft();
        for (size_t k = 0; k < n; ++k)
          if (std::abs(F[k] - std::polar(1.0, -2.0 * M_PI * double(k) / double(n))) > 1e-12)
            bad[t] = 1;
      }
  });
  for (int b : bad)
    EXPECT_EQ(b, 0);
}
