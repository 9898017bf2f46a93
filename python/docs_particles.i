// help() texts of the particle records and the particle selector. Units are
// those of the records: positions mm, slopes mrad, times mm/c, momenta MeV/c,
// masses and energies MeV (MeV/c^2), charges e.

%define VIRELOC_DOC_PARTICLE_COMMON(CLASS)
%feature("docstring") CLASS::get_id "Identifier of the particle (int; 0 marks the reference particle).";
%feature("docstring") CLASS::set_id "set_id(i): sets the identifier (int; 0 marks the reference particle).";
%feature("docstring") CLASS::get_pdg_id "Particle Data Group code of the species (int; 0 when unset).";
%feature("docstring") CLASS::set_pdg_id "set_pdg_id(i): sets the Particle Data Group code of the species (int).";
%feature("docstring") CLASS::get_Pc "Momentum |P|c (MeV/c).";
%feature("docstring") CLASS::get_Pc_sqr "Square of the momentum (MeV/c)^2.";
%feature("docstring") CLASS::get_total_energy "Total energy E = hypot(mass, Pc) (MeV).";
%feature("docstring") CLASS::get_total_energy_sqr "Square of the total energy (MeV^2).";
%feature("docstring") CLASS::get_kinetic_energy "Kinetic energy E - mass (MeV).";
%feature("docstring") CLASS::get_delta "get_delta(P_ref): relative momentum deviation (P - P_ref) / P_ref, P_ref in MeV/c (dimensionless).";
%feature("docstring") CLASS::get_delta_plus_1 "get_delta_plus_1(P_ref): P / P_ref, P_ref in MeV/c (dimensionless).";
%feature("docstring") CLASS::get_beta "Speed v/c (dimensionless).";
%feature("docstring") CLASS::get_beta_sqr "Square of the speed (v/c)^2.";
%feature("docstring") CLASS::get_gamma "Lorentz factor E / mass (dimensionless).";
%feature("docstring") CLASS::get_gamma_sqr "Square of the Lorentz factor.";
%feature("docstring") CLASS::get_pt "get_pt(P_ref): energy deviation (E - E_ref) / P_ref in permille, P_ref in MeV/c.";
%feature("docstring") CLASS::get_xp_yp_zp "Direction of motion as slopes [xp, yp, 1000] (mrad).";
%feature("docstring") CLASS::get_Px_Py_Pz "Momentum vector [Px, Py, Pz] (MeV/c).";
%feature("docstring") CLASS::get_px_py_pz "get_px_py_pz(P_ref): momentum vector relative to P_ref (MeV/c), 1000 P / P_ref (permille).";
%feature("docstring") CLASS::get_Vx_Vy_Vz "Velocity vector [Vx, Vy, Vz] in units of c.";
%feature("docstring") CLASS::get_Sx_Sy_Sz "Spin vector [Sx, Sy, Sz] (unit length when set).";
%feature("docstring") CLASS::get_four_momentum "Four-momentum [E, Px, Py, Pz] (MeV, MeV/c).";
%feature("docstring") CLASS::get_four_velocity "Four-velocity [gamma, gamma Vx, gamma Vy, gamma Vz] (units of c).";
%feature("docstring") CLASS::mass "Rest mass (MeV/c^2).";
%feature("docstring") CLASS::Q "Charge per particle (e).";
%feature("docstring") CLASS::N "Number of real particles per macro-particle.";
%feature("docstring") CLASS::lifetime "Remaining proper lifetime (mm/c); +inf for a stable particle.";
%feature("docstring") CLASS::Sx "Spin component x (dimensionless).";
%feature("docstring") CLASS::Sy "Spin component y (dimensionless).";
%feature("docstring") CLASS::Sz "Spin component z (dimensionless).";
%feature("docstring") CLASS::anomalous_magnetic_moment "Anomalous magnetic moment a = (g - 2) / 2 (dimensionless); NaN leaves the spin untracked.";
%enddef

%feature("docstring") Particle "One macro-particle of an s-based bunch: x, y (mm), xp, yp (mrad), t (mm/c), Pc (MeV/c), mass (MeV/c^2), Q (e).";
%feature("docstring") Particle::Particle "Particle() | Particle(x, xp, y, yp, t, Pc): x, y in mm, xp, yp in mrad, t in mm/c, Pc in MeV/c.";
%feature("docstring") Particle::is_valid "True when the particle is good: not lost (S_lost NaN) and lifetime > 0.";
%feature("docstring") Particle::lost_at "lost_at(S): marks the particle lost at position S (m).";
%feature("docstring") Particle::x "Horizontal position x (mm).";
%feature("docstring") Particle::xp "Horizontal slope xp = 1000 Px / Pz (mrad).";
%feature("docstring") Particle::y "Vertical position y (mm).";
%feature("docstring") Particle::yp "Vertical slope yp = 1000 Py / Pz (mrad).";
%feature("docstring") Particle::t "Arrival time t (mm/c).";
%feature("docstring") Particle::Pc "Momentum Pc (MeV/c).";
%feature("docstring") Particle::S_lost "Position where the particle was lost (m); NaN while it is alive.";
VIRELOC_DOC_PARTICLE_COMMON(Particle)

%feature("docstring") ParticleT "One macro-particle of a time-based bunch: X, Y, Z (mm), Px, Py, Pz (MeV/c), t0, t1, t_lost (mm/c), mass (MeV/c^2), Q (e).";
%feature("docstring") ParticleT::ParticleT "ParticleT() | ParticleT(X, xp, Y, yp, Z, P): X, Y, Z in mm, slopes xp, yp in mrad, momentum P in MeV/c along (xp, yp, 1000).";
%feature("docstring") ParticleT::is_valid "True when the particle is good: not lost (t_lost NaN) and lifetime > 0.";
%feature("docstring") ParticleT::lost_at "lost_at(t): marks the particle lost at time t (mm/c).";
%feature("docstring") ParticleT::X "Position X (mm).";
%feature("docstring") ParticleT::Y "Position Y (mm).";
%feature("docstring") ParticleT::Z "Position Z (mm).";
%feature("docstring") ParticleT::Px "Momentum component Px (MeV/c).";
%feature("docstring") ParticleT::Py "Momentum component Py (MeV/c).";
%feature("docstring") ParticleT::Pz "Momentum component Pz (MeV/c).";
%feature("docstring") ParticleT::t0 "Time from which the particle takes part in the bunch (mm/c).";
%feature("docstring") ParticleT::t1 "Time until which the particle takes part in the bunch (mm/c).";
%feature("docstring") ParticleT::t_lost "Time at which the particle was lost (mm/c); NaN while it is alive.";
VIRELOC_DOC_PARTICLE_COMMON(ParticleT)

%feature("docstring") ParticleSelector "Selection of particles handed to statistics and collective effects; this base selects the good particles.";
%feature("docstring") ParticleSelector::ParticleSelector "ParticleSelector(): the selection of the good particles (not lost, lifetime > 0).";
%feature("docstring") ParticleSelector::operator() "selector(particle) -> bool: True when the Particle or ParticleT is selected.";
