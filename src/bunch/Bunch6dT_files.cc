// Files of the time-based bunch: the native record, DST and SDDS exports.
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/DSTWriter.hh"
#include "vireloc/bunch/SDDSWriter.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"

OStream &operator<<(OStream &os, const Bunch6dT &bunch)
{
  bunch_record::write_bunch(os, bunch.t, bunch.coasting(), bunch.particles);
  return os;
}

IStream &operator>>(IStream &is, Bunch6dT &bunch)
{
  double t = 0, coasting = 0;
  Bunch6dT fresh;
  if (bunch_record::read_bunch(is, t, coasting, fresh.particles)) {
    fresh.t = t;
    fresh.set_coasting(coasting);
    bunch = std::move(fresh);
  }
  return is;
}

Bunch6dT::Bunch6dT(const std::string &filename) : Bunch6dT(size_t(0)) { load(filename.c_str()); }

bool Bunch6dT::load(const char *filename)
{
  return bunch_record::load_file(filename, "bunch", [&](IStream &is) { is >> *this; });
}

bool Bunch6dT::save(const char *filename) const
{
  return bunch_record::save_file(filename, [&](OStream &os) { os << *this; });
}

bool Bunch6dT::save_as_dst_file(const char *filename, double frequency) const
{
  if (frequency == 0.0) {
    VRL::error() << "frequency must be != 0.0\n";
    return false;
  }
  const double mass = particles.empty() ? 0.0 : particles.front().mass;
  return DSTWriter::write(filename, frequency, [&] { return get_phase_space(DSTWriter::query("%X %xp %Y %yp", frequency).c_str(), "good"); }, mass);
}

bool Bunch6dT::save_as_sdds_file(const char *filename, const char *description) const
{
  ParticleT ref;
  if (!get_reference_particle(ref))
    VRL::warning() << "as the beam's first particle was lost, Bunch6dT::save_as_sdds_file() will use the beam centroid as reference particle.\n";
  SDDSWriter::Parameters parameters;
  parameters.t0 = t / VRL::ns;
  parameters.z0 = ref.Z / 1000.0;
  parameters.p0 = norm3(ref.Px, ref.Py, ref.Pz);
  parameters.Q = get_total_charge() / VRL::nC;
  std::vector<size_t> good;
  good.reserve(particles.size());
  for (size_t i = 0; i < particles.size(); ++i)
    if (particles[i].is_valid())
      good.push_back(i);
  const double t_s = t / VRL::s;
  return SDDSWriter::write(filename, description, parameters, good.size(), [&](size_t i, double *v) {
    const ParticleT &p = particles[good[i]];
    v[0] = p.X;
    v[1] = 1000.0 * p.Px / p.Pz;
    v[2] = p.Y;
    v[3] = 1000.0 * p.Py / p.Pz;
    v[4] = p.Z;
    v[5] = p.get_total_energy();
    v[6] = t_s;
    v[7] = p.Px;
    v[8] = p.Py;
    v[9] = p.Pz;
    v[10] = norm3(p.Px, p.Py, p.Pz);
  });
}
