// help() texts of the module, its settings and constants, the random
// engine, the geometry records and the relativity functions.

%pythoncode %{
__doc__ = """Vireloc: tracking of charged-particle beams through beam lines, with collective effects.

Units: positions mm (bunch positions S and element lengths m), slopes mrad,
times mm/c, momenta MeV/c, masses MeV/c^2, energies MeV, charges e, electric
fields V/m, magnetic fields T, gradients T/m, forces MeV/m.

Messages: error and warning lines go to sys.stderr, info lines and the
progress bar to sys.stdout (the objects there when a line is written).

Module variables (cvar and module attributes):
  version                 the library version (str)
  number_of_threads       threads of the parallel loops (cvar, read-write)
  max_number_of_threads   the host's processor count at load time
  SC_engine               the global space-charge engine (cvar, read-write; None: none),
                          read back as its own class (SpaceCharge_PIC_FreeSpace, ...)
  clight                  speed of light (m/s)
  electronmass, protonmass, muonmass   rest masses (MeV/c^2)
  muonlifetime            muon proper lifetime (mm/c)
  s, ms, us, ns, ps, fs   time units expressed in mm/c
  C, mC, uC, nC, pC       charge units expressed in elementary charges e
  electron_anomalous_magnetic_moment, proton_anomalous_magnetic_moment,
  muon_anomalous_magnetic_moment       anomalous magnetic moments (g - 2) / 2
"""
%}

// ---- random engine ----
%feature("docstring") VRL::rng_set "rng_set(name): selects the global random engine by name ('mt19937', 'ranlux24_base', 'ranlux48_base', 'ranlux24', 'ranlux48', 'knuth_b'), freshly seeded.";
%feature("docstring") VRL::rng_set_seed "rng_set_seed(seed): seeds the current global random engine (unsigned int).";
%feature("docstring") VRL::rng_get "rng_get() -> str: the name of the current global random engine ('unknown' when none of the six).";
%feature("docstring") VRL::rng_get_value "rng_get_value() -> int: one raw output of the global random engine (advances it by one draw).";
%feature("docstring") VRL::rng_uniform "rng_uniform(a, b) -> float: a uniform number in [a, b) from the global engine (unit of a and b).";
%feature("docstring") VRL::rng_gaussian "rng_gaussian(sigma[, cut]) -> float: a normal number of rms sigma (unit of sigma), truncated at |g| <= cut sigma when cut > 0.";
%feature("docstring") VRL::rng_exponential "rng_exponential(mean) -> float: an exponential random number of the given mean (unit of mean).";
%feature("docstring") VRL::rng_truncated_gaussian_by_rejection "rng_truncated_gaussian_by_rejection(cut) -> float: a unit normal number truncated at |g| <= cut (sigma units).";

// ---- relativity ----
%feature("docstring") VRL::relativistic_velocity_addition "relativistic_velocity_addition(u, v) -> array of 3: the laboratory velocity of a body moving with v in a frame moving with u (units of c).";
%feature("docstring") VRL::lorentz_boost "lorentz_boost(beta, X) -> four-vector: the event X = (t, x, y, z) (one length unit, e.g. mm/c and mm) seen from the frame moving with beta (units of c).";
%feature("docstring") VRL::lorentz_boost_matrix "lorentz_boost_matrix(beta) -> 4 x 4 array: the matrix of lorentz_boost(beta, .) acting on (t, x, y, z); beta in units of c.";

// ---- geometry ----
%feature("docstring") Vector3d "Three numbers x, y, z: the origin of a Frame (mm).";
%feature("docstring") Vector3d::Vector3d "Vector3d() | (x, y, z): a point, in mm for a frame origin.";
%feature("docstring") Vector3d::x "Component x (mm for a frame origin).";
%feature("docstring") Vector3d::y "Component y (mm for a frame origin).";
%feature("docstring") Vector3d::z "Component z (mm for a frame origin).";
%feature("docstring") FourVector "Four numbers (t, x, y, z) in one length unit (t in mm/c with positions in mm).";
%feature("docstring") FourVector::FourVector "FourVector() | (t, x, y, z): time (mm/c) and position (mm), or any four-vector in one unit.";
%feature("docstring") FourVector::t "Time component t (mm/c with positions in mm).";
%feature("docstring") FourVector::x "Component x (mm).";
%feature("docstring") FourVector::y "Component y (mm).";
%feature("docstring") FourVector::z "Component z (mm).";
%feature("docstring") Rotation "Unit quaternion (w, x, y, z), scalar part first: the orientation of a Frame.";
%feature("docstring") Rotation::Rotation "Rotation() | (w, x, y, z): the identity, or the quaternion w + x i + y j + z k (dimensionless, unit norm).";
%feature("docstring") Rotation::w "Scalar part w of the quaternion (cos of half the angle).";
%feature("docstring") Rotation::x "Vector part x of the quaternion (dimensionless).";
%feature("docstring") Rotation::y "Vector part y of the quaternion (dimensionless).";
%feature("docstring") Rotation::z "Vector part z of the quaternion (dimensionless).";
%feature("docstring") Frame "Coordinate system: an origin (mm) and an orientation (Rotation) in its parent system.";
%feature("docstring") Frame::Frame "Frame() | (origin[, rotation]) | (rotation) | (x, y, z, rotation) | (origin, a, b, c) | (x, y, z, a, b, c): origin in mm, Euler angles a (z), b (y), c (x) in rad.";
%feature("docstring") Frame::origin "Origin of the frame in its parent (Vector3d, mm).";
%feature("docstring") Frame::rotation "Orientation of the frame in its parent (Rotation).";
%feature("docstring") Frame::get_origin "Origin of the frame in its parent (Vector3d, mm).";
%feature("docstring") Frame::get_nx "Unit vector of the frame's x axis in the parent (array of 3).";
%feature("docstring") Frame::get_ny "Unit vector of the frame's y axis in the parent (array of 3).";
%feature("docstring") Frame::get_nz "Unit vector of the frame's z axis in the parent (array of 3).";
%feature("docstring") Frame::__imul__ "frame *= B: B, given in this frame, becomes B in this frame's parent; gives this frame.";
%feature("docstring") Frame::__itruediv__ "frame /= B: this frame seen from B (both given in one parent); gives this frame.";

// ---- moving frame of a bunch ----
%feature("docstring") ChangeCoordinates "Positions (mm) and velocities (units of c) of a bunch's particles in the frame moving with a velocity beta.";
%feature("docstring") ChangeCoordinates::ChangeCoordinates "ChangeCoordinates(): empty position and velocity arrays.";
%feature("docstring") ChangeCoordinates::change_reference_frame "change_reference_frame(bunch, beta[, selector]): fills the positions (mm) and velocities (units of c) of the selected particles of a Bunch6d or Bunch6dT in the frame moving with beta (units of c).";
%feature("docstring") ChangeCoordinates::get_positions "N x 3 array: the positions (mm) in the moving frame, one row per particle of the last bunch.";
%feature("docstring") ChangeCoordinates::get_velocities "N x 3 array: the velocities (units of c) in the moving frame, one row per particle of the last bunch.";

// ---- the space-charge engine base ----
%feature("docstring") SpaceCharge "Base of the space-charge engines (cvar.SC_engine holds one); not constructible.";
%feature("docstring") SpaceCharge::compute_force "compute_force(bunch) -> N x 3 array: the space-charge forces Fx, Fy, Fz (MeV/m) on the good particles of a Bunch6d or Bunch6dT.";
