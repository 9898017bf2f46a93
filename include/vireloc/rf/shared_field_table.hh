// The process-wide caches of tabulated RF fields: a map from the parameters
// that decide a table to a weak pointer to it. A live table is shared; a
// missing or released one is built anew and replaces the entry. The lock is
// held while a table is built, so that two threads asking for the same key
// neither build it twice nor see it half filled; a build that throws leaves
// an expired entry behind, which the next request replaces.
#ifndef VIRELOC_RF_SHARED_FIELD_TABLE_HH
#define VIRELOC_RF_SHARED_FIELD_TABLE_HH

#ifndef SWIG
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

// The largest field table an RF element builds from its scalar parameters.
inline constexpr double max_field_table_bytes = 2147483648.0;  // 2 GiB

// Refuses, in the words of the element (who, e.g. "SW_Structure()"), a
// table of the given node counts that would exceed that size; remedy says
// what to change.
inline void check_field_table_size(const char *who, std::initializer_list<double> nodes, double node_bytes,
                                   const char *remedy)
{
  double count = 1.0;
  std::ostringstream shape;
  shape.precision(10);
  for (double n : nodes) {
    shape << (count == 1.0 && shape.tellp() == 0 ? "" : " x ") << n;
    count *= n;
  }
  const double bytes = count * node_bytes;
  if (bytes <= max_field_table_bytes)
    return;
  std::ostringstream message;
  message.precision(3);
  message << who << " cannot tabulate the field: " << shape.str() << " nodes would take " << bytes / 1e9
          << " GB, more than " << max_field_table_bytes / 1e9 << " GB (" << remedy << ")\n";
  throw std::invalid_argument(message.str());
}

template <typename Key, typename Table, typename Build>
std::shared_ptr<Table> shared_field_table(std::map<Key, std::weak_ptr<Table>> &cache, std::mutex &lock,
                                          const Key &key, Build build)
{
  std::lock_guard<std::mutex> guard(lock);
  auto &entry = cache[key];
  if (auto live = entry.lock())
    return live;
  std::shared_ptr<Table> table = build();
  entry = table;
  return table;
}
#endif

#endif
