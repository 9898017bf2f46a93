// Zero meshes of 4 nodes per axis that classes taking meshes use as default
// arguments. Built when the library is loaded, never modified.
#ifndef VIRELOC_NUMTOOLS_DEFAULT_MESHES_HH
#define VIRELOC_NUMTOOLS_DEFAULT_MESHES_HH

#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/numtools/TMesh3d.hh"

#ifndef SWIG
extern const Mesh1d DefaultMesh1d;
extern const ComplexMesh1d DefaultComplexMesh1d;
extern const Mesh2d DefaultMesh2d;
extern const ComplexMesh2d DefaultComplexMesh2d;
extern const Mesh3d DefaultMesh3d;
extern const ComplexMesh3d DefaultComplexMesh3d;
#endif

#endif
