// The typed collectors of a Lattice see the elements placed directly in the
// volumes it holds.
#include "vireloc/lattice/Lattice.hh"

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Coil.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/volume/Volume.hh"

// Appends to found and never clears it, so a caller can gather from several elements into one
// vector. An element that is not a Volume adds nothing.
template <class T>
void Lattice::collect_placed_in_volume(const Element &e, std::vector<std::shared_ptr<T>> &found)
{
  if (const auto *volume = dynamic_cast<const Volume *>(&e)) {
    auto placed = volume->get_elements<T>();
    found.insert(found.end(), placed.begin(), placed.end());
  }
}

std::vector<std::shared_ptr<Volume>> Lattice::get_volumes() const { return get_elements<Volume>(); }

// The template's body is visible only in this source file, so other sources link against the
// instantiations listed here. A collector for a new type needs its own line, or the link fails.
#define VIRELOC_COLLECT_FROM_VOLUMES(T) \
  template void Lattice::collect_placed_in_volume<T>(const Element &, std::vector<std::shared_ptr<T>> &);
VIRELOC_COLLECT_FROM_VOLUMES(Bpm)
VIRELOC_COLLECT_FROM_VOLUMES(Coil)
VIRELOC_COLLECT_FROM_VOLUMES(Corrector)
VIRELOC_COLLECT_FROM_VOLUMES(Drift)
VIRELOC_COLLECT_FROM_VOLUMES(Lattice)
VIRELOC_COLLECT_FROM_VOLUMES(Multipole)
VIRELOC_COLLECT_FROM_VOLUMES(Quadrupole)
VIRELOC_COLLECT_FROM_VOLUMES(RF_Field)
VIRELOC_COLLECT_FROM_VOLUMES(SBend)
VIRELOC_COLLECT_FROM_VOLUMES(Screen)
VIRELOC_COLLECT_FROM_VOLUMES(Sextupole)
VIRELOC_COLLECT_FROM_VOLUMES(Solenoid)
VIRELOC_COLLECT_FROM_VOLUMES(TimeDependent_Field)
VIRELOC_COLLECT_FROM_VOLUMES(Volume)
#undef VIRELOC_COLLECT_FROM_VOLUMES

void Lattice::count_monitors(std::vector<size_t> &bpms, std::vector<size_t> &screens) const
{
  // Both tables are running totals: entry i counts the monitors before element i, and the last
  // entry is the total. A Bpm, a Drift and a nested lattice with two Bpms give bpms = 0, 1, 1, 3,
  // so the difference of two entries counts the span between them.
  bpms.assign(elements.size() + 1, 0);
  screens.assign(elements.size() + 1, 0);
  for (size_t i = 0; i < elements.size(); ++i) {
    const Element &e = *elements[i].element;
    size_t nb = dynamic_cast<const Bpm *>(&e) ? 1 : 0;
    size_t ns = dynamic_cast<const Screen *>(&e) ? 1 : 0;
    if (const auto *nested = dynamic_cast<const Lattice *>(&e)) {
      std::vector<size_t> b, s;
      nested->count_monitors(b, s);
      // back() is valid even for an empty nested lattice, whose tables still hold the single entry
      // 0.
      nb += b.back();
      ns += s.back();
    } else {
      // Starts empty for each element, because the collector appends and size() must count this
      // element's share alone.
      std::vector<std::shared_ptr<Bpm>> placed;
      collect_placed_in_volume(e, placed);
      nb += placed.size();
      std::vector<std::shared_ptr<Screen>> screens_placed;
      collect_placed_in_volume(e, screens_placed);
      ns += screens_placed.size();
    }
    bpms[i + 1] = bpms[i] + nb;
    screens[i + 1] = screens[i] + ns;
  }
}
