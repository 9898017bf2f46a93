// Construction, phase-space exchange and whole-bunch queries of the s-based bunch.

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/SBasedMoments.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/copy_records.hh"
#include "vireloc/bunch/bunch_means.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/runtime/VRL.hh"

using bunch_detail::to_int32;

namespace {

// Columns x xp y yp t Pc of a matrix row.
inline void read_coordinates(Particle &p, const double *r)
{
  p.x = r[0];
  p.xp = r[1];
  p.y = r[2];
  p.yp = r[3];
  p.t = r[4];
  p.Pc = r[5];
}

// What a row of a 6- or 7-column matrix gives a record: the coordinates and
// the id (the row's index without a seventh column).
auto phase_space_row(size_t cols)
{
  return [cols](Particle &p, const double *r, size_t i) {
    read_coordinates(p, r);
    p.id = cols == 7 ? to_int32(r[6]) : to_int32(double(i));
  };
}

// A row of the six coordinates (and the species after them, `checked`
// numbers in all) that makes a particle of an s-based bunch: every number
// finite and the momentum Pc greater than 0.
inline bool good_row(const double *r, size_t checked) { return bunch_detail::finite_values(r, checked) && r[5] > 0.0; }

std::string bad_row(const char *where, size_t row)
{
  return std::string(where) + " requires finite numbers and a momentum Pc greater than 0 in every row (row " +
         std::to_string(row) + ", counted from 0, is not)\n";
}

}  // namespace

Bunch6d::Bunch6d(size_t N) { bunch_detail::resize_records(particles, N, "Bunch6d"); }

void Bunch6d::resize(size_t n) { bunch_detail::resize_records(particles, n, "Bunch6d"); }

Bunch6d::Bunch6d(const Bunch6d &other)
    : coasting_(other.coasting_), lost_(other.lost_), lost_reference_(other.lost_reference_),
      has_lost_reference_(other.has_lost_reference_), S(other.S)
{
  bunch_detail::copy_records(particles, other.particles);
}

Bunch6d &Bunch6d::operator=(const Bunch6d &other)
{
  if (this == &other)
    return *this;
  bunch_detail::copy_records(particles, other.particles);
  coasting_ = other.coasting_;
  lost_ = other.lost_;
  lost_reference_ = other.lost_reference_;
  has_lost_reference_ = other.has_lost_reference_;
  S = other.S;
  return *this;
}

Bunch6d::Bunch6d(double mass, double population, double Q, const MatrixNd &M)
{
  const size_t cols = M.size2();
  if (cols != 6 && cols != 7)
    throw std::invalid_argument("Bunch6d() requires a 6- or 7-column matrix for its initialization\n");
  if (!std::isfinite(mass) || !std::isfinite(population) || !std::isfinite(Q))
    throw std::invalid_argument("Bunch6d() requires finite numbers for the mass, the population and the charge\n");
  const size_t bad = bunch_detail::read_good_rows(particles, M, phase_space_row(cols),
                                                  [](const double *r, size_t) { return good_row(r, 6); });
  if (bad < M.size1())
    throw std::invalid_argument(bad_row("Bunch6d()", bad));
  bunch_detail::set_species(particles, mass, Q, population / double(M.rows()));
}

Bunch6d::Bunch6d(const MatrixNd &M, double S_) : S(S_)
{
  const size_t rows = M.size1(), cols = M.size2();
  if (!std::isfinite(S_))
    throw std::invalid_argument("Bunch6d() requires a finite position S\n");
  if (rows == 0)
    return;
  if (cols < 8) {
    VRL::error() << "Bunch6d() requires an 8-. 9- or 10-column matrix as an input\n";
    return;
  }
  const size_t checked = std::min<size_t>(cols, 9);
  const size_t bad = bunch_detail::read_good_rows(
      particles, M,
      [cols](Particle &p, const double *r, size_t i) {
        read_coordinates(p, r);
        bunch_detail::read_species(p, r, cols);
        p.id = cols >= 10 ? to_int32(r[9]) : to_int32(double(i));
      },
      [checked](const double *r, size_t) { return good_row(r, checked); });
  if (bad < rows)
    throw std::invalid_argument(bad_row("Bunch6d()", bad));
}

void Bunch6d::append(const Bunch6d &other) { bunch_detail::append_copies(particles, other.particles); }

void Bunch6d::append(const MatrixNd &M) { append(Bunch6d(M, 0.0)); }

void Bunch6d::clear()
{
  particles.clear();
  coasting_ = 0.0;
  S = 0.0;
}

Particle &Bunch6d::get_particle(size_t i) { return bunch_detail::checked_element(particles, i); }

const Particle &Bunch6d::get_particle(size_t i) const { return bunch_detail::checked_element(particles, i); }

void Bunch6d::set_phase_space(const MatrixNd &M)
{
  const size_t rows = M.size1(), cols = M.size2();
  if (cols >= 6) {
    const size_t checked = cols < 8 ? 6 : std::min<size_t>(cols, 9);
    const size_t bad = bunch_detail::first_bad_row(M, [checked](const double *r, size_t) { return good_row(r, checked); });
    if (bad < rows) {
      VRL::error() << bad_row("Bunch6d::set_phase_space()", bad);
      return;
    }
  }
  if (cols == 6 || cols == 7) {
    bunch_detail::read_rows(particles, M, phase_space_row(cols));
    return;
  }
  if (cols < 8) {
    VRL::error() << "Bunch6d::set_phase_space() requires a 6-, 8-, 9-, or 10-column matrix as an input\n";
    return;
  }
  particles.resize(rows);
  for (size_t i = 0; i < rows; ++i) {
    const double *r = M.row_data(i);
    Particle &p = particles[i];
    read_coordinates(p, r);
    bunch_detail::read_species(p, r, cols);
    p.S_lost = cols >= 10 ? r[9] : std::numeric_limits<double>::quiet_NaN();
    p.id = cols >= 11 ? to_int32(r[10]) : to_int32(double(i));
  }
}

Particle Bunch6d::get_average_particle(const ParticleSelector &selector) const
{
  using namespace bunch_statistics_detail;
  // The sums of get_info's pass, so that its means are these bit for bit.
  bunch_detail::ParticleMeanSums sums;
  with_predicate<Particle>(selector, [&](const auto &takes) {
    std::vector<bunch_detail::ParticleMeanSums> partial(sum_stretches(particles.size()));
    for_stretch_chunks(VRL::number_of_threads, particles.size(), [&](size_t, size_t kb, size_t ke) {
      ChosenMask chosen;
      for (size_t k = kb; k < ke; ++k) {
        MeanLanes lanes;
        for (size_t b1 = stretch_begin(k), e = stretch_end(k, particles.size()); b1 < e; b1 += pass_block) {
          const size_t m = std::min(e, b1 + pass_block) - b1;
          add_means(particles.data() + b1, m, chosen.of(particles.data() + b1, m, takes), lanes);
        }
        // As get_info adds each stretch's lanes into sums of its own.
        partial[k].add(lanes.reduce());
      }
    });
    for (const bunch_detail::ParticleMeanSums &p : partial)
      sums.add(p);
  });
  return sums.mean();
}

bool Bunch6d::get_reference_particle(Particle &out) const
{
  // The first particle with id 0, good or lost. Marked lost but still held
  // (inside an element, before the line takes the lost particles out), it
  // stands as it was where it was lost: the copy its removal keeps is the
  // same particle, so the reference changes neither at its loss nor at its
  // removal.
  const Particle *p = bunch_detail::reference_candidate(particles, [](const Particle &) { return true; });
  if (p && (p->is_valid() || lost_reference_usable(*p))) {
    out = *p;
    return true;
  }
  if (!p && has_lost_reference_) {
    out = lost_reference_;
    return true;
  }
  out = get_average_particle();
  return false;
}

bool Bunch6d::lost_reference_usable(const Particle &p) { return std::isfinite(p.Pc) && std::isfinite(p.mass); }

double Bunch6d::get_t_mean() const { return bunch_means::t_mean(bunch_means::sums(VRL::number_of_threads, particles)); }

double Bunch6d::get_t_min() const
{
  double m = std::numeric_limits<double>::infinity();
  for (const Particle &p : particles)
    if (p.is_valid() && p.t < m)
      m = p.t;
  return m;
}

double Bunch6d::get_t_max() const
{
  double m = -std::numeric_limits<double>::infinity();
  for (const Particle &p : particles)
    if (p.is_valid() && p.t > m)
      m = p.t;
  return m;
}

double Bunch6d::get_population(const ParticleSelector &selector) const { return bunch_detail::population(particles, selector); }

size_t Bunch6d::get_ngood(const ParticleSelector &selector) const
{
  size_t n = 0;
  for (const Particle &p : particles)
    if (selector(p))
      ++n;
  return n;
}

size_t Bunch6d::get_nlost() const
{
  size_t n = 0;
  for (const Particle &p : particles)
    if (!p.is_valid())
      ++n;
  return n;
}

double Bunch6d::get_total_charge(const ParticleSelector &selector) const { return bunch_detail::total_charge(particles, selector); }
