// Scalar and vector fields on 3-d meshes and their potentials. Meshes come
// in and go out as three-dimensional NumPy arrays (element [i, j, k] is node
// (i, j, k)); points and field values are (3, 1) arrays, Jacobians 3 x 3
// arrays with element [r, c] = dV_r/dx_c. Lengths keep the caller's unit.
%{
#include "vireloc/numtools/ScalarField.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/numtools/VectorField.hh"
#include "vireloc/numtools/VectorField_curlFree.hh"
#include "vireloc/numtools/VectorField_divFree.hh"
%}

%include "vireloc/numtools/StaticMatrix.hh"

%typemap(out) StaticMatrix< 3, 3 > {
  $result = vireloc_numpy::square_to_numpy(static_cast<StaticMatrix<3, 3> const &>($1).data(), 3);
  if (!$result) SWIG_fail;
}

// clone hands its new object to Python.
%newobject ScalarField::clone;
%newobject VectorField::clone;
%newobject VectorField_curlFree::clone;
%newobject VectorField_divFree::clone;

%rename(__call__) ScalarField::operator();
%rename(__call__) VectorField::operator();
%rename(__call__) VectorField_curlFree::operator();
%rename(__call__) VectorField_divFree::operator();

%include "vireloc/numtools/ScalarField.hh"
%include "vireloc/numtools/VectorField.hh"
%include "vireloc/numtools/VectorField_curlFree.hh"
%include "vireloc/numtools/VectorField_divFree.hh"
