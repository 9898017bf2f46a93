// The distributions of ionisation energy-loss fluctuations in thin layers, in
// the dimensionless Landau variable lambda (the loss less its most probable
// part, in units of the Landau width xi) and the Vavilov parameter kappa (xi
// over the largest energy transfer in one collision). The Landau functions
// use the standard law (location 0, scale 1): density peak near -0.2228,
// median 1.35578. The samplers take a uniform number u in [0, 1) from the
// caller; every function is pure and may run on any thread.
#ifndef VIRELOC_MATTER_ENERGY_LOSS_DISTRIBUTIONS_HH
#define VIRELOC_MATTER_ENERGY_LOSS_DISTRIBUTIONS_HH

// The mean of lambda that centres the Landau straggling: -beta^2 - ln kappa - 0.2.
double lambda_mean(double beta2, double kappa);
// The largest lambda accepted for a Landau sample of mean lambda_mean.
double fland(double lambda_mean);
// A Landau variate: the inverse distribution function, tabulated in steps of
// 1/1000 with rational tails below u = 0.007 and above 0.981. NaN gives NaN.
double landaur(double u);
// A Landau variate from coarse tables (about 1e-4 accurate near the peak).
double landau(double u);
// The Landau density and distribution function, relative error below 1e-8.
double landau_pdf(double x);
double landau_cdf(double x);
// A Vavilov variate lambda for 0.01 <= kappa <= 12 (0 outside; NaN for a NaN
// input): the density integrated by the trapezoid rule over a fixed grid
// until it reaches u. kappa >= 0.29: Edgeworth series; below, the Vavilov
// density tabulated in ln kappa and beta^2 (beta^2 taken into [0, 1]) in
// four rows, each on its own grid up to where the law reaches 1 - 1e-4.
double vavilov(double kappa, double beta2, double u);
// The mean and variance of what vavilov(kappa, beta2, u) draws in its
// Edgeworth regime (0.29 <= kappa <= 12) for u uniform on [0, 1], exactly.
void edgeworth_vavilov_moments(double kappa, double beta2, double &mean, double &variance);

#endif
