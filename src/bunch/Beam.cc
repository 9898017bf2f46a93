#include "vireloc/bunch/Beam.hh"


#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

Beam::Beam(const Bunch6d &bunch) { push_back(bunch); }

Beam::Beam(size_t n, const Bunch6d &bunch, double dt) { append(n, bunch, dt); }

Beam &Beam::operator=(const Bunch6d &bunch)
{
  Beam one(bunch);
  swap(one);
  return *this;
}

void Beam::append(Bunch6d bunch, double dt)
{
  if (!empty()) {
    const double T = dt + back().get_average_particle().t;
    const double shift = T - bunch.get_average_particle().t;
    std::vector<Particle> &p = bunch.particles;
    parallel_for(VRL::number_of_threads, size_t(0), p.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        if (p[i].is_valid())
          p[i].t += shift;
    });
  }
  push_back(std::move(bunch));
}

void Beam::append(size_t n, const Bunch6d &bunch, double dt)
{
  reserve(size() + n);
  for (size_t i = 0; i < n; ++i)
    append(Bunch6d(bunch), dt);
}

void Beam::append(const Bunch6d &bunch) { push_back(bunch); }

OStream &operator<<(OStream &os, const Beam &beam)
{
  bunch_record::write_train(os, static_cast<const std::vector<Bunch6d> &>(beam), [](OStream &o, const Bunch6d &b) { o << b; });
  return os;
}

IStream &operator>>(IStream &is, Beam &beam)
{
  bunch_record::read_train(is, static_cast<std::vector<Bunch6d> &>(beam), [](IStream &i, Bunch6d &b) { return bool(i >> b); });
  return is;
}

bool Beam::load(const char *filename)
{
  return bunch_record::load_file(filename, "beam", [&](IStream &is) { is >> *this; });
}

bool Beam::save(const char *filename) const
{
  return bunch_record::save_file(filename, [&](OStream &os) { os << *this; });
}
