// Tabulated distributions, inverse-transform sampling and the uniform and
// quasi-random matrix generators.
%{
#include "vireloc/bunch/sampling.hh"
%}

%include "vireloc/bunch/sampling.hh"

// The inverse-transform sampler returns a valarray in C++; Python gets the
// samples as a one-dimensional NumPy array.
%rename(randPDF) vireloc_randPDF;
%inline %{
std::vector<double> vireloc_randPDF(const MatrixNd &table, const MatrixNd &U, size_t column, bool wrap)
{
  const std::valarray<double> s = randPDF(table, U, column, wrap);
  return std::vector<double>(std::begin(s), std::end(s));
}
%}

// Twiss records; the bunch constructors that take them are wrapped with
// their bunches, and the quasi-random form is Bunch6d.QR as well.
%{
#include "vireloc/bunch/Bunch6d_twiss.hh"
#include "vireloc/bunch/Bunch6dT_twiss.hh"
%}
%include "vireloc/bunch/Bunch6d_twiss.hh"
%include "vireloc/bunch/Bunch6dT_twiss.hh"

%pythoncode %{
Bunch6d.QR = staticmethod(_Vireloc.Bunch6d_QR)
%}
