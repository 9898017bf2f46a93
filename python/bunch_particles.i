// Particle records, the particle selector and the s-based bunch.
//
// Item proxies (bunch[i], get_particle, iteration) refer to the particle in
// place; each keeps its container's proxy in the attribute _container, so a
// temporary bunch lives as long as any proxy of one of its particles.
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

// remove_lost_particles gives Python the number of particles it removed (they
// stay in the bunch's lost list).
%ignore Bunch6d::particles;
%ignore Bunch6d::get_particles;
%ignore Bunch6d::get_lost_particles;
%ignore Bunch6d::operator[];
%ignore Bunch6d::get_particle(size_t) const;
%ignore Bunch6d::remove_lost_particles;
%ignore rotation_from_to;

%pythonappend Bunch6d::get_particle(size_t) %{
    val._container = self
%}
%pythonappend Bunch6d::__getitem__ %{
    val._container = self
%}

%include "vireloc/bunch/Bunch6d.hh"

%{
// A list of non-owning proxies of the bunch's particles, each holding owner.
static PyObject *Bunch6d_particle_list(Bunch6d *bunch, PyObject *owner)
{
  const size_t n = bunch->size();
  PyObject *list = PyList_New(Py_ssize_t(n));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject *item = SWIG_NewPointerObj(SWIG_as_voidptr(&bunch->particles[i]), SWIGTYPE_p_Particle, 0);
    if (!item || PyObject_SetAttrString(item, "_container", owner) < 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  return list;
}
%}

// The bunch argument together with its own Python object.
%typemap(in) (Bunch6d *bunch, PyObject *owner) (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, SWIGTYPE_p_Bunch6d, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method 'Bunch6d___iter__', argument 1 of type 'Bunch6d *'");
  }
  $1 = reinterpret_cast<Bunch6d *>(argp);
  $2 = $input;
}

%inline %{
PyObject *Bunch6d___iter__(Bunch6d *bunch, PyObject *owner)
{
  PyObject *list = Bunch6d_particle_list(bunch, owner);
  if (!list)
    return nullptr;
  PyObject *it = PyObject_GetIter(list);
  Py_DECREF(list);
  return it;
}
%}

%extend Bunch6d {
  Particle &__getitem__(int i)
  {
    if (i < 0 || size_t(i) >= $self->size())
      throw std::out_of_range("error: index out of range");
    return $self->particles[size_t(i)];
  }
  size_t __len__() const { return $self->size(); }

  %rename(remove_lost_particles) remove_lost_particles_count;
  size_t remove_lost_particles_count() { return $self->remove_lost_particles().size(); }

  %pythoncode %{
    def __iter__(self):
        return _Vireloc.Bunch6d___iter__(self)
  %}
}
