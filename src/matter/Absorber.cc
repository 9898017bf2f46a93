#include "vireloc/matter/Absorber.hh"

Absorber::Absorber(double length, double X0, double Z, double A, double density, double I)
    : ConstantField(length), material(X0, Z, A, density, I), multiple_coulomb_scattering(material),
      energy_straggling(material), stopping_power(material)
{
  construct();
}

Absorber::Absorber(double length, const std::string &name)
    : ConstantField(length), material(name), multiple_coulomb_scattering(material), energy_straggling(material),
      stopping_power(material)
{
  construct();
}

void Absorber::construct()
{
  init_effects();
  set_cfx_nsteps(10);
}

void Absorber::init_effects()
{
  clear_collective_effects();
  if (use_multiple_coulomb_scattering)
    add_collective_effect(std::make_shared<MultipleCoulombScattering>(multiple_coulomb_scattering));
  if (use_energy_straggling)
    add_collective_effect(std::make_shared<EnergyStraggling>(energy_straggling));
  if (use_stopping_power)
    add_collective_effect(std::make_shared<StoppingPower>(stopping_power));
}

void Absorber::enable_log_term()
{
  multiple_coulomb_scattering.enable_log_term();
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
