// Positions and velocities of a bunch in a moving frame. get_positions (mm)
// and get_velocities (units of c) return N x 3 arrays, one row per particle
// of the last bunch.
%{
#include "vireloc/bunch/ChangeCoordinates.hh"
%}

%{
static MatrixNd ChangeCoordinates_rows(const std::vector<StaticVector<3>> &v)
{
  MatrixNd M(v.size(), 3);
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = 0; j < 3; ++j)
      M.row_data(i)[j] = v[i][j];
  return M;
}
%}

%include "vireloc/bunch/ChangeCoordinates.hh"

%extend ChangeCoordinates {
  MatrixNd get_positions() const { return ChangeCoordinates_rows($self->get_positions()); }
  MatrixNd get_velocities() const { return ChangeCoordinates_rows($self->get_velocities()); }
}
