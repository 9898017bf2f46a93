// Particle records, the particle selector and the s-based bunch.
//
// Item proxies (bunch[i], get_particle, iteration) refer to the particle in
// place through the bunch (proxies.i).
%{
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/ParticleT.hh"
%}

%ignore Particle::id;
%ignore Particle::pdg_id;
%ignore ParticleT::id;
%ignore ParticleT::pdg_id;
%include "vireloc/bunch/norm3.hh"
%include "vireloc/bunch/Particle.hh"
%include "vireloc/bunch/ParticleT.hh"

%rename(__call__) ParticleSelector::operator();
%include "vireloc/bunch/ParticleSelector.hh"
// The library calls the C++ selector, from its worker threads: a Python
// subclass would be silently ignored, so every method refuses it.
VIRELOC_NO_PYTHON_SUBCLASS(ParticleSelector)

// remove_lost_particles gives Python the number of particles it removed (they
// stay in the bunch's lost list).
%ignore Bunch6d::particles;
%ignore Bunch6d::get_particles;
%ignore Bunch6d::get_lost_particles;
%ignore Bunch6d::operator[];
%ignore Bunch6d::get_particle(size_t) const;
%ignore Bunch6d::remove_lost_particles;
%ignore rotation_from_to;

%ignore Bunch6d::get_particle;
// A bunch returned by value is the wrapper's own local: its records move
// into the new Python object instead of being copied.
%typemap(out) Bunch6d {
  $result = SWIG_NewPointerObj(new Bunch6d(std::move($1)), $descriptor(Bunch6d *), SWIG_POINTER_OWN);
}
%include "vireloc/bunch/Bunch6d.hh"

VIRELOC_ITEM_PROXY(Bunch6d, Particle, c.size(), c.particles[i], "error: index out of range")
VIRELOC_REPR(Bunch6d)

%inline %{
PyObject *Bunch6d_get_particle(PyObject *bunch, size_t i)
{
  return vireloc_items::getitem< Bunch6d_item >(bunch, i > size_t(LONG_MAX) ? -1 : long(i), "Bunch6d_get_particle");
}
%}

%extend Bunch6d {
  %rename(remove_lost_particles) remove_lost_particles_count;
  size_t remove_lost_particles_count() { return $self->remove_lost_particles().size(); }

  %pythoncode %{
    def get_particle(self, i):
        """get_particle(self, size_t i) -> Particle

        Particle i, in place, like self[i]."""
        return _Vireloc.Bunch6d_get_particle(self, i)
  %}
}
