#include "vireloc/bunch/BeamT.hh"

#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

BeamT::BeamT(const Bunch6dT &bunch) { push_back(bunch); }

BeamT::BeamT(size_t n, const Bunch6dT &bunch, double dt) { append(n, bunch, dt); }

BeamT::BeamT(const Beam &beam)
{
  reserve(beam.size());
  for (const Bunch6d &b : beam)
    push_back(Bunch6dT(b));
}

BeamT::BeamT(const Beam &beam, const Frame &frame, bool backward)
{
  reserve(beam.size());
  for (const Bunch6d &b : beam)
    append(Bunch6dT(b, frame, backward), 0.0);
}

void BeamT::append(Bunch6dT bunch, double dt)
{
  if (!empty()) {
    const double Z = dt + back().get_average_particle().Z;
    const double shift = Z - bunch.get_average_particle().Z;
    std::vector<ParticleT> &p = bunch.particles;
    parallel_for(VRL::number_of_threads, size_t(0), p.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        if (p[i].is_valid())
          p[i].Z += shift;
    });
  }
  push_back(std::move(bunch));
}

void BeamT::append(size_t n, const Bunch6dT &bunch, double dt)
{
  reserve(size() + n);
  for (size_t i = 0; i < n; ++i)
    append(Bunch6dT(bunch), dt);
}

void BeamT::append(const Bunch6dT &bunch) { push_back(bunch); }

OStream &operator<<(OStream &os, const BeamT &beam)
{
  bunch_record::write_train(os, static_cast<const std::vector<Bunch6dT> &>(beam), [](OStream &o, const Bunch6dT &b) { o << b; });
  return os;
}

IStream &operator>>(IStream &is, BeamT &beam)
{
  bunch_record::read_train(is, static_cast<std::vector<Bunch6dT> &>(beam), [](IStream &i, Bunch6dT &b) { return bool(i >> b); });
  return is;
}

bool BeamT::load(const char *filename)
{
  return bunch_record::load_file(filename, "beam", [&](IStream &is) { is >> *this; });
}

bool BeamT::save(const char *filename) const
{
  return bunch_record::save_file(filename, [&](OStream &os) { os << *this; });
}
