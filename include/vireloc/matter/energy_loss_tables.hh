// The numbers behind the Landau and Vavilov functions, written by
// scripts/energy_loss_tables.py into src/matter/energy_loss_tables.cc from
// the integral forms of the two distributions (see the script).
#ifndef VIRELOC_MATTER_ENERGY_LOSS_TABLES_HH
#define VIRELOC_MATTER_ENERGY_LOSS_TABLES_HH

namespace energy_loss_tables {

// sum c_k T_k(t) with t = (2 x - lo - hi) / (hi - lo) on [lo, hi].
struct ChebyshevPiece {
  double lo, hi;
  int degree;
  double c[24];
};

// Landau inverse distribution function Phi^-1(k / 1000), k = 6 .. 982.
extern const double landau_quantiles[977];
// The coarse sampler's tables.
extern const double landau_coarse_A[100];
extern const double landau_coarse_B[100];

// Series of the Landau density and distribution function on their eight
// intervals, in the order of the evaluation (what each one stands for is in
// the functions that use them).
extern const ChebyshevPiece landau_pdf_pieces[8];
extern const ChebyshevPiece landau_cdf_pieces[8];

// One tabulated row of the Vavilov sampler: for each node (ln kappa, beta^2)
// the density times (lambda_b - lambda_a) at lambda_a + j (lambda_b - lambda_a)
// / n, j = 0 .. n (j = 0 held at 0), the node's own lambda_b.
struct VavilovRow {
  double kappa_from, kappa_to;
  int n;
  double lambda_a;
  int first_node;  // index of its first ln kappa node in the common grid
  int nodes;       // ln kappa nodes held
  const double *density;  // [nodes][beta2 nodes][n + 1]
};
extern const VavilovRow vavilov_rows[4];

extern const double vavilov_ln_kappa0;  // ln kappa of node 0
extern const double vavilov_ln_kappa_step;
extern const int vavilov_ln_kappa_nodes;
extern const double vavilov_beta2_step;  // nodes from beta^2 = 0
extern const int vavilov_beta2_nodes;
// lambda_b where the Vavilov distribution function reaches 1 - 1e-4, at
// [ln kappa node][beta^2 node].
extern const double vavilov_lambda_b[];

// The upper tail beyond lambda_b (scripts/energy_loss_tables.py --tails into
// src/matter/vavilov_tail_tables.cc): the last vavilov_tail_mass of the law
// as its quantiles at the fractions v_k = k / vavilov_tail_points of that
// mass, k < vavilov_tail_points, and at v = vavilov_tail_last_fraction, at
// [ln kappa node][beta^2 node][k].
extern const double vavilov_tail_mass;
extern const int vavilov_tail_points;
extern const double vavilov_tail_last_fraction;
extern const double vavilov_tail[];

}  // namespace energy_loss_tables

#endif
