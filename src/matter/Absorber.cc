/*
 * A slab of matter tracked as a ConstantField, with scattering, straggling and stopping power
 * attached as collective effects. The effect members serve as prototypes: init_effects() puts
 * copies of them in the element's effect list, so each model switch changes the prototype and then
 * rebuilds the list. Tracking is the base class's, wrapped in a count of the particles that
 * scattering turned too far.
 */
#include "vireloc/matter/Absorber.hh"

#include <ostream>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

// A slab has a thickness: a negative one would run the matter backwards.
double slab_length(double L, const char *where)
{
  // Runs inside the base initializer, so the length is checked before ConstantField receives it.
  finite_inputs::require(finite_inputs::at_least_zero(L), where, "a finite length of at least 0 m");
  return L;
}

}  // namespace

// The three effects are built from material, so it must be declared ahead of them in the class:
// members are initialized in declaration order, whatever the order written here.
Absorber::Absorber(double length, double X0, double Z, double A, double density, double I)
    : ConstantField(slab_length(length, "Absorber()")), material(X0, Z, A, density, I), multiple_coulomb_scattering(material),
      energy_straggling(material), stopping_power(material)
{
  construct();
}

Absorber::Absorber(double length, const std::string &name)
    : ConstantField(slab_length(length, "Absorber()")), material(name), multiple_coulomb_scattering(material), energy_straggling(material),
      stopping_power(material)
{
  construct();
}

void Absorber::set_length(double L)
{
  // When the length is not accepted, the old one stays in place.
  if (finite_inputs::accept(finite_inputs::at_least_zero(L), "Absorber::set_length()", "a finite length of at least 0 m"))
    ConstantField::set_length(L);
}

void Absorber::construct()
{
  init_effects();
  set_cfx_nsteps(10);
}

TransportTable Absorber::track_beam(Beam &beam, bool backtrack)
{
  std::vector<MultipleCoulombScattering *> scattering;
  // Looks through the actual effect list, not the prototype, as the copies there do the counting.
  // The raw pointers rely on that list keeping its effects until the counts are read below.
  for (const auto &effect : get_collective_effects())
    if (auto *mcs = dynamic_cast<MultipleCoulombScattering *>(effect.get())) {
      mcs->lost_by_angle = 0;
      scattering.push_back(mcs);
    }
  // Counted ahead of tracking, which can itself lose particles.
  size_t entering = 0;
  for (const auto &bunch : beam)
    for (const auto &p : bunch.get_particles())
      entering += p.is_valid() ? 1 : 0;
  TransportTable table = ConstantField::track_beam(beam, backtrack);
  size_t turned = 0;
  for (auto *mcs : scattering) {
    turned += mcs->lost_by_angle;
    mcs->lost_by_angle = 0;
  }
  if (turned)
    VRL::warning() << "Absorber: " << turned << " of " << entering
                   << " particles lost by their angle: multiple scattering turned their direction past 90 degrees, "
                      "which s-based tracking cannot carry on\n";
  return table;
}

void Absorber::init_effects()
{
  // Clearing first keeps a repeated call from attaching an effect twice; it also drops effects
  // added from elsewhere.
  clear_collective_effects();
  if (use_multiple_coulomb_scattering)
    add_collective_effect(std::make_shared<MultipleCoulombScattering>(multiple_coulomb_scattering));
  if (use_energy_straggling) {
    auto straggling = std::make_shared<EnergyStraggling>(energy_straggling);
    // Set on the copy: EnergyStraggling then scales its drawn deviation for the particle slowing
    // down along the step, which applies only if the stopping power acts too.
    straggling->along_the_slowing_down = use_stopping_power;
    add_collective_effect(straggling);
  }
  if (use_stopping_power)
    add_collective_effect(std::make_shared<StoppingPower>(stopping_power));
}

void Absorber::enable_log_term()
{
  multiple_coulomb_scattering.enable_log_term();
  // The list still holds a copy with the old setting until this rebuild.
  init_effects();
}

void Absorber::disable_log_term()
{
  multiple_coulomb_scattering.disable_log_term();
  init_effects();
}

void Absorber::enable_fruehwirth_model()
{
  multiple_coulomb_scattering.enable_fruehwirth_model();
  init_effects();
}

void Absorber::disable_fruehwirth_model()
{
  multiple_coulomb_scattering.disable_fruehwirth_model();
  init_effects();
}

// Only this switch is touched here; Absorber does not itself turn off the log term or the
// Fruehwirth model.
void Absorber::enable_wentzel_model()
{
  multiple_coulomb_scattering.enable_wentzel_model();
  init_effects();
}

void Absorber::disable_wentzel_model()
{
  multiple_coulomb_scattering.disable_wentzel_model();
  init_effects();
}
