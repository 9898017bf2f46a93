// A stretch of a lattice, from a start element to an end element (both
// included), tracked forwards by bracketing an ordinary Lattice::track with
// the lattice's bounds; the bounds are reset on every way out of the run.
// The lattice's table, lost particles and screens then describe the view's
// run. A view whose start is not in the lattice tracks no element; one whose
// end is not there tracks from its start to the lattice's end; one whose end
// comes before its start is refused (RefusedInput) when it is made.
#ifndef VIRELOC_LATTICE_LATTICE_VIEW_HH
#define VIRELOC_LATTICE_LATTICE_VIEW_HH

#include <memory>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/runtime/MatrixNd.hh"

class Element;
class Lattice;

class Lattice_view {
public:
  Lattice_view(std::shared_ptr<Lattice> lattice, std::shared_ptr<Element> start, std::shared_ptr<Element> end);

  // An empty beam (a bunch without particles) when the view has no lattice.
  Beam track(Beam beam);
  Bunch6d track(const Bunch6d &bunch);
  // NaN when the view has no lattice.
  double autophase(const Bunch6d &bunch);
  // Empty when the view has no lattice.
  std::vector<MatrixNd> get_transport_table(const char *format = "%S %mean_x %mean_y %emitt_x %emitt_y") const;

private:
  std::shared_ptr<Lattice> lattice;
  std::shared_ptr<Element> start;
  std::shared_ptr<Element> end;
};

#endif
