// help() texts of the space-charge engines and of the frozen space-charge
// fields. Forces in MeV/m; boundary sizes and mirror positions given in m;
// field-query points in mm.

// The settings every particle-in-cell engine shares (all three kernels).
%feature("docstring") SpaceCharge_PIC< GreensFunction::IntegratedCoulomb > "Particle-in-cell space charge in free space: the bunch's charge and current
on an Nx x Ny x Nz mesh in its rest frame, potentials by FFT convolution,
force rows in MeV/m. The mesh box spans the particles, at least 0.001 mm on
every axis (an axis on which all particles share one coordinate is centred
on them), and the potentials are kept one node beyond it, so that no
particle is pushed by its own charge. A box stretched by a
few particles to more than 100 times the bunch's rms size along an axis is
reported as a warning naming the axis. A particle with a non-finite
coordinate, momentum, charge Q or count N raises RuntimeError.";
%feature("docstring") SpaceCharge_PIC< GreensFunction::IntegratedCoulomb_LongCylinder > "Particle-in-cell space charge inside a long round pipe about each source
(the kernel of SpaceCharge_PIC_LongCylinder); force rows in MeV/m. The pipe
is centred on each source, not placed in the laboratory: a beam off its axis
feels no image dipole. Against a Bessel-series solution for a round Gaussian bunch at rest, of rms
size sigma in all three directions and cut at the pipe (64^3 nodes, 1e5
particles), the radial force is 0.72 of the true value at R = 3 sigma (0.39
beyond 0.6 R), 0.987 at R = 5 sigma and 0.992 at R = 10 sigma, where the
mesh's own error is about 1 %.";
%feature("docstring") SpaceCharge_PIC< GreensFunction::IntegratedCoulomb_HorizontalPlates > "Particle-in-cell space charge between two horizontal plates about each
source (the kernel of SpaceCharge_PIC_HorizontalPlates); force rows in MeV/m.";
%feature("docstring") SpaceCharge_PIC::SpaceCharge_PIC "(Nx, Ny, Nz) or (other): mesh nodes per axis (0: 16), or a copy of another
engine of the same class.";
%feature("docstring") SpaceCharge_PIC::__assign__ "Takes the other engine's sizes and settings (new meshes and plans); returns
this engine.";
%feature("docstring") SpaceCharge_PIC::set_smooth "Sets the width of the Gaussian smoothing of the charge, in mesh nodes (0: none).";
%feature("docstring") SpaceCharge_PIC::get_smooth "The width of the Gaussian smoothing of the charge, in mesh nodes (0: none).";
%feature("docstring") SpaceCharge_PIC::set_velocity_slices "Sets the number of slices by longitudinal velocity, each solved in its own
rest frame (below 2: one; more than 2^20 raise RuntimeError and change nothing).";
%feature("docstring") SpaceCharge_PIC::get_velocity_slices "The number of slices by longitudinal velocity.";
%feature("docstring") SpaceCharge_PIC::set_mirror "Sets a conducting cathode plane for time-based bunches: (z), (x, y, z) or (x, y,
z, a, b, c) in m and rad, or the 1 x 7 matrix of get_mirror (mm; an origin of
three NaN removes the cathode). A rotation quaternion that is not of unit
length is normalised; non-finite values and a zero quaternion raise
RuntimeError and leave the mirror as it was. Charges lying on the cathode
plane feel their image layer's field sigma / (2 epsilon0); those just above
it, less what the images' real distance takes off. The change into the
bunch's frame keeps the cathode plane and every particle's side of it.";
%feature("docstring") SpaceCharge_PIC::get_mirror "The cathode plane as one row: origin x, y, z in mm and the rotation
quaternion w, x, y, z; NaN origin: no cathode.";
%feature("docstring") SpaceCharge_PIC::set_mirror_charge_tolerance "Sets the tolerance t (>= 0): the image charges are added while the bunch is
within its extent / (2 sqrt(t)) of the cathode (0: always).";
%feature("docstring") SpaceCharge_PIC::get_mirror_charge_tolerance "The tolerance of the image charges (dimensionless; 0: always added).";

%feature("docstring") SpaceCharge_PIC_LongCylinder "Particle-in-cell space charge inside a long grounded round pipe whose axis
runs through each source; radius in m, force rows in MeV/m. The pipe is
centred on each source, not placed in the laboratory: a beam off its axis
feels no image dipole. Against a Bessel-series solution for a round Gaussian bunch at rest, of rms
size sigma in all three directions and cut at the pipe (64^3 nodes, 1e5
particles), the radial force is 0.72 of the true value at R = 3 sigma (0.39
beyond 0.6 R), 0.987 at R = 5 sigma and 0.992 at R = 10 sigma, where the
mesh's own error is about 1 %.
Particles farther than R from the bunch's centre are counted in a warning.";
%feature("docstring") SpaceCharge_PIC_LongCylinder::SpaceCharge_PIC_LongCylinder "SpaceCharge_PIC_LongCylinder([Nx, Ny, Nz, R]): mesh nodes per axis (0: 16),
pipe radius R in m (finite, at least 1e-9 m; else RuntimeError).";
%feature("docstring") SpaceCharge_PIC_LongCylinder::set_aperture "Sets the pipe radius, R in m (finite, at least 1e-9 m; else RuntimeError
and the radius unchanged).";
%feature("docstring") SpaceCharge_PIC_LongCylinder::get_aperture "The pipe radius in m.";
%feature("docstring") SpaceCharge_PIC_HorizontalPlates "Particle-in-cell space charge between two grounded horizontal plates at
+-half_gap (m) from each source; force rows in MeV/m. The images are averaged
over the mesh cell like the source's own term, so cells longer than the gap
(a fast bunch's rest frame) keep their field. Particles farther than the half
gap above or below the bunch's centre are counted in a warning.";
%feature("docstring") SpaceCharge_PIC_HorizontalPlates::SpaceCharge_PIC_HorizontalPlates "SpaceCharge_PIC_HorizontalPlates([Nx, Ny, Nz, half_gap]): mesh nodes per
axis (0: 16), half gap in m (finite, at least 1e-9 m; else RuntimeError).";
%feature("docstring") SpaceCharge_PIC_HorizontalPlates::set_half_gap "Sets the half gap between the plates, h in m (finite, at least 1e-9 m;
else RuntimeError and the half gap unchanged).";
%feature("docstring") SpaceCharge_PIC_HorizontalPlates::get_half_gap "The half gap between the plates in m.";

%feature("docstring") SpaceCharge_P2P "Space charge by direct summation over every pair of particles in the
bunch's rest frame (exact, N^2 in cost); pairs closer than Dmin (mm) are
softened; force rows in MeV/m.";
%feature("docstring") SpaceCharge_P2P::SpaceCharge_P2P "SpaceCharge_P2P(): a pair-sum engine with Dmin = 1e-9 mm.";
%feature("docstring") SpaceCharge_P2P::set_Dmin "Sets the minimum pair distance Dmin in mm (positive, finite).";
%feature("docstring") SpaceCharge_P2P::get_Dmin "The minimum pair distance Dmin in mm.";

// ---- frozen space-charge fields ----
%define VIRELOC_DOC_FROZEN_FIELD(CLASS)
VIRELOC_DOC_ELEMENT_CLONE(CLASS)
%feature("docstring") CLASS::get_Q "The charge density (e/mm^3) of the frozen bunch at x, y, z in mm (numbers
or three 1-D arrays); 0 outside its box.";
%feature("docstring") CLASS::get_V "The charge-weighted mean velocity (units of c) of the frozen bunch at x, y,
z in mm: an array of 3, or N x 3 for three 1-D arrays.";
%enddef
VIRELOC_DOC_FROZEN_FIELD(SpaceCharge_Field)
VIRELOC_DOC_FROZEN_FIELD(SpaceCharge_Field_LongCylinder)
VIRELOC_DOC_FROZEN_FIELD(SpaceCharge_Field_HorizontalPlates)
%feature("docstring") SpaceCharge_Field "The frozen space-charge field of one time-based bunch in free space,
sampled like a static field (E in V/m, B in T) at points in mm.";
%feature("docstring") SpaceCharge_Field_LongCylinder "The frozen space-charge field of one time-based bunch inside a round pipe
(radius in m), sampled like a static field (E in V/m, B in T) at points in mm.
The pipe is centred on each
source, not placed in the laboratory: a beam off its axis feels no image
dipole. It uses the kernel of
SpaceCharge_PIC_LongCylinder, whose help gives its accuracy against a
Bessel series.";
%feature("docstring") SpaceCharge_Field_HorizontalPlates "The frozen space-charge field of one time-based bunch between horizontal
plates (half gap in m), sampled like a static field (E in V/m, B in T).";
%feature("docstring") SpaceCharge_Field::SpaceCharge_Field "SpaceCharge_Field(bunch, Nx, Ny, Nz[, velocity_slices]): the field of a
Bunch6dT on a mesh of Nx x Ny x Nz nodes (0: 16); (): no field. A particle
with a non-finite coordinate, momentum, charge or count raises RuntimeError.";
%feature("docstring") SpaceCharge_Field_LongCylinder::SpaceCharge_Field_LongCylinder "SpaceCharge_Field_LongCylinder(bunch, Nx, Ny, Nz[, velocity_slices[, R]]):
the field of a Bunch6dT in a round pipe of radius R (m; finite, at least 1e-9
m); (): no field. A particle with a non-finite coordinate, momentum, charge or
count raises RuntimeError.";
%feature("docstring") SpaceCharge_Field_LongCylinder::get_aperture "The pipe radius in m.";
%feature("docstring") SpaceCharge_Field_HorizontalPlates::SpaceCharge_Field_HorizontalPlates "SpaceCharge_Field_HorizontalPlates(bunch, Nx, Ny, Nz[, velocity_slices[,
hgap]]): the field of a Bunch6dT between plates at +-hgap (m; finite, at
least 1e-9 m); (): no field. A particle with a non-finite coordinate,
momentum, charge or count raises RuntimeError.";
%feature("docstring") SpaceCharge_Field_HorizontalPlates::get_hgap "The half gap between the plates in m.";
