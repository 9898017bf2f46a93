// make_bunch: validation, random matrix, positions, measured widths, momenta
// and assembly, each step on the generator's own copy of the description.
#include "vireloc/bunch/Bunch6dT_Generator.hh"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/MessageSink.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Widths, cuts or shape exponents outside what the tables can describe (a
// zero exponent, say) give samples that are not numbers.
bool has_nan(const MatrixNd &R)
{
  const size_t chunks = VRL::effective_number_of_threads();
  std::vector<char> found(chunks, 0);
  const double *r = R.data();
  parallel_for(VRL::number_of_threads, size_t(0), size_t(R.size()), [&](size_t j, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (std::isnan(r[i])) {
        found[j] = 1;
        return;
      }
  });
  return std::find(found.begin(), found.end(), 1) != found.end();
}

// The N rows of the description, or the empty matrix after an error line.
MatrixNd generate(Bunch6dT_Generator G, size_t N)
{
  if (!check_generator_parameters(G, N))
    return MatrixNd();
  MatrixNd R(N, 10, 0.0);
  const MatrixNd U = G.noise_reduc ? qrand(N, 7, G.rand_generator) : randu(N, 7);
  // A quasi-random sequence that runs out (Sobol's does near 2^30 points)
  // has been reported and gives no points; the samplers read N rows of U.
  if (U.size1() != N)
    return MatrixNd();
  make_spatial_distribution(G, R, U);
  // The momentum widths derived from emittances see the widths actually drawn.
  const size_t positions[] = {0, 2, 4, 9};
  double rms[4];
  column_stds(R, positions, rms);
  G.sig_x = rms[0];
  G.sig_y = rms[1];
  G.sig_z = rms[2];
  G.sig_t = rms[3] / VRL::ns;
  if (!check_momentum_parameters(G))
    return MatrixNd();
  std::vector<double> px(N, 0.0), py(N, 0.0), dpz(N, 0.0);
  if (!make_momentum_distribution(G, U, px, py, dpz) || !assemble_bunch(G, R, px, py, dpz))
    return MatrixNd();
  if (has_nan(R)) {
    VRL::error() << "the description gives coordinates that are not numbers, please check its widths, cuts and shape exponents\n";
    return MatrixNd();
  }
  return R;
}

// The error lines written since the mark, without their "error: " prefix.
std::string reasons_since(unsigned long long mark)
{
  static const std::string prefix = "error: ";
  const std::string lines = VRL::log_lines_since(mark);
  std::string text;
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    end = end == std::string::npos ? lines.size() : end + 1;
    if (lines.compare(at, prefix.size(), prefix) == 0)
      text.append(lines, at + prefix.size(), end - at - prefix.size());
    at = end;
  }
  return text;
}

}  // namespace

MatrixNd make_bunch(Bunch6dT_Generator G, size_t N)
{
  const unsigned long long mark = VRL::log_mark();
  MatrixNd R = generate(std::move(G), N);
  if (R.size1() == 0) {
    const std::string why = reasons_since(mark);
    throw RefusedInput("the bunch description cannot be sampled: " + (why.empty() ? std::string("it gives no particle\n") : why));
  }
  return R;
}
