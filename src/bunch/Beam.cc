/*
 * Builds a train of s-based bunches and reads and writes it, leaving spacing, repeated copies and
 * the stream format to helpers shared with BeamT.
 */
#include "vireloc/bunch/Beam.hh"

#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/bunch_train.hh"

Beam::Beam(const Bunch6d &bunch) { push_back(bunch); }

Beam::Beam(size_t n, const Bunch6d &bunch, double dt) { append(n, bunch, dt); }

Beam &Beam::operator=(const Bunch6d &bunch)
{
  // The copy is complete before this beam changes, so the argument may be one of its own bunches,
  // and a copy that throws leaves the beam intact.
  Beam one(bunch);
  swap(one);
  return *this;
}

void Beam::append(Bunch6d bunch, double dt) { bunch_detail::append_spaced(*this, std::move(bunch), dt, &Particle::t); }

void Beam::append(size_t n, const Bunch6d &bunch, double dt) { bunch_detail::append_copies(*this, n, bunch, dt, "Beam"); }

void Beam::append(const Bunch6d &bunch) { push_back(bunch); }

OStream &operator<<(OStream &os, const Beam &beam)
{
  bunch_detail::write_train(os, beam);
  return os;
}

IStream &operator>>(IStream &is, Beam &beam)
{
  bunch_detail::read_train(is, beam);
  return is;
}

bool Beam::load(const char *filename) { return bunch_record::load_object(filename, "beam", *this); }

bool Beam::save(const char *filename) const
{
  const bool saved = bunch_record::save_object(filename, *this);
  std::vector<const std::vector<Particle> *> bunches;
  for (const Bunch6d &b : *this)
    bunches.push_back(&b.particles);
  // The notice about spins follows only a save that succeeded.
  if (saved)
    bunch_record::tell_spins_not_kept(bunches, "Beam::save()");
  return saved;
}
