// The time-based bunch.
//
// Item proxies (bunch[i], get_particle, iteration) refer to the particle in
// place through the bunch (proxies.i).
%{
#include "vireloc/bunch/Bunch6dT.hh"
%}

%ignore Bunch6dT::particles;
%ignore Bunch6dT::get_particles;
%ignore Bunch6dT::get_lost_particles;
%ignore Bunch6dT::operator[];
%ignore Bunch6dT::get_particle(size_t) const;
%ignore Bunch6dT::remove_lost_particles;

%ignore Bunch6dT::get_particle;
// A bunch returned by value is the wrapper's own local: its records move
// into the new Python object instead of being copied.
%typemap(out) Bunch6dT {
  $result = SWIG_NewPointerObj(new Bunch6dT(std::move($1)), $descriptor(Bunch6dT *), SWIG_POINTER_OWN);
}
%include "vireloc/bunch/Bunch6dT.hh"

VIRELOC_ITEM_PROXY(Bunch6dT, ParticleT, c.size(), c.particles[i], "error: index out of range")
VIRELOC_REPR(Bunch6dT)

%inline %{
PyObject *Bunch6dT_get_particle(PyObject *bunch, size_t i)
{
  return vireloc_items::getitem< Bunch6dT_item >(bunch, i > size_t(LONG_MAX) ? -1 : long(i), "Bunch6dT_get_particle");
}
%}

%extend Bunch6dT {
  %pythoncode %{
    def get_particle(self, i):
        """get_particle(self, size_t i) -> ParticleT

        Particle i, in place, like self[i]."""
        return _Vireloc.Bunch6dT_get_particle(self, i)
  %}
}
