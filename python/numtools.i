// Numerical toolkit: meshes and their FFT, ODE drivers, exact pushers,
// scalar and vector fields, truncated power series.
%include "numtools_mesh.i"
%include "numtools_ode.i"
%include "numtools_pushers.i"
%include "numtools_fields.i"
%include "numtools_tpsa.i"
