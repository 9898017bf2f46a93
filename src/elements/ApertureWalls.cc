/*
 * Keeps, for each thread, a stack of the active apertures around the current point; pushed_ makes
 * every pop match a push.
 */
#include "vireloc/elements/ApertureWalls.hh"

std::vector<const Aperture *> &ApertureWalls::enclosing()
{
  thread_local std::vector<const Aperture *> list;
  return list;
}

ApertureWalls::Scope::Scope(const Aperture &aperture) : pushed_(aperture.is_active())
{
  if (pushed_)
    enclosing().push_back(&aperture);
}

ApertureWalls::Scope::~Scope()
{
  if (pushed_)
    enclosing().pop_back();
}
