/*
 * Defines shared constant real and complex meshes, sized 4 along each axis.
 */
#include "vireloc/numtools/default_meshes.hh"

const Mesh1d DefaultMesh1d(4);
const ComplexMesh1d DefaultComplexMesh1d(4);
const Mesh2d DefaultMesh2d(4, 4);
const ComplexMesh2d DefaultComplexMesh2d(4, 4);
const Mesh3d DefaultMesh3d(4, 4, 4);
const ComplexMesh3d DefaultComplexMesh3d(4, 4, 4);
