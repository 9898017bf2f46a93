// The NumPy conversion families, driven through an embedded interpreter.
#include "embedded_python.hh"

#include <string>

#include "numpy_support.hh"

TEST(NumpyConversion, StaticVectorShapesAndErrors)
{
  struct Case {
    const char *expr, *expected;
  };
  // Three elements in a row, a column or a flat array pass, and so does a scalar. A NumPy array of
  // the wrong size is a ValueError; an object that is neither an array nor a real number, even a
  // list of three, is a TypeError.
  for (const Case &c : {Case{"np.array([1, 2, 3])", "ok"}, Case{"np.zeros((3, 1))", "ok"}, Case{"np.zeros((1, 3))", "ok"}, Case{"2.5", "ok"},
                        Case{"np.zeros(4)", "ValueError: expected a vector with 3 elements"},
                        Case{"np.zeros((3, 3))", "ValueError: expected a vector with 3 elements"},
                        Case{"[1, 2, 3]", "TypeError: expected a vector array or a real scalar"},
                        Case{"'x'", "TypeError: expected a vector array or a real scalar"}}) {
    StaticVector<3> v;
    EXPECT_EQ(convert_error(c.expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_static_vector<3>(o, v); }), c.expected) << c.expr;
  }
  StaticVector<3> v;
  PyObject *o = eval("np.array([[1.0, 2.0, 3.0]])");
  ASSERT_EQ(vireloc_numpy::numpy_to_static_vector<3>(o, v), 0);
  EXPECT_EQ(v, StaticVector<3>(1.0, 2.0, 3.0));
  Py_DECREF(o);
  // Too deep: NumPy's own error.
  EXPECT_EQ(convert_error("np.zeros((3, 1, 1))", [&](PyObject *o) { return vireloc_numpy::numpy_to_static_vector<3>(o, v); }).rfind("ValueError", 0), 0u);
  StaticVector<4> w;
  EXPECT_EQ(convert_error("np.zeros(3)", [&](PyObject *o) { return vireloc_numpy::numpy_to_static_vector<4>(o, w); }),
            "ValueError: expected a vector with 4 elements");
}

TEST(NumpyConversion, VectorFamilies)
{
  struct Case {
    const char *expr, *expected;
    // -1 marks a refused input, whose size is not looked at.
    long size;
  };
  // The shape decides, not the number of elements: (0, 1) and (0, 5) are both empty, but only the
  // first has a single column.
  for (const Case &c : {Case{"np.zeros((1, 1))", "ok", 1}, Case{"np.zeros(0)", "ok", 0}, Case{"np.zeros((0, 1))", "ok", 0},
                        Case{"2.5", "ok", 1}, Case{"np.zeros((2, 2))", "ValueError: expected a vector array", -1},
                        Case{"np.zeros((0, 5))", "ValueError: expected a vector array", -1}}) {
    VectorNd v;
    EXPECT_EQ(convert_error(c.expr, [&](PyObject *o) { return vireloc_numpy::numpy_to_vector(o, v); }), c.expected) << c.expr;
    if (c.size >= 0) {
      EXPECT_EQ(v.size(), c.size) << c.expr;
    }
  }
  std::vector<double> d;
  // Unlike the VectorNd family, this one takes a true matrix and reads it row by row.
  EXPECT_EQ(convert_error("np.arange(6.0).reshape(2, 3)", [&](PyObject *o) { return vireloc_numpy::numpy_to_double_vector(o, d); }), "ok");
  EXPECT_EQ(d, (std::vector<double>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(convert_error("'x'", [&](PyObject *o) { return vireloc_numpy::numpy_to_double_vector(o, d); }),
            "TypeError: expected a vector array or a real scalar");
  std::vector<std::complex<double>> z;
  EXPECT_EQ(convert_error("1+2j", [&](PyObject *o) { return vireloc_numpy::numpy_to_complex_vector(o, z); }), "ok");
  EXPECT_EQ(z, (std::vector<std::complex<double>>{{1, 2}}));
  // z still holds the element from the call before; the exact comparison below shows that a
  // conversion replaces the contents instead of appending.
  EXPECT_EQ(convert_error("np.array([1.5, 2.5])", [&](PyObject *o) { return vireloc_numpy::numpy_to_complex_vector(o, z); }), "ok");
  EXPECT_EQ(z, (std::vector<std::complex<double>>{{1.5, 0}, {2.5, 0}}));
  // Complex data into a real family: NumPy refuses the cast.
  EXPECT_EQ(convert_error("np.zeros(2, dtype=complex)", [&](PyObject *o) { return vireloc_numpy::numpy_to_double_vector(o, d); }).rfind("TypeError", 0), 0u);
}

TEST(NumpyConversion, MatrixInputReadsEveryLayout)
{
  struct Case {
    const char *expr;
    long rows, cols;
  };
  // A flat array becomes one row and a scalar a 1 by 1 matrix. The Fortran-ordered array, the
  // slice with a column step of 2 and the integer array are inputs whose memory is not one
  // row-major block of doubles.
  for (const Case &c : {Case{"np.arange(6.0)", 1, 6}, Case{"np.zeros((0, 6))", 0, 6}, Case{"3", 1, 1},
                        Case{"np.asfortranarray(np.arange(12.0).reshape(3, 4))", 3, 4},
                        Case{"np.arange(24.0).reshape(3, 8)[:, ::2]", 3, 4}, Case{"np.arange(12).reshape(4, 3)", 4, 3}}) {
    MatrixNd M;
    PyObject *o = eval(c.expr);
    ASSERT_EQ(vireloc_numpy::numpy_to_matrix(o, M), 0) << c.expr;
    EXPECT_EQ(M.rows(), c.rows);
    EXPECT_EQ(M.cols(), c.cols);
    // Round trip against NumPy's own view of the same values.
    PyObject *back = vireloc_numpy::matrix_to_numpy(M);
    // The dictionary takes its own reference, so back and o are still released below.
    PyDict_SetItemString(Interpreter::main_dict, "back", back);
    PyDict_SetItemString(Interpreter::main_dict, "orig", o);
    // Applies NumPy's own rule to the original, for example (6,) to (1, 6). array_equal compares
    // the shape as well as the values, so the empty (0, 6) case is a real check too.
    PyObject *same = eval("np.array_equal(back, np.atleast_2d(np.asarray(orig, float)))");
    EXPECT_EQ(same, Py_True) << c.expr;
    Py_XDECREF(same);
    Py_DECREF(back);
    Py_DECREF(o);
  }
  MatrixNd M;
  EXPECT_EQ(convert_error("[1, 2]", [&](PyObject *o) { return vireloc_numpy::numpy_to_matrix(o, M); }).rfind("TypeError", 0), 0u);
}

TEST(NumpyConversion, OutputShapes)
{
  struct Case {
    PyObject *result;
    const char *shape;
  };
  std::vector<MatrixNd> none, one(1, MatrixNd(2, 3, 1.0)), three(3, MatrixNd(2, 3, 1.0));
  // The conversions have all run before the first check, and each case owns a new reference.
  // Vectors come out as columns unless the flag asks for a flat array. A list of matrices gets a
  // leading axis, which a single matrix drops: three give (3, 2, 3), one gives (2, 3).
  for (const Case &c : {Case{vireloc_numpy::static_vector_to_numpy(StaticVector<3>(1.0)), "(3, 1)"},
                        Case{vireloc_numpy::static_vector_to_numpy(StaticVector<4>(1.0)), "(4, 1)"},
                        Case{vireloc_numpy::static_vector_to_numpy(StaticVector<3>(1.0), true), "(3,)"},
                        Case{vireloc_numpy::vector_to_numpy(VectorNd()), "(0, 1)"},
                        Case{vireloc_numpy::double_vector_to_numpy({1, 2}), "(2, 1)"},
                        Case{vireloc_numpy::matrix_to_numpy(MatrixNd(0, 3)), "(0, 3)"},
                        Case{vireloc_numpy::matrices_to_numpy(none), "(0, 0, 0)"},
                        Case{vireloc_numpy::matrices_to_numpy(one), "(2, 3)"},
                        Case{vireloc_numpy::matrices_to_numpy(three), "(3, 2, 3)"}}) {
    ASSERT_NE(c.result, nullptr);
    EXPECT_EQ(shape_of(c.result), c.shape);
    Py_DECREF(c.result);
  }
}

TEST(NumpyConversion, ParallelCopyCoversEveryRowForAnyThreadCount)
{
  const size_t saved = VRL::number_of_threads;
  // No thread, one, a count that does not divide the 5 rows, and far more threads than rows.
  for (size_t threads : {size_t(0), size_t(1), size_t(3), size_t(1000)}) {
    // The setting is shared by the whole program, so the old value is put back after the loop for
    // later tests.
    VRL::number_of_threads = threads;
    PyObject *o = eval("np.arange(5 * 7, dtype=float).reshape(5, 7)");
    MatrixNd M;
    ASSERT_EQ(vireloc_numpy::numpy_to_matrix(o, M), 0);
    // Row i, column j was filled with i * 7 + j, e.g. 17 at (2, 3), so a skipped or misplaced row
    // shows.
    for (long i = 0; i < 5; ++i)
      for (long j = 0; j < 7; ++j)
        EXPECT_EQ(M(i, j), double(i * 7 + j));
    Py_DECREF(o);
  }
  VRL::number_of_threads = saved;
}
