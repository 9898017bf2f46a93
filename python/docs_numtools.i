// help() texts of the numerical toolkit: mesh fields and their potentials,
// the integrator settings, the exact static-field pushers and the truncated
// power series.

// ---- fields on 3-d meshes (lengths in the caller's unit) ----
%define VIRELOC_DOC_MESH_GEOMETRY(CLASS)
%feature("docstring") CLASS::get_x0 "x of the first mesh node (caller's length unit, e.g. mm).";
%feature("docstring") CLASS::get_y0 "y of the first mesh node (caller's length unit, e.g. mm).";
%feature("docstring") CLASS::get_hx "Mesh spacing in x (caller's length unit).";
%feature("docstring") CLASS::get_hy "Mesh spacing in y (caller's length unit).";
%feature("docstring") CLASS::get_hz "Mesh spacing in z (caller's length unit; the first z plane is at z = 0).";
%feature("docstring") CLASS::clone "A new copy of the field.";
%enddef
VIRELOC_DOC_MESH_GEOMETRY(ScalarField)
VIRELOC_DOC_MESH_GEOMETRY(VectorField)
VIRELOC_DOC_MESH_GEOMETRY(VectorField_divFree)
%feature("docstring") VectorField_curlFree::clone "A new copy of the field.";

%feature("docstring") ScalarField "Scalar function tabulated on a regular 3-d mesh, node (i, j, k) at (x0 + i hx, y0 + j hy, k hz), interpolated by tricubic B-splines; 0 outside.";
%feature("docstring") ScalarField::ScalarField "ScalarField() | (mesh, x0, y0, hx, hy, hz): a 3-d NumPy array of values with the first node's x0, y0 and the spacings (one length unit).";
%feature("docstring") ScalarField::operator() "field(x, y, z) -> float: the interpolated value at a point (length unit of the mesh).";
%feature("docstring") ScalarField::grad "grad(x, y, z) -> array of 3: the gradient (value units per length unit) at a point.";
%feature("docstring") ScalarField::get_mesh "The tabulated values as a 3-d array, element [i, j, k] at node (i, j, k).";

%feature("docstring") VectorField "Vector function tabulated as three component meshes on one regular 3-d geometry, interpolated by tricubic B-splines; zeros outside.";
%feature("docstring") VectorField::VectorField "VectorField() | (Vx, Vy, Vz, x0, y0, hx, hy, hz): three 3-d arrays of components with the first node's x0, y0 and the spacings (one length unit).";
%feature("docstring") VectorField::operator() "field(x, y, z) -> array of 3: the interpolated vector at a point.";
%feature("docstring") VectorField::jacobian "jacobian(x, y, z) -> 3 x 3 array [r, c] = dV_r / dx_c (per length unit).";
%feature("docstring") VectorField::curl "curl(x, y, z) -> array of 3: the curl (per length unit) at a point.";
%feature("docstring") VectorField::anti_curl "anti_curl() -> VectorField A with curl A = V for a divergence-free V (radial gauge about the first node).";
%feature("docstring") VectorField::anti_grad "anti_grad() -> ScalarField phi with grad phi = V for a curl-free V (phi = 0 at the first node).";
%feature("docstring") VectorField::get_Vx "The x components as a 3-d array.";
%feature("docstring") VectorField::get_Vy "The y components as a 3-d array.";
%feature("docstring") VectorField::get_Vz "The z components as a 3-d array.";

%feature("docstring") VectorField_curlFree "Curl-free vector field F = -grad phi, kept as the scalar potential phi of the given components on a 3-d mesh.";
%feature("docstring") VectorField_curlFree::VectorField_curlFree "VectorField_curlFree(Vx, Vy, Vz, x0, y0, hx, hy, hz): the curl-free field built from three 3-d component arrays (one length unit).";
%feature("docstring") VectorField_curlFree::set_Vx_Vy_Vz "set_Vx_Vy_Vz(Vx, Vy, Vz): replaces the potential by that of the given components, on the geometry already held.";
%feature("docstring") VectorField_curlFree::operator() "field(x, y, z) -> array of 3: F = -grad phi at a point.";
%feature("docstring") VectorField_curlFree::jacobian "jacobian(x, y, z) -> symmetric 3 x 3 array [r, c] = dF_r / dx_c (per length unit).";

%feature("docstring") VectorField_divFree "Divergence-free vector field F = curl A, kept as a vector potential A on three 3-d meshes.";
%feature("docstring") VectorField_divFree::VectorField_divFree "VectorField_divFree(Vx, Vy, Vz, x0, y0, hx, hy, hz): the divergence-free field built from three 3-d component arrays (one length unit).";
%feature("docstring") VectorField_divFree::set_Vx_Vy_Vz "set_Vx_Vy_Vz(Vx, Vy, Vz): replaces the potential by that of the given components, on the geometry already held.";
%feature("docstring") VectorField_divFree::operator() "field(x, y, z) -> array of 3: F = curl A at a point.";
%feature("docstring") VectorField_divFree::jacobian "jacobian(x, y, z) -> 3 x 3 array [r, c] = dF_r / dx_c (per length unit); its trace cancels.";
%feature("docstring") VectorField_divFree::get_Ax "The x components of the vector potential as a 3-d array.";
%feature("docstring") VectorField_divFree::get_Ay "The y components of the vector potential as a 3-d array.";
%feature("docstring") VectorField_divFree::get_Az "The z components of the vector potential as a 3-d array.";

// ---- integrator settings ----
%feature("docstring") Parallel_ODE_Solver "Integrator choice and tolerances of the field-integrating elements and the time-based volume.";
%feature("docstring") Parallel_ODE_Solver::Parallel_ODE_Solver "Parallel_ODE_Solver(): the default algorithm and tolerances.";
%feature("docstring") Parallel_ODE_Solver::set_odeint_algorithm "set_odeint_algorithm(name) -> bool: selects the integrator by name (see get_odeint_algorithm_names); an unknown name is reported and changes nothing.";
%feature("docstring") Parallel_ODE_Solver::get_odeint_algorithm "Name of the selected integrator (str).";
%feature("docstring") Parallel_ODE_Solver::get_odeint_algorithm_names "The integrator names accepted by set_odeint_algorithm (tuple of str).";
%feature("docstring") Parallel_ODE_Solver::set_odeint_epsabs "set_odeint_epsabs(epsabs): absolute tolerance of the adaptive integrators (units of the state: mm, MeV/c). Neither tolerance may be negative or non-finite, nor may both be 0: such a value is reported and changes nothing. An adaptive integration takes at most 1,000,000 steps within one integration step of an element, none shorter than 2^-48 of its length; a particle that reaches a bound stops there and the tracking reports an integration failure; the particles not yet through that step of the element then stay where the step began, and the run is interrupted.";
%feature("docstring") Parallel_ODE_Solver::set_odeint_epsrel "set_odeint_epsrel(epsrel): relative tolerance of the adaptive integrators (dimensionless); refused as set_odeint_epsabs says.";
%feature("docstring") Parallel_ODE_Solver::get_odeint_epsabs "Absolute tolerance of the adaptive integrators (units of the state: mm, MeV/c).";
%feature("docstring") Parallel_ODE_Solver::get_odeint_epsrel "Relative tolerance of the adaptive integrators (dimensionless).";

// ---- exact pushers through uniform static fields (E in V/m, B in T) ----
%feature("docstring") push_in_static_field_t "push_in_static_field_t(particle, E, B, dt): advances a ParticleT in place over dt (mm/c) through uniform fields E (V/m) and B (T). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_Bfield_t "push_in_Bfield_t(particle, B, dt): advances a ParticleT in place over dt (mm/c) through a uniform magnetic field B (T). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_Efield_t "push_in_Efield_t(particle, E, dt): advances a ParticleT in place over dt (mm/c) through a uniform electric field E (V/m). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_static_field "push_in_static_field(particle, E, B, ds): advances a Particle in place over ds (mm along z) through uniform fields E (V/m) and B (T). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_Bfield "push_in_Bfield(particle, B, ds): advances a Particle in place over ds (mm along z) through a uniform magnetic field B (T). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_Efield "push_in_Efield(particle, E, ds): advances a Particle in place over ds (mm along z) through a uniform electric field E (V/m). The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") push_in_EBfield "push_in_EBfield(particle, E, B, ds): advances a Particle in place over ds (mm along z) through uniform E (V/m) and B (T) both non-zero. The orbit is exact; the spin turns about its Thomas-BMT vector taken at the initial velocity for the whole step, which is exact only for a magnetic field parallel or perpendicular to the velocity (and no electric field): for an oblique field or with E, split the step (over 300 mm/c an oblique field can leave the spin 1e-3 off).";
%feature("docstring") field_tensor_matrix "field_tensor(Q_over_mass, E, B) -> 4 x 4 array G with dp/dtau = G p on the four-momentum (E, Px, Py, Pz); Q/mass in e per MeV/c^2, E in V/m, B in T.";
%feature("docstring") field_tensor_exponential_matrix "field_tensor_exponential(G, p0, tau) -> 2 x 4 array: exp(tau G) p0 and its integral over [0, tau] (tau: proper time in the unit of G).";

// ---- truncated power series ----
%feature("docstring") TPSA "Truncated power series in V variables up to order O (class TPSA<V>_<O>): a value with its partial derivatives.";
%feature("docstring") TPSA::TPSA "TPSA() | (value) | (value, var) | (value, exponents) | (other): zero, a constant, the independent variable number var (int) expanded at value, value plus the monomial of an exponent tuple, or a copy.";
%feature("docstring") TPSA::get0 "The constant term: the value at the expansion point.";
%feature("docstring") TPSA::get1 "First partial derivatives at the expansion point (array of V).";
%feature("docstring") TPSA::get2 "Second partial derivatives at the expansion point (V x V array, the Hessian).";
%feature("docstring") TPSA::coefficients "All M coefficients in the order of the monomial table E (array).";
%feature("docstring") TPSA::reciprocal "The series of 1 / self (inf or NaN for a zero constant term).";
%feature("docstring") TPSA::print "The constant term and every other non-zero coefficient with its exponents, as str.";
%feature("docstring") TPSA::print_R "The product table R as str.";
%feature("docstring") TPSA::da "da(key) -> series: the independent variable number key (int) expanded at 0, or the monomial of exponent tuple key, with coefficient 1.";
%feature("docstring") TPSA::from_coefficients "from_coefficients(c) -> series with the M coefficients c in E order.";
%feature("docstring") TPSA::compute_M "The number M of coefficients: the monomials of degree <= O in V variables.";
%feature("docstring") TPSA::E "The monomial table: M rows of V exponents (array of int).";
%feature("docstring") TPSA::R "The product table: rows (k, i, j) with E[i] + E[j] = E[k] (array of int).";
%feature("docstring") TPSA::__getitem__ "series[key] -> float: the coefficient of index key (int) or exponent tuple key.";
%feature("docstring") TPSA::__setitem__ "series[key] = value: sets the coefficient of index key (int) or exponent tuple key.";
%feature("docstring") TPSA::__len__ "len(series): the number M of coefficients.";
%feature("docstring") polyval "polyval(p, x) -> series: the polynomial with coefficients p (constant first) evaluated at the series x.";
