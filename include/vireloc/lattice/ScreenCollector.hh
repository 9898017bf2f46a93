// The read-only visitor behind Lattice::get_beam_at_screens and
// get_bunch_at_screens: gathers what every Screen of a walk recorded in the
// last run (at any depth of nested lattices) and hands it back sorted by S.
// Mode BEAMS keeps whole beams; mode BUNCHES keeps each screen's first bunch
// (an empty bunch for a screen that recorded nothing). Given the line that
// ran, each screen the walk meets gives the record of its own placement
// (a screen placed several times by reference, or in a Volume placed several
// times, one record per place).
#ifndef VIRELOC_LATTICE_SCREENCOLLECTOR_HH
#define VIRELOC_LATTICE_SCREENCOLLECTOR_HH

#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/ConstVisitor.hh"

class ScreenCollector : public ConstVisitor {
public:
  enum Mode : int { BEAMS = 0, BUNCHES = 1 };

  explicit ScreenCollector(int mode = BEAMS, const void *line = nullptr) : mode(mode), line(line) {}

  using ConstVisitor::visit;
  void visit(const Screen *screen) override;
  // The screens placed in a volume, in the order of its records.
  void visit(const Volume *volume) override;

  // Ascending S of each beam's first bunch; beams without bunches first.
  std::vector<Beam> get_beams();
  std::vector<Bunch6d> get_bunches();

private:
  std::vector<Beam> beams;
  std::vector<Bunch6d> bunches;
  int mode;
  const void *line;
  size_t placement = 0;  // of the next screen met
};

#endif
