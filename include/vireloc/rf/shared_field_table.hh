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
