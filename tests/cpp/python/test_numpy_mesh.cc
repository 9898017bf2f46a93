// Meshes to and from NumPy arrays, and the mesh splines and FFT checked
// against SciPy's B-splines and numpy.fft through an embedded interpreter.
#include "embedded_python.hh"

#include <complex>
#include <string>

#include "numpy_mesh_support.hh"
#include "numpy_support.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"

namespace {

// The mesh converted from a Python expression (the test fails on an error).
template <typename M>
M mesh_from(const char *expr)
{
  M m;
  PyObject *o = eval(expr);
  // The message after << is built on failure only, so pending_error, which clears the error, does
  // not run on success.
  EXPECT_EQ(vireloc_numpy::numpy_to_mesh(o, m), 0) << expr << ": " << pending_error();
  Py_XDECREF(o);
  return m;
}

// Binds a new reference to a name of the main module and releases it.
void bind(const char *name, PyObject *value)
{
  // A null value ends bind alone, not the calling test, and leaves the name as it was. The
  // dictionary takes its own reference, so releasing the caller's one leaves the dictionary as
  // owner.
  ASSERT_NE(value, nullptr) << name;
  PyDict_SetItemString(Interpreter::main_dict, name, value);
  Py_DECREF(value);
}

bool is_true(const char *expr)
{
  PyObject *o = eval(expr);
  // PyObject_IsTrue answers -1 on an error, as for the truth of an array with several elements;
  // comparing with 1 turns that into false.
  const bool t = o && PyObject_IsTrue(o) == 1;
  Py_XDECREF(o);
  return t;
}

// Uniform cubic B-spline through SciPy: the node values are the control
// values, with phantom ends 2 p(0) - p(1) and 2 p(n-1) - p(n-2). weights(n,
// u, nu) maps n node values to the nu-th derivative at the points u.
const char *const reference_spline = R"(
from scipy.interpolate import BSpline
def weights(n, u, nu=0):
    E = np.zeros((n + 2, n))
    E[1:-1] = np.eye(n)
    E[0, :2] = (2, -1)
    E[-1, -2:] = (-1, 2)
    knots = np.arange(n + 6) - 3.0
    return np.stack([BSpline(knots, E[:, c], 3)(u, nu) for c in range(n)], axis=-1)
rng = np.random.default_rng(7)
)";

}  // namespace

TEST(NumpyMesh, InputFamiliesKeepTheIndexOrder)
{
  const auto m = mesh_from<Mesh3d>("np.arange(120.0).reshape(4, 5, 6)");
  ASSERT_EQ(m.size1() * 100 + m.size2() * 10 + m.size3(), 456u);
  // In row-major order index (1, 2, 3) is position 30 + 12 + 3 = 45, and arange makes the value
  // equal to the position.
  EXPECT_EQ(m.elem(1, 2, 3), 1 * 30 + 2 * 6 + 3);
  // Other layouts and element types give the same mesh as the row-major copy.
  for (const char *expr : {"np.asfortranarray(np.arange(120.0).reshape(4, 5, 6))", "np.arange(240.0).reshape(4, 5, 12)[:, :, ::2] / 2",
                           "np.arange(120).reshape(4, 5, 6)"}) {
    // The second expression takes the even numbers from 0 to 238 and halves them, which gives 0 to
    // 119 again, so one reference serves the three inputs.
    const auto same = mesh_from<Mesh3d>(expr);
    // The loop below reads 120 elements straight from data(), so the count has to hold first.
    ASSERT_EQ(same.num_elements(), 120u) << expr;
    bool equal = same.size1() == 4 && same.size2() == 5;
    for (size_t n = 0; n < 120; ++n)
      equal = equal && same.data()[n] == m.data()[n];
    EXPECT_TRUE(equal) << expr;
  }
  const auto c = mesh_from<ComplexMesh2d>("np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6j]])");
  EXPECT_EQ(c.elem(1, 0), std::complex<double>(4.0, 0.0));
  EXPECT_EQ(c.elem(1, 2), std::complex<double>(0.0, 6.0));
  EXPECT_EQ(c.elem(2, 0), std::complex<double>(0.0, 0.0));  // the spare element
  // An empty array is valid input and gives an empty mesh, not an error.
  EXPECT_EQ(mesh_from<Mesh1d>("np.zeros(0)").size(), 0u);
  EXPECT_EQ(mesh_from<ComplexMesh3d>("np.ones((2, 1, 3))").elem(1, 0, 2), std::complex<double>(1.0));
}

TEST(NumpyMesh, InputErrors)
{
  struct Case {
    const char *expr, *expected;
  };
  Mesh1d m1;
  ComplexMesh1d c1;
  Mesh2d m2;
  ComplexMesh2d c2;
  Mesh3d m3;
  ComplexMesh3d c3;
  const std::string one = "TypeError: Expected a one-dimensional NumPy array", two = "TypeError: Expected a two-dimensional NumPy array",
                    three = "TypeError: Expected a three-dimensional NumPy array";
  // A list, a scalar and None are refused with the message of the family instead of being turned
  // into arrays.
  for (const char *expr : {"[1.0, 2.0]", "2.5", "None"}) {
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh1d(o, m1); }), one) << expr;
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_complex_mesh1d(o, c1); }), one) << expr;
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh2d(o, m2); }), two) << expr;
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_complex_mesh2d(o, c2); }), two) << expr;
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh3d(o, m3); }), three) << expr;
    EXPECT_EQ(convert_error(expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_complex_mesh3d(o, c3); }), three) << expr;
  }
  // A list nested to the right depth is refused as well: the type counts, not the shape.
  EXPECT_EQ(convert_error("[[[1.0]]]", [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh3d(o, m3); }), three);
  // NumPy's own errors: too few or too many dimensions, an unsafe cast.
  EXPECT_EQ(convert_error("np.zeros((2, 2))", [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh3d(o, m3); }).rfind("ValueError", 0), 0u);
  // Only the exception type is compared, since the rest of the message is NumPy's wording.
  EXPECT_EQ(convert_error("np.zeros((2, 2))", [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh1d(o, m1); }).rfind("ValueError", 0), 0u);
  EXPECT_EQ(convert_error("np.zeros(3, dtype=complex)", [&](PyObject *o) { return vireloc_numpy::numpy_to_mesh1d(o, m1); }).rfind("TypeError", 0),
            0u);
}

TEST(NumpyMesh, OutputFamilies)
{
  Mesh3d m(2, 3, 4);
  for (size_t n = 0; n < m.num_elements(); ++n)
    m.data()[n] = double(n) * 0.5;
  bind("out", vireloc_numpy::mesh3d_to_numpy(m));
  // Index (1, 2, 3) is position 1 * 12 + 2 * 4 + 3 = 23, and 23 * 0.5 = 11.5.
  EXPECT_TRUE(is_true("out.shape == (2, 3, 4) and out.dtype == np.float64 and out[1, 2, 3] == 11.5"));
  EXPECT_TRUE(is_true("(out.ravel() == np.arange(24) * 0.5).all()"));

  Mesh1d_CINT r(3);
  // Only the last element is set; the zeros expected before it come from the constructor.
  r.elem(2) = -1.0;
  bind("r", vireloc_numpy::mesh1d_to_numpy(r));
  EXPECT_TRUE(is_true("r.shape == (3,) and r.dtype == np.float64 and list(r) == [0, 0, -1]"));
  ComplexMesh1d c(2);
  c.elem(1) = std::complex<double>(1.0, -2.0);
  bind("c", vireloc_numpy::mesh1d_to_numpy(c));
  EXPECT_TRUE(is_true("c.shape == (2,) and c.dtype == np.complex128 and c[1] == 1 - 2j"));
  bind("e", vireloc_numpy::mesh1d_to_numpy(Mesh1d(0)));
  EXPECT_TRUE(is_true("e.shape == (0,)"));
}

TEST(NumpyMesh, OneDimensionalSplineMatchesScipy)
{
  ASSERT_TRUE(run(reference_spline));
  for (int n : {4, 5, 9}) {
    // The points are 40 random ones between 0 and n - 1, followed by the n nodes with both ends.
    // weights gives a matrix with one row per point and one column per node, so its product with p
    // is the spline at the points, and ref[nu] is its nu-th derivative.
    const std::string setup = "n = " + std::to_string(n) +
                              "\np = rng.normal(size=n)\n"
                              "u = np.concatenate([rng.uniform(0, n - 1, 40), np.arange(n, dtype=float)])\n"
                              "ref = [weights(n, u, nu) @ p for nu in range(4)]\n";
    ASSERT_TRUE(run(setup.c_str()));
    const Mesh1d_CINT m = mesh_from<Mesh1d>("p");
    const Mesh1d u = mesh_from<Mesh1d>("u");
    const Mesh1d ref[4] = {mesh_from<Mesh1d>("ref[0]"), mesh_from<Mesh1d>("ref[1]"), mesh_from<Mesh1d>("ref[2]"), mesh_from<Mesh1d>("ref[3]")};
    for (size_t q = 0; q < u.size(); ++q) {
      const double x = u.elem(q);
      EXPECT_NEAR(m(x), ref[0].elem(q), 1e-13) << n << " " << x;
      EXPECT_NEAR(m.deriv(x), ref[1].elem(q), 1e-13) << n << " " << x;
      EXPECT_NEAR(m.deriv2(x), ref[2].elem(q), 1e-12) << n << " " << x;
      // The third derivative is constant between nodes and jumps at them, so the node points also
      // check which side the mesh takes; SciPy takes the interval to the right, except at the last
      // node.
      EXPECT_NEAR(m.deriv3(x), ref[3].elem(q), 1e-12) << n << " " << x;
    }
  }
}

TEST(NumpyMesh, ThreeDimensionalSplineMatchesScipy)
{
  ASSERT_TRUE(run(reference_spline));
  // An axis of three nodes, too: the B-spline with phantom ends needs no
  // other rule there.
  for (const char *shape : {"(4, 5, 6)", "(3, 4, 3)"}) {
    // The first three of the 60 points become two opposite corners and an inner node. W[a][nu]
    // holds the weights along axis a, one row per point, and einsum sums p over the three axes
    // with them. ref has the value in row 0 and the x, y and z derivatives in rows 1 to 3; the
    // trailing None adds the third axis that the mesh conversion demands.
    const std::string setup = std::string("shape = ") + shape +
                              "\np = rng.normal(size=shape)\n"
                              "pts = np.stack([rng.uniform(0, s - 1, 60) for s in shape], axis=1)\n"
                              "pts[:3] = [[0, 0, 0], [s - 1 for s in shape], [1, 2, 1]]\n"
                              "W = [[weights(shape[a], pts[:, a], nu) for nu in (0, 1)] for a in range(3)]\n"
                              "ref = np.stack([np.einsum('pi,pj,pk,ijk->p', W[0][dx], W[1][dy], W[2][dz], p)\n"
                              "                for dx, dy, dz in ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1))])[:, :, None]\n";
    ASSERT_TRUE(run(setup.c_str()));
    const TMesh3d_CINT<double> m = mesh_from<Mesh3d>("p");
    const Mesh3d pts = mesh_from<Mesh3d>("pts[:, :, None]");
    const Mesh3d ref = mesh_from<Mesh3d>("ref");
    for (size_t q = 0; q < pts.size1(); ++q) {
      const double x = pts.elem(q, 0, 0), y = pts.elem(q, 1, 0), z = pts.elem(q, 2, 0);
      const auto g = m.value_and_gradient(x, y, z);
      EXPECT_NEAR(m(x, y, z), ref.elem(0, q, 0), 1e-13) << shape << " " << q;
      EXPECT_NEAR(m.deriv_x(x, y, z), ref.elem(1, q, 0), 1e-13) << shape << " " << q;
      EXPECT_NEAR(m.deriv_y(x, y, z), ref.elem(2, q, 0), 1e-13) << shape << " " << q;
      EXPECT_NEAR(m.deriv_z(x, y, z), ref.elem(3, q, 0), 1e-13) << shape << " " << q;
      // The combined call has to agree with the same reference as deriv_z.
      EXPECT_NEAR(g.dz, ref.elem(3, q, 0), 1e-13) << shape << " " << q;
    }
  }
}

TEST(NumpyMesh, FFTMatchesNumpy)
{
  ASSERT_TRUE(run("rng = np.random.default_rng(3)\nx = rng.normal(size=12)\nz = x + 1j * rng.normal(size=12)\n"));
  const Mesh1d x = mesh_from<Mesh1d>("x");
  const ComplexMesh1d z = mesh_from<ComplexMesh1d>("z");
  // NumPy evaluates the expected text, which is read back as a complex mesh. The sizes are
  // compared first because the loop indexes both by got.size().
  auto compare = [](const Mesh1d::FFTBuffer &got, const char *expected) {
    const ComplexMesh1d ref = mesh_from<ComplexMesh1d>(expected);
    ASSERT_EQ(got.size(), ref.size()) << expected;
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(std::abs(got[k] - ref.elem(k)), 0.0, 1e-12) << expected << " " << k;
  };
  compare(x.fft(), "np.fft.fft(x)");
  // A length above the 12 samples pads with zeros, as NumPy does.
  compare(x.fft(30), "np.fft.fft(x, 30)");
  compare(x.fft(5), "np.fft.fft(x, 5)");  // numpy truncates as well
  // 17 is prime, so this length cannot be split into shorter transforms of equal size.
  compare(z.fft(17), "np.fft.fft(z, 17)");
  // NumPy's inverse divides by the length, here 12, so ifft has to include that factor.
  compare(z.ifft(), "np.fft.ifft(z)");
}
