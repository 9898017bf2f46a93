// The questions a Volume answers about its placed elements (counts, typed
// lists, name patterns) and the walk of a visitor over them.
#include <fnmatch.h>

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Coil.hh"
#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// visit(volume), then the elements while the visitor goes on. Each element
// is held for its visit, so a visitor may take it out of the volume.
template <class V, class Vis>
void walk(V &volume, Vis &visitor)
{
  // The volume is visited before the first should_stop(), so a visitor that has what it needs from
  // the volume alone sees no element.
  visitor.visit(&volume);
  const auto &records = volume.get_records();
  // The index is compared with the current size on every turn; iterators would go stale if a visit
  // changed the vector.
  for (size_t i = 0; i < records.size(); ++i) {
    if (visitor.should_stop())
      return;
    const auto element = records[i].element;
    element->accept_(visitor);
  }
}

}  // namespace

size_t Volume::get_nbpms() const { return element_count<Bpm>(); }
size_t Volume::get_ncorrectors() const { return element_count<Corrector>(); }

// These lists are returned by value but hold shared pointers: changing a list leaves the volume
// alone, while changing an element through it changes the placed one, which also stays alive as
// long as the caller keeps the list.
std::vector<std::shared_ptr<RF_Field>> Volume::get_rf_elements() const { return get_elements<RF_Field>(); }
std::vector<std::shared_ptr<Quadrupole>> Volume::get_quadrupoles() const { return get_elements<Quadrupole>(); }
std::vector<std::shared_ptr<Multipole>> Volume::get_multipoles() const { return get_elements<Multipole>(); }
std::vector<std::shared_ptr<Sextupole>> Volume::get_sextupoles() const { return get_elements<Sextupole>(); }
std::vector<std::shared_ptr<Corrector>> Volume::get_correctors() const { return get_elements<Corrector>(); }
std::vector<std::shared_ptr<Solenoid>> Volume::get_solenoids() const { return get_elements<Solenoid>(); }
std::vector<std::shared_ptr<Screen>> Volume::get_screens() const { return get_elements<Screen>(); }
std::vector<std::shared_ptr<SBend>> Volume::get_sbends() const { return get_elements<SBend>(); }
std::vector<std::shared_ptr<Drift>> Volume::get_drifts() const { return get_elements<Drift>(); }
std::vector<std::shared_ptr<Coil>> Volume::get_coils() const { return get_elements<Coil>(); }
std::vector<std::shared_ptr<Bpm>> Volume::get_bpms() const { return get_elements<Bpm>(); }

// The pattern must cover the whole name and case counts: "Q*" finds Q1 but not MQ1. A null pattern
// finds nothing. Matches from elements come before those from bpms, so the result does not follow
// positions along the volume.
std::vector<std::shared_ptr<Element>> Volume::get_elements_by_name(const char *pattern) const
{
  std::vector<std::shared_ptr<Element>> found;
  if (!pattern)
    return found;
  for (const auto *list : {&elements, &bpms})
    for (const auto &r : *list)
      if (fnmatch(pattern, r.element->get_name().c_str(), 0) == 0)
        found.push_back(r.element);
  return found;
}

void Volume::accept(Visitor &visitor) { walk(*this, visitor); }
// Here walk() is instantiated with a const Volume, so the visitor receives a pointer to const.
void Volume::accept(ConstVisitor &visitor) const { walk(*this, visitor); }
