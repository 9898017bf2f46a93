// TransferLine: a beam line known by its optics table, from a matrix
// (columns S, BETX, ALFX, MUX, BETY, ALFY, MUY[, DX, DPX, DY, DPY]) or from a
// twiss-table file. The orbit-steering and alignment methods of Lattice are
// wrapped with the Lattice itself.
%{
#include "vireloc/lattice/TransferLine.hh"

namespace vireloc_repr {
inline std::string describe(const TransferLine &line)
{
  return text("TransferLine", count(line.get_nrows(), "row", "rows") + ", " + number(line.get_length()) + " m");
}
}  // namespace vireloc_repr
%}

%shared_ptr(TransferLine)
%ignore TransferLine::operator=;
%ignore TransferLine::clone;
%ignore TransferLine::init_splines;
%include "vireloc/lattice/TransferLine.hh"

VIRELOC_ELEMENT_CLASS(20, TransferLine)

%extend TransferLine {
  // The line becomes a copy of the other one.
  void __assign__(const TransferLine &other) { *$self = other; }
}
VIRELOC_REPR(TransferLine)
