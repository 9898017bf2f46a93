/*
 * Keeps a train of time-based bunches, built directly or converted bunch by bunch from a Beam, and
 * stores it with a block of emission times that load and save must walk in the same bunch order.
 */
#include "vireloc/bunch/BeamT.hh"

#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/bunch_train.hh"

BeamT::BeamT(const Bunch6dT &bunch) { push_back(bunch); }

BeamT::BeamT(size_t n, const Bunch6dT &bunch, double dt) { append(n, bunch, dt); }

BeamT::BeamT(const Beam &beam)
{
  reserve(beam.size());
  for (const Bunch6d &b : beam)
    push_back(Bunch6dT(b));
}

// Each bunch takes its time from its own valid particles: with arrival times 3 and 5 mm/c it
// stands at 3, or at 5 when backward is set.
BeamT::BeamT(const Beam &beam, const Frame &frame, bool backward)
{
  reserve(beam.size());
  for (const Bunch6d &b : beam)
    append(Bunch6dT(b, frame, backward), 0.0);
}

void BeamT::append(Bunch6dT bunch, double dt) { bunch_detail::append_spaced(*this, std::move(bunch), dt, &ParticleT::Z); }

void BeamT::append(size_t n, const Bunch6dT &bunch, double dt) { bunch_detail::append_copies(*this, n, bunch, dt, "BeamT"); }

void BeamT::append(const Bunch6dT &bunch) { push_back(bunch); }

OStream &operator<<(OStream &os, const BeamT &beam)
{
  bunch_detail::write_train(os, beam);
  return os;
}

IStream &operator>>(IStream &is, BeamT &beam)
{
  bunch_detail::read_train(is, beam);
  return is;
}

// The emission times of all bunches follow the train record in one block.
bool BeamT::load(const char *filename)
{
  return bunch_record::load_object(filename, "beam", *this, [](IStream &is, BeamT &beam) {
    // Gathered inside the callback because the bunches to point at exist only once the train has
    // been read.
    std::vector<std::vector<ParticleT> *> bunches;
    for (Bunch6dT &b : beam)
      bunches.push_back(&b.particles);
    bunch_record::read_emission_times(is, bunches);
  });
}

bool BeamT::save(const char *filename) const
{
  std::vector<const std::vector<ParticleT> *> bunches;
  for (const Bunch6dT &b : *this)
    bunches.push_back(&b.particles);
  // Asked before the save starts, so a refusal leaves a file already at that name untouched.
  if (!bunch_record::emission_times_savable(bunches, "BeamT::save()"))
    return false;
  const bool saved = bunch_record::save_object(filename, *this, [&bunches](OStream &os, const BeamT &) {
    bunch_record::write_emission_times(os, bunches);
  });
  if (saved)
    bunch_record::tell_spins_not_kept(bunches, "BeamT::save()");
  return saved;
}
