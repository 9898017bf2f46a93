// A transport table with no snapshot (before any run) comes to Python as a
// 0 x n array with the format's n columns, the shape of a table of one
// bunch, so that table[:, j] is an empty column instead of an IndexError.
// The format is that of the call, its default included.

%{
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/Bunch6dT_info.hh"

namespace vireloc_numpy {
inline PyObject *tables_to_numpy(const std::vector<MatrixNd> &tables, const char *format)
{
  if (!tables.empty())
    return matrices_to_numpy(tables);
  // A format the table would refuse has been refused already: it is of one kind.
  const size_t columns = Bunch6d_info::unknown_identifier(format).empty() ? Bunch6d_info().get_bunch_info(format).size()
                                                                          : Bunch6dT_info().get_bunch_info(format).size();
  return matrix_to_numpy(MatrixNd(size_t(0), columns));
}
}  // namespace vireloc_numpy
%}

%define VIRELOC_TABLE_SHAPE(METHOD)
%feature("compactdefaultargs") METHOD;
%enddef
VIRELOC_TABLE_SHAPE(TransportTable::get_transport_table)
VIRELOC_TABLE_SHAPE(Lattice::get_transport_table)
VIRELOC_TABLE_SHAPE(Lattice_view::get_transport_table)
VIRELOC_TABLE_SHAPE(Volume::get_transport_table)
VIRELOC_TABLE_SHAPE(Volume::get_transport_table_from_screens)

%typemap(out) std::vector< MatrixNd > get_transport_table, std::vector< MatrixNd > get_transport_table_from_screens {
  $result = vireloc_numpy::tables_to_numpy($1, arg2);
  if (!$result) SWIG_fail;
}
