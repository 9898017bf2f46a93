// Containers inside containers: the lattices and volumes that hold one
// another. Tracking, copying and the walks go down this nesting by
// recursion, so where a container takes an element its depth is bounded
// well inside what a thread's stack allows (s-based tracking, the deepest
// road, needs about 1 KB of stack per level: some 8,500 levels fit on the
// default 8 MB), and a container may never come to hold itself.
//
// The walks here use no recursion, so they end on any structure. The
// containers above a container are those along its parent pointers (the
// containers that adopted it last): a lattice shared into several
// containers is counted where it was placed last.
#ifndef VIRELOC_LATTICE_NESTING_HH
#define VIRELOC_LATTICE_NESTING_HH

#ifndef SWIG
#include <cstddef>

class Element;

namespace nesting {

// The deepest nesting of containers taken (eight times below what the stack holds).
inline constexpr size_t max_depth = 1000;

// The levels of containers in e, e included: 0 for a plain element, 1 for a
// lattice or volume of plain elements.
size_t depth(const Element &e);
// The levels of containers holding container, container itself included.
size_t depth_above(const Element &container);
// Throws RefusedInput when container taking e would come to hold itself
// ("a <kind> cannot contain itself") or would nest containers more than
// max_depth levels deep; where names the operation.
void check_insertion(const Element &container, const Element &e, const char *kind, const char *where);
// The depth part alone, for a copy made for container (which cannot hold it).
void check_copy_depth(const Element &container, const Element &copy, const char *where);

}  // namespace nesting
#endif

#endif
