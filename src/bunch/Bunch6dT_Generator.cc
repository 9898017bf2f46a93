// make_bunch: validation, random matrix, positions, measured widths, momenta
// and assembly, each step on the generator's own copy of the description.
#include "vireloc/bunch/Bunch6dT_Generator.hh"

#include <vector>

#include "vireloc/bunch/bunch_generator.hh"
#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/VRL.hh"

MatrixNd make_bunch(Bunch6dT_Generator G, size_t N)
{
  if (!check_generator_parameters(G, N))
    return MatrixNd();
  MatrixNd R(N, 10, 0.0);
  const MatrixNd U = G.noise_reduc ? qrand(N, 7, G.rand_generator) : randu(N, 7);
  make_spatial_distribution(G, R, U);
  // The momentum widths derived from emittances see the widths actually drawn.
  G.sig_x = column_std(R, 0);
  G.sig_y = column_std(R, 2);
  G.sig_z = column_std(R, 4);
  G.sig_t = column_std(R, 9) / VRL::ns;
  if (!check_momentum_parameters(G))
    return MatrixNd();
  std::vector<double> px(N, 0.0), py(N, 0.0), dpz(N, 0.0);
  if (!make_momentum_distribution(G, U, px, py, dpz) || !assemble_bunch(G, R, px, py, dpz))
    return MatrixNd();
  return R;
}
