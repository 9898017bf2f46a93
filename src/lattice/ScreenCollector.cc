/*
 * Gathers what each visited screen recorded for one line, as whole beams or as first bunches
 * depending on the mode, and returns them ordered by S.
 */
#include "vireloc/lattice/ScreenCollector.hh"

#include <algorithm>

#include "vireloc/elements/Screen.hh"
#include "vireloc/volume/Volume.hh"

void ScreenCollector::visit(const Screen *screen)
{
  // Each screen visited uses up one placement number, so the visiting order decides which
  // recording is read.
  const Beam &recorded = screen->get_beam_at(line, placement++);
  if (mode == BUNCHES)
    bunches.push_back(recorded.empty() ? Bunch6d() : recorded.front());
  else
    beams.push_back(recorded);
}

void ScreenCollector::visit(const Volume *volume)
{
  for (const auto &screen : volume->get_elements<Screen>())
    visit(screen.get());
}

std::vector<Beam> ScreenCollector::get_beams()
{
  std::stable_sort(beams.begin(), beams.end(), [](const Beam &a, const Beam &b) {
    // Empty beams sort first, which keeps front() off them.
    if (a.empty() || b.empty())
      return a.empty() && !b.empty();
    return a.front().S < b.front().S;
  });
  return beams;
}

std::vector<Bunch6d> ScreenCollector::get_bunches()
{
  std::stable_sort(bunches.begin(), bunches.end(), [](const Bunch6d &a, const Bunch6d &b) { return a.S < b.S; });
  return bunches;
}
