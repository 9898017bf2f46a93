// What the two trains (Beam of Bunch6d, BeamT of Bunch6dT) do alike, written
// once over the train type; a train names only the coordinate along which
// its bunches are spaced (t or Z).
#ifndef VIRELOC_BUNCH_BUNCH_TRAIN_HH
#define VIRELOC_BUNCH_BUNCH_TRAIN_HH

#ifndef SWIG
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// Appends `bunch` with its good particles moved along `along` so that their
// mean lies dt beyond that of the train's last bunch (whose mean is 0 when it
// has no good particle); lost particles stay. An empty train takes the bunch
// unchanged.
template <class Train, class Bunch, class P>
void append_spaced(Train &train, Bunch bunch, double dt, double P::*along)
{
  if (!train.empty()) {
    const double target = dt + train.back().get_average_particle().*along;
    const double shift = target - bunch.get_average_particle().*along;
    std::vector<P> &p = bunch.particles;
    parallel_for(VRL::number_of_threads, size_t(0), p.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        if (p[i].is_valid())
          p[i].*along += shift;
    });
  }
  train.push_back(std::move(bunch));
}

// n copies of `bunch`, each spaced by dt from the one before; what names the
// train in the error of a count it cannot hold (the train is then unchanged).
// The bunch may be one of the train's own, which reserve would move: it is
// then copied first.
template <class Train, class Bunch>
void append_copies(Train &train, size_t n, const Bunch &bunch, double dt, const char *what)
{
  const Bunch *first = train.data(), *end = train.data() + train.size();
  if (std::less_equal<const Bunch *>()(first, &bunch) && std::less<const Bunch *>()(&bunch, end)) {
    const Bunch source(bunch);
    append_copies(train, n, source, dt, what);
    return;
  }
  const size_t before = train.size();
  checked_count(n, train.max_size() - before, what, "more bunches");
  // A failed allocation takes the copies made so far away again.
  allocating(n, double(sizeof(Bunch)) + double(bunch.particles.size()) * double(sizeof(bunch.particles[0])), "bunches", [&] {
    try {
      train.reserve(before + n);
      for (size_t i = 0; i < n; ++i)
        train.append(Bunch(bunch), dt);
    } catch (...) {
      train.erase(train.begin() + std::ptrdiff_t(before), train.end());
      throw;
    }
  });
}

// The train record, each bunch through its own stream operators.
template <class Train>
void write_train(OStream &os, const Train &train)
{
  using Bunch = typename Train::value_type;
  bunch_record::write_train(os, static_cast<const std::vector<Bunch> &>(train), [](OStream &o, const Bunch &b) { o << b; });
}

template <class Train>
void read_train(IStream &is, Train &train)
{
  using Bunch = typename Train::value_type;
  bunch_record::read_train(is, static_cast<std::vector<Bunch> &>(train), [](IStream &i, Bunch &b) { return bool(i >> b); });
}

}  // namespace bunch_detail
#endif

#endif
