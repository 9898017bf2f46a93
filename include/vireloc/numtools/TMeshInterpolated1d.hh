// Interpolation of a one-dimensional mesh by a per-axis rule of
// mesh_kernels (linear or cubic); the common body of TMesh1d_LINT and
// TMesh1d_CINT. Coordinates are fractional node indices u in [0, n - 1]
// (both ends inside); outside, or at a non-finite u, every result is zero.
// Derivatives are per node spacing: callers divide by h, h^2, h^3.
// Evaluation is const and allocation-free, so threads may share one mesh.
#ifndef VIRELOC_NUMTOOLS_TMESHINTERPOLATED1D_HH
#define VIRELOC_NUMTOOLS_TMESHINTERPOLATED1D_HH

#include "vireloc/numtools/TMesh1d.hh"

#ifndef SWIG
#include "vireloc/numtools/mesh_kernels.hh"

template <typename T, typename Alloc, typename Rule>
class TMeshInterpolated1d : public TMesh1d<T, Alloc> {
public:
  explicit TMeshInterpolated1d(size_t n = 4) : TMesh1d<T, Alloc>(n) {}
  TMeshInterpolated1d(const TMesh1d<T, Alloc> &mesh) : TMesh1d<T, Alloc>(mesh) {}

  T operator()(double u) const { return eval<0>(u); }
  T deriv(double u) const { return eval<1>(u); }
  T deriv2(double u) const { return eval<2>(u); }
  T deriv3(double u) const { return eval<3>(u); }

private:
  template <int order>
  T eval(double u) const
  {
    size_t i;
    double t;
    if (!mesh_kernels::locate(u, this->size(), i, t))
      return T();
    return mesh_kernels::apply<T>(Rule::template axis<order>(this->size(), u, i, t), this->data());
  }
};
#endif

#endif
