#include "vireloc/elements/Bpm.hh"

#include <cmath>
#include <limits>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/rng.hh"

Bpm::Bpm(double L, const double resolution, const double resolution_t)
    : ConstantField(L), resolution_(resolution), resolution_t_(resolution_t)
{
  finite_inputs::require(finite_inputs::all({resolution, resolution_t}), "Bpm()");
}

StaticVector<3> Bpm::get_reading() const
{
  const double gx = VRL::rng_gaussian(resolution_);
  const double gy = VRL::rng_gaussian(resolution_);
  const double gt = VRL::rng_gaussian(resolution_t_);
  return StaticVector<3>((reading_x_ + gx) * scaling_x_, (reading_y_ + gy) * scaling_y_, reading_t_ + gt);
}

double Bpm::get_reading_t() const { return reading_t_ + VRL::rng_gaussian(resolution_t_); }

void Bpm::set_scaling_factor(double sx, double sy)
{
  if (!finite_inputs::accept(finite_inputs::all({sx, sy}), "Bpm::set_scaling_factor()"))
    return;
  scaling_x_ = sx;
  scaling_y_ = sy < 0.0 ? sx : sy;
}

TransportTable Bpm::track_beam(Beam &beam, bool backtrack)
{
  // The generic step samples at the ends of its table intervals, never at the
  // entrance: two samples put one at the middle. The count is restored on
  // every way out.
  const int samples = get_tt_nsteps();
  struct Restore {
    Bpm &bpm;
    int samples;
    ~Restore() { bpm.set_tt_nsteps(samples); }
  } restore{*this, samples};
  if (samples <= 1)
    set_tt_nsteps(2);
  TransportTable table = ConstantField::track_beam(beam, backtrack);
  const std::vector<MatrixNd> rows = table.get_transport_table("%mean_x %mean_y %mean_t %N");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (rows.empty() || rows[0].rows() == 0) {
    reading_x_ = reading_y_ = reading_t_ = total_charge_ = nan;
  } else {
    const MatrixNd &m = rows[0];
    const Eigen::Index row = (m.rows() - 1) / 2;
    if (m(row, 3) > 0.0) {
      reading_x_ = m(row, 0);
      reading_y_ = m(row, 1);
      reading_t_ = m(row, 2);
    } else {
      // Nothing crossed: a zero mean would read as a centred beam.
      reading_x_ = reading_y_ = reading_t_ = nan;
    }
    total_charge_ = beam.size() > 0 ? beam[0].get_total_charge(ParticleSelector()) : 0.0;
  }
  if (samples == 0)
    table.clear();
  return table;
}
