// The element classes that the visitors name, included where their headers
// exist. A class whose header is absent has no objects, so the visitor
// defaults for it have nothing to forward. A build directory made before such
// a header appeared must recompile the visitor files once (a fresh configure
// or touching them does).
#ifndef VIRELOC_SRC_ELEMENTS_VISITED_CLASSES_HH
#define VIRELOC_SRC_ELEMENTS_VISITED_CLASSES_HH

#include "vireloc/elements/Element.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/TimeDependent_Field.hh"

#if __has_include("vireloc/lattice/Lattice.hh")
#include "vireloc/lattice/Lattice.hh"
#define VIRELOC_HAS_LATTICE 1
#else
#define VIRELOC_HAS_LATTICE 0
#endif

#if __has_include("vireloc/volume/Volume.hh")
#include "vireloc/volume/Volume.hh"
#define VIRELOC_HAS_VOLUME 1
#else
#define VIRELOC_HAS_VOLUME 0
#endif

#if __has_include("vireloc/elements/SBend.hh")
#include "vireloc/elements/SBend.hh"
#define VIRELOC_HAS_SBEND 1
#else
#define VIRELOC_HAS_SBEND 0
#endif

#if __has_include("vireloc/elements/Sextupole.hh")
#include "vireloc/elements/Sextupole.hh"
#define VIRELOC_HAS_SEXTUPOLE 1
#else
#define VIRELOC_HAS_SEXTUPOLE 0
#endif

#if __has_include("vireloc/elements/Multipole.hh")
#include "vireloc/elements/Multipole.hh"
#define VIRELOC_HAS_MULTIPOLE 1
#else
#define VIRELOC_HAS_MULTIPOLE 0
#endif

#if __has_include("vireloc/elements/Quadrupole.hh")
#include "vireloc/elements/Quadrupole.hh"
#define VIRELOC_HAS_QUADRUPOLE 1
#else
#define VIRELOC_HAS_QUADRUPOLE 0
#endif

#endif
