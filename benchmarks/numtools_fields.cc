// Potentials of a tabulated vector field: the vector potential (anti_curl,
// as built by the divergence-free field) and the scalar potential
// (anti_grad, as built by the curl-free field) of an N^3 field, best of
// three, on 1, 2 and all threads, with the speed-up over one thread measured
// in the same run; then the cost of one query of each field.
// Usage: numtools_fields [N]   (default 64)
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "vireloc/numtools/VectorField.hh"
#include "vireloc/numtools/VectorField_curlFree.hh"
#include "vireloc/numtools/VectorField_divFree.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

// The component number c enters both as a phase and as a factor, so the three meshes differ: for c
// = 0 the cosine loses its k term and the values are constant along z.
Mesh3d component(size_t n, int c)
{
  Mesh3d m(n, n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k)
        m.elem(i, j, k) = std::sin(0.1 * double(i) + c) * std::cos(0.07 * double(j) - 0.05 * double(k) * c);
  return m;
}

// Volatile, so the stores of the timed lambdas must take place and the values they read have to be
// computed.
volatile double sink;

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atol(argv[1])) : 64;
  const Mesh3d Vx = component(n, 0), Vy = component(n, 1), Vz = component(n, 2);
  const double h = 0.5;
  // The negative origin centres the mesh in x and y: 64 nodes spaced 0.5 reach from -15.75 to
  // 15.75.
  const VectorField V(Vx, Vy, Vz, -0.5 * h * double(n - 1), -0.5 * h * double(n - 1), h, h, h);
  const size_t saved = VRL::number_of_threads;
  const size_t host = std::max<size_t>(1, VRL::max_number_of_threads);

  double curl1 = 0, grad1 = 0;
  // One thread has to come first, since its times are the divisors of each speed-up. On a
  // single-thread host the list is 1, 2, 1, and the last pass resets the baseline to its own times
  // and prints 1.00.
  for (size_t threads : {size_t(1), size_t(2), host}) {
    VRL::number_of_threads = threads;
    const double tc = best_seconds(3, [&] { sink = V.anti_curl().get_Vx().data()[1]; });
    const double tg = best_seconds(3, [&] { sink = V.anti_grad().get_mesh().data()[1]; });
    if (threads == 1) {
      curl1 = tc;
      grad1 = tg;
    }
    std::printf("%zu^3 nodes, %zu threads: anti_curl %.3f s (speed-up %.2f), anti_grad %.3f s (speed-up %.2f)\n", n, threads, tc, curl1 / tc, tg, grad1 / tg);
  }
  VRL::number_of_threads = 2;
  const double tdiv = best_seconds(3, [&] { VectorField_divFree F(Vx, Vy, Vz, V.get_x0(), V.get_y0(), h, h, h); sink = F.get_Ax().data()[1]; });
  const double tcurl = best_seconds(3, [&] { VectorField_curlFree F(Vx, Vy, Vz, V.get_x0(), V.get_y0(), h, h, h); sink = F.get_mesh().data()[1]; });
  std::printf("%zu^3 nodes, 2 threads: VectorField_divFree built in %.3f s, VectorField_curlFree in %.3f s\n", n, tdiv, tcurl);
  // The earlier thread setting is back before D and C are built; their construction is not timed.
  VRL::number_of_threads = saved;

  const VectorField_divFree D(Vx, Vy, Vz, V.get_x0(), V.get_y0(), h, h, h);
  const VectorField_curlFree C(Vx, Vy, Vz, V.get_x0(), V.get_y0(), h, h, h);
  const int queries = 200000;
  // Returns nanoseconds per call: a best pass of 1 ms over 200000 queries gives 5. Taking f as
  // auto keeps each lambda's own type, so no type-erased call is timed.
  auto per_query = [&](auto f) {
    return best_seconds(3, [&] {
             double s = 0;
             for (int q = 0; q < queries; ++q) {
               // The remainders keep x and y in [-10, 10) and z in [0, 30); q = 100 gives t = 37
               // and the point (7, -1.9, 25.9). In x and y the mesh covers this range from 41
               // nodes upwards.
               const double t = 0.37 * q;
               s += f(std::fmod(t, 20.0) - 10.0, std::fmod(1.3 * t, 20.0) - 10.0, std::fmod(0.7 * t, 30.0));
             }
             sink = s;
           }) /
           queries * 1e9;
  };
  std::printf("one query, ns: VectorField %.0f, jacobian %.0f; curl-free %.0f, jacobian %.0f; div-free %.0f, jacobian %.0f\n",
              per_query([&](double x, double y, double z) { return V(x, y, z)[0]; }), per_query([&](double x, double y, double z) { return V.jacobian(x, y, z)(0, 0); }),
              per_query([&](double x, double y, double z) { return C(x, y, z)[0]; }), per_query([&](double x, double y, double z) { return C.jacobian(x, y, z)(0, 0); }),
              per_query([&](double x, double y, double z) { return D(x, y, z)[0]; }), per_query([&](double x, double y, double z) { return D.jacobian(x, y, z)(0, 0); }));
  return 0;
}
