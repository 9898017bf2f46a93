// The walls a particle meets inside an element: the element's own aperture
// and those of the lattices whose run is under way on this thread, each of
// which acts on every element inside its lattice, at any depth, in the
// element's frame. Taken on the calling thread before a particle loop and
// read from every thread of it.
#ifndef VIRELOC_ELEMENTS_APERTUREWALLS_HH
#define VIRELOC_ELEMENTS_APERTUREWALLS_HH

#ifndef SWIG
#include <vector>

#include "vireloc/elements/Aperture.hh"
#include "vireloc/elements/aperture_crossing.hh"

class ApertureWalls {
public:
  // The apertures of the lattices running on this thread, the outermost first.
  static std::vector<const Aperture *> &enclosing();

  // Keeps a lattice's aperture on the list for the length of its run.
  class Scope {
  public:
    explicit Scope(const Aperture &aperture);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    bool pushed_;
  };

  // The element's own aperture, with the enclosing ones when asked.
  explicit ApertureWalls(const Aperture &own, bool with_enclosing = true)
      : own_(&own), enclosing_(with_enclosing && !enclosing().empty() ? &enclosing() : nullptr)
  {
  }

  bool active() const { return own_->is_active() || enclosing_; }
  bool has_enclosing() const { return enclosing_; }
  // The enclosing apertures (null when none).
  const std::vector<const Aperture *> *enclosing_walls() const { return enclosing_; }
  // (x, y) in mm inside every wall.
  bool inside(double x, double y) const { return aperture_crossing::inside(*own_, x, y) && inside_enclosing(x, y); }
  bool inside_enclosing(double x, double y) const
  {
    if (enclosing_)
      for (const Aperture *a : *enclosing_)
        if (!aperture_crossing::inside(*a, x, y))
          return false;
    return true;
  }

private:
  const Aperture *own_;
  const std::vector<const Aperture *> *enclosing_;
};
#endif

#endif
