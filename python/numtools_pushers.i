// Exact pushers of one particle through uniform static fields. E and B are
// three-element arrays (V/m, T); the particle proxy is changed in place.
//
// field_tensor and field_tensor_exponential exchange the 4 x 4 generator as a
// NumPy array; the exponential returns two rows, exp(tau G) p0 and its
// integral over [0, tau].
%{
#include "vireloc/numtools/push_in_static_field.hh"
%}

%include "vireloc/numtools/push_in_static_field.hh"

%rename(field_tensor) field_tensor_matrix;
%rename(field_tensor_exponential) field_tensor_exponential_matrix;

%inline %{
MatrixNd field_tensor_matrix(double Q_over_mass, StaticVector<3> const &E, StaticVector<3> const &B)
{
  const FieldTensor G = field_tensor(Q_over_mass, E, B);
  MatrixNd M(4, 4);
  for (size_t i = 0; i < 16; ++i)
    M.data()[i] = G[i];
  return M;
}

MatrixNd field_tensor_exponential_matrix(MatrixNd const &G, StaticVector<4> const &p0, double tau)
{
  if (G.size1() != 4 || G.size2() != 4) {
    VRL::error() << "field_tensor_exponential() needs a 4 x 4 generator\n";
    return MatrixNd();
  }
  FieldTensor g;
  for (size_t i = 0; i < 16; ++i)
    g[i] = G.data()[i];
  const FieldTensorExponential x = field_tensor_exponential(g, p0, tau);
  MatrixNd M(2, 4);
  for (size_t i = 0; i < 4; ++i) {
    M(Eigen::Index(0), Eigen::Index(i)) = x.p[i];
    M(Eigen::Index(1), Eigen::Index(i)) = x.integral[i];
  }
  return M;
}
%}
