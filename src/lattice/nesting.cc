/*
 * Guards the nesting of lattices and volumes. For an element about to go into a container, the
 * levels above the container are added to those inside the element, and RefusedInput is thrown
 * when the sum passes max_depth or the container would end up inside itself. Both public checks
 * share check(), which first climbs the parent pointers and then lets walk() descend only as far
 * as the room left.
 */
#include "vireloc/lattice/nesting.hh"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vireloc/elements/Element.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/volume/Volume.hh"

namespace nesting {

namespace {

bool is_container(const Element &e)
{
  return dynamic_cast<const Lattice *>(&e) != nullptr || dynamic_cast<const Volume *>(&e) != nullptr;
}

// A Volume holds elements in two record lists and both are visited; for an element that is neither
// kind, f is not called.
template <class F>
void for_each_held(const Element &e, F f)
{
  if (auto l = dynamic_cast<const Lattice *>(&e)) {
    for (const auto &r : l->get_records())
      f(*r.element);
  } else if (auto v = dynamic_cast<const Volume *>(&e)) {
    for (const auto &r : v->get_records())
      f(*r.element);
    for (const auto &r : v->get_bpm_records())
      f(*r.element);
  }
}

struct Walk {
  size_t depth = 0;     // levels of containers met, e included
  bool found = false;   // target met
  bool too_deep = false;  // the walk stopped beyond limit levels
};

// Depth first over the containers in e, each entered again only when it is
// reached deeper than before (a shared lattice is walked once per depth,
// not once per place).
Walk walk(const Element &e, const Element *target, size_t limit)
{
  Walk w;
  // A plain element adds no level: depth stays 0, and found can only mean that e itself is the
  // target.
  if (!is_container(e)) {
    w.found = &e == target;
    return w;
  }
  std::unordered_map<const Element *, size_t> reached;
  std::vector<std::pair<const Element *, size_t>> todo{{&e, 1}};
  while (!todo.empty()) {
    const auto [c, level] = todo.back();
    todo.pop_back();
    // Tested before the limit, so that a container put into itself is found even when limit is 0.
    if (c == target)
      w.found = true;
    if (level > w.depth)
      w.depth = level;
    if (level > limit) {
      w.too_deep = true;
      return w;
    }
    for_each_held(*c, [&](const Element &held) {
      if (&held == target)
        w.found = true;
      if (!is_container(held))
        return;
      // A first meeting reads 0 and is entered. A lattice met at level 2 and later at 4 is queued
      // again, since its contents now lie deeper; met at 3 after that, it is skipped.
      size_t &seen = reached[&held];
      if (seen >= level + 1)
        return;
      seen = level + 1;
      todo.emplace_back(&held, level + 1);
    });
  }
  return w;
}

}  // namespace

size_t depth(const Element &e) { return walk(e, nullptr, size_t(-1) / 2).depth; }

// The container counts as level 1, and both kinds of parent are followed, the longest chain giving
// the result.
size_t depth_above(const Element &container)
{
  size_t deepest = 0;
  std::vector<std::pair<const Element *, size_t>> todo{{&container, 1}};
  while (!todo.empty()) {
    const auto [c, level] = todo.back();
    todo.pop_back();
    if (level > deepest)
      deepest = level;
    if (level > max_depth)
      break;  // deep enough to refuse; parent pointers are not walked further
    if (const Element *l = c->get_parent_lattice())
      todo.emplace_back(l, level + 1);
    if (const Element *v = c->get_parent_volume())
      todo.emplace_back(v, level + 1);
  }
  return deepest;
}

namespace {

void check(const Element &container, const Element &e, const char *kind, const char *where, bool copy)
{
  const size_t above = depth_above(container);
  // Clamped because the unsigned difference would wrap. With above equal to max_depth the room is
  // 0: a container e stops the walk at depth 1 and is refused, while a plain element, of depth 0,
  // still passes.
  const size_t room = above > max_depth ? 0 : max_depth - above;
  const Walk w = walk(e, copy ? nullptr : &container, room);
  if (w.found)
    throw RefusedInput(std::string("a ") + kind + " cannot contain itself");
  // After an early stop w.depth is room + 1, a lower bound only, hence the "at least" in the
  // message.
  if (w.too_deep || above + w.depth > max_depth)
    throw RefusedInput(std::string(where) + ": the element would nest lattices and volumes " +
                       (w.too_deep ? "at least " : "") + std::to_string(above + w.depth) +
                       " levels deep, more than the " + std::to_string(max_depth) + " that tracking can go through");
}

}  // namespace

void check_insertion(const Element &container, const Element &e, const char *kind, const char *where)
{
  check(container, e, kind, where, false);
}

// With no target to match, only the depth can refuse a copy, so the empty kind is never printed.
void check_copy_depth(const Element &container, const Element &copy, const char *where)
{
  check(container, copy, "", where, true);
}

}  // namespace nesting
