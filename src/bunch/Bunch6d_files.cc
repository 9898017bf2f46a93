// Files of the s-based bunch: the native record, DST and SDDS exports.

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/DSTWriter.hh"
#include "vireloc/bunch/SDDSWriter.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"

OStream &operator<<(OStream &os, const Bunch6d &bunch)
{
  bunch_record::write_bunch(os, bunch.S, bunch.coasting(), bunch.particles);
  return os;
}

IStream &operator>>(IStream &is, Bunch6d &bunch)
{
  double S = 0, coasting = 0;
  Bunch6d fresh;
  if (bunch_record::read_bunch(is, S, coasting, fresh.particles)) {
    fresh.S = S;
    fresh.set_coasting(coasting);
    bunch = std::move(fresh);
  }
  return is;
}

Bunch6d::Bunch6d(const std::string &filename) : Bunch6d(size_t(0)) { load(filename.c_str()); }

bool Bunch6d::load(const char *filename)
{
  return bunch_record::load_file(filename, "bunch", [&](IStream &is) { is >> *this; });
}

bool Bunch6d::save(const char *filename) const
{
  return bunch_record::save_file(filename, [&](OStream &os) { os << *this; });
}

bool Bunch6d::save_as_dst_file(const char *filename, double frequency) const
{
  if (frequency == 0.0) {
    VRL::error() << "frequency must be != 0.0\n";
    return false;
  }
  const double mass = particles.empty() ? 0.0 : particles.front().mass;
  return DSTWriter::write(filename, frequency, [&] { return get_phase_space(DSTWriter::query("%x %xp %y %yp", frequency).c_str(), "good"); }, mass);
}

bool Bunch6d::save_as_sdds_file(const char *filename, const char *description) const
{
  Particle ref;
  if (!get_reference_particle(ref))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::save_as_sdds_file() will use the beam centroid as reference particle.\n";
  SDDSWriter::Parameters parameters;
  parameters.t0 = ref.t / VRL::ns;
  parameters.z0 = S;
  parameters.p0 = ref.Pc;
  parameters.Q = get_total_charge() / VRL::nC;
  std::vector<size_t> good;
  good.reserve(particles.size());
  for (size_t i = 0; i < particles.size(); ++i)
    if (particles[i].is_valid())
      good.push_back(i);
  const double z_mm = 1000.0 * S;
  return SDDSWriter::write(filename, description, parameters, good.size(), [&](size_t i, double *v) {
    const Particle &p = particles[good[i]];
    const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
    v[0] = p.x;
    v[1] = p.xp;
    v[2] = p.y;
    v[3] = p.yp;
    v[4] = z_mm;
    v[5] = std::hypot(p.mass, p.Pc);
    v[6] = p.t / VRL::s;
    v[7] = k * p.xp;
    v[8] = k * p.yp;
    v[9] = k * 1000.0;
    v[10] = p.Pc;
  });
}
