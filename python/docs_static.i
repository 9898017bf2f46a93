// help() texts of the static field maps. Positions, spacings and lengths in
// m at this interface (kept in mm), field queries in mm, fields in V/m and T.

// ---- the grid and window of the 3-d maps ----
%feature("docstring") Static_GridMap "Regular 3-d grid of the static field maps: node (i, j, k) at x0 + i hx, y0 + j hy, Z = k hz (m); the element covers the window z0 <= Z <= z1.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_GridMap)
%feature("docstring") Static_GridMap::set_length "set_length(L): window length (m); negative: to the last node.";
%feature("docstring") Static_GridMap::get_nx "Number of grid nodes along x.";
%feature("docstring") Static_GridMap::get_ny "Number of grid nodes along y.";
%feature("docstring") Static_GridMap::get_nz "Number of grid nodes along z.";
%feature("docstring") Static_GridMap::get_hx "Grid spacing along x (m).";
%feature("docstring") Static_GridMap::get_hy "Grid spacing along y (m).";
%feature("docstring") Static_GridMap::get_hz "Grid spacing along z (m).";
%feature("docstring") Static_GridMap::get_x0 "x of the first grid node (m).";
%feature("docstring") Static_GridMap::get_y0 "y of the first grid node (m).";
%feature("docstring") Static_GridMap::get_z0 "Start of the element's window in map coordinates (m).";
%feature("docstring") Static_GridMap::get_z1 "End of the element's window in map coordinates (m).";
%feature("docstring") Static_GridMap::get_x1 "x of the last grid node (m).";
%feature("docstring") Static_GridMap::get_y1 "y of the last grid node (m).";
%feature("docstring") Static_GridMap::set_hx "set_hx(h): grid spacing along x (m).";
%feature("docstring") Static_GridMap::set_hy "set_hy(h): grid spacing along y (m).";
%feature("docstring") Static_GridMap::set_hz "set_hz(h): grid spacing along z (m).";
%feature("docstring") Static_GridMap::set_x0 "set_x0(x0): x of the first grid node (m).";
%feature("docstring") Static_GridMap::set_y0 "set_y0(y0): y of the first grid node (m).";
%feature("docstring") Static_GridMap::set_z0 "set_z0(z0): start of the element's window in map coordinates (m); changes the length.";
%feature("docstring") Static_GridMap::set_z1 "set_z1(z1): end of the element's window in map coordinates (m); changes the length.";

%feature("docstring") Static_Electric_FieldMap "Static electric field on a regular 3-d grid, kept as a potential Phi (V) plus a uniform field (V/m): E = E_mean - grad Phi, the gradient of the approximating tricubic B-spline of Phi (which does not pass through the nodes' Phi; its gradient at a node is a central difference smoothed across); no magnetic field.";
%feature("docstring") Static_Electric_FieldMap::Static_Electric_FieldMap "Static_Electric_FieldMap([Phi[, x0, y0, hx, hy, hz, length]]) | (Ex, Ey, Ez, x0, y0, hx, hy, hz[, length[, cutoff]]): Phi in V or components in V/m (3-d arrays, or nested lists or tuples of numbers), geometry in m.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_Electric_FieldMap)
%feature("docstring") Static_Electric_FieldMap::set_Ex_Ey_Ez "set_Ex_Ey_Ez(Ex, Ey, Ez[, cutoff]): replaces the field by the components (3-d arrays or nested sequences of numbers, V/m; a refused table changes nothing), modes above cutoff x Nyquist dropped.";
%feature("docstring") Static_Electric_FieldMap::get_Phi "The potential Phi on the grid nodes (3-d array, V).";

%feature("docstring") Static_Magnetic_FieldMap "Static magnetic field on a regular 3-d grid, kept as potentials PhiM and A plus a uniform field (T): B = B_mean - grad PhiM + curl A, the derivatives of the approximating tricubic B-spline of the potentials (which does not pass through the nodes' potentials); no electric field. Built from components, the potentials continue one node beyond each face, so the field on the faces is the data's as inside (a Coil's field on a 2 mm grid: within 1.6e-5 of its largest value at the face nodes, 4.6e-5 between nodes).";
%feature("docstring") Static_Magnetic_FieldMap::Static_Magnetic_FieldMap "Static_Magnetic_FieldMap([Ax[, Ay[, Az[, PhiM[, x0, y0, hx, hy, hz, length]]]]]) | (Bx, By, Bz, x0, y0, hx, hy, hz[, length[, cutoff]]): potentials in mT mm or components in T (3-d arrays, or nested lists or tuples of numbers), geometry in m.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_Magnetic_FieldMap)
%feature("docstring") Static_Magnetic_FieldMap::set_Bx_By_Bz "set_Bx_By_Bz(Bx, By, Bz[, cutoff]): replaces the field by the components (3-d arrays, T), modes above cutoff x Nyquist dropped (cutoff <= 0: face integral).";
%feature("docstring") Static_Magnetic_FieldMap::get_Ax "The vector potential's x component on the grid (3-d array, mT mm).";
%feature("docstring") Static_Magnetic_FieldMap::get_Ay "The vector potential's y component on the grid (3-d array, mT mm).";
%feature("docstring") Static_Magnetic_FieldMap::get_Az "The vector potential's z component on the grid (3-d array, mT mm).";
%feature("docstring") Static_Magnetic_FieldMap::get_PhiM "The magnetic scalar potential on the grid (3-d array, mT mm).";
%feature("docstring") Static_Magnetic_FieldMap::get_divB "get_divB(x, y, z) -> float: div B (T/mm) at a point in mm.";
%feature("docstring") Static_Magnetic_FieldMap::get_B_mean "The uniform part of the field [Bx, By, Bz] (T).";

// ---- the window of the axisymmetric maps ----
%feature("docstring") Static_AxialMap "Window and uniform field of the axisymmetric static magnetic maps: nodes at Z = k hz (m), window z0 <= Z <= z1, a uniform B (T) added inside.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_AxialMap)
%feature("docstring") Static_AxialMap::set_length "set_length(L): window length (m); negative: to the last node.";
%feature("docstring") Static_AxialMap::get_nz "Number of nodes along z.";
%feature("docstring") Static_AxialMap::get_hz "Node spacing along z (m).";
%feature("docstring") Static_AxialMap::get_z0 "Start of the element's window in map coordinates (m).";
%feature("docstring") Static_AxialMap::get_z1 "End of the element's window in map coordinates (m).";
%feature("docstring") Static_AxialMap::set_hz "set_hz(h): node spacing along z (m).";
%feature("docstring") Static_AxialMap::set_z0 "set_z0(z0): start of the element's window in map coordinates (m).";
%feature("docstring") Static_AxialMap::set_z1 "set_z1(z1): end of the element's window in map coordinates (m).";
%feature("docstring") Static_AxialMap::get_static_Bfield "The uniform magnetic field [Bx, By, Bz] added inside the window (T).";
%feature("docstring") Static_AxialMap::set_static_Bfield "set_static_Bfield(Bx, By, Bz): uniform magnetic field added inside the window (T).";

%feature("docstring") Static_Magnetic_FieldMap_1d "Axisymmetric static magnetic field from its on-axis Bz(z) (T), off axis by the paraxial expansion.
Class _1d: linear between the nodes (exact at them); off axis it keeps only Bz(r, z) = Bz(z) and
Br = -r/2 dBz/dz (the slope of the cell), no r^2 term in Bz nor r^3 term in Br.
Class _1d_CINT: the approximating cubic B-spline of the nodes, which does not pass through them: an
interior node reads (p[i-1] + 4 p[i] + p[i+1]) / 6, so a peak reads low (a Coil's on-axis field
1.9 % low at its peak at hz 10 mm, 6.7 % at 20 mm; the integral of Bz^2 1.2e-2 low at 10 mm against
0.6e-2 for the linear map); off axis it keeps Bz - r^2/4 d2Bz/dz2 and Br = -r/2 dBz/dz + r^3/16 d3Bz/dz3.";
%feature("docstring") Static_Magnetic_FieldMap_1d::Static_Magnetic_FieldMap_1d "Static_Magnetic_FieldMap_1d() | (Bz, hz[, length]): on-axis Bz (array, or list or tuple of numbers, T), spacing hz (m) and length (m; negative: to the last node).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_Magnetic_FieldMap_1d)
%feature("docstring") Static_Magnetic_FieldMap_1d::set_smooth "set_smooth(sigma): Gaussian smoothing of the table over sigma nodes (sigma > 0), neighbour averaging (sigma <= -1), or none.";
%feature("docstring") Static_Magnetic_FieldMap_1d::get_Bz "The on-axis field table Bz (array, T).";

%feature("docstring") Static_Magnetic_FieldMap_2d "Axisymmetric static magnetic field from tables Br and Bz (T) on a regular (z, r) grid.
Class _2d: bilinear, exact at the nodes. Class _2d_CINT: the approximating bicubic B-spline of the
nodes, which does not pass through them (an interior node reads the (1, 4, 1)/6 average of its
neighbours along each axis, a field's peak reads low).";
%feature("docstring") Static_Magnetic_FieldMap_2d::Static_Magnetic_FieldMap_2d "Static_Magnetic_FieldMap_2d() | (Br, Bz, hr, hz[, length]): tables of shape (nz, nr) in T (arrays, or nested lists or tuples of numbers), spacings hr, hz (m), length (m; negative: to the last node).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Static_Magnetic_FieldMap_2d)
%feature("docstring") Static_Magnetic_FieldMap_2d::get_hr "Node spacing along r (m).";
%feature("docstring") Static_Magnetic_FieldMap_2d::set_hr "set_hr(h): node spacing along r (m).";
%feature("docstring") Static_Magnetic_FieldMap_2d::get_nr "Number of nodes along r.";
