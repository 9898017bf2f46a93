// The time-based bunch.
//
// Item proxies (bunch[i], get_particle, iteration) refer to the particle in
// place; each keeps its container's proxy in the attribute _container, so a
// temporary bunch lives as long as any proxy of one of its particles.
%{
#include "vireloc/bunch/Bunch6dT.hh"
%}

%ignore Bunch6dT::particles;
%ignore Bunch6dT::get_particles;
%ignore Bunch6dT::get_lost_particles;
%ignore Bunch6dT::operator[];
%ignore Bunch6dT::get_particle(size_t) const;
%ignore Bunch6dT::remove_lost_particles;

%pythonappend Bunch6dT::get_particle(size_t) %{
    val._container = self
%}
%pythonappend Bunch6dT::__getitem__ %{
    val._container = self
%}

%include "vireloc/bunch/Bunch6dT.hh"

%{
// A list of non-owning proxies of the bunch's particles, each holding owner.
static PyObject *Bunch6dT_particle_list(Bunch6dT *bunch, PyObject *owner)
{
  const size_t n = bunch->size();
  PyObject *list = PyList_New(Py_ssize_t(n));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject *item = SWIG_NewPointerObj(SWIG_as_voidptr(&bunch->particles[i]), SWIGTYPE_p_ParticleT, 0);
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
%typemap(in) (Bunch6dT *bunch, PyObject *owner) (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, SWIGTYPE_p_Bunch6dT, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method 'Bunch6dT___iter__', argument 1 of type 'Bunch6dT *'");
  }
  $1 = reinterpret_cast<Bunch6dT *>(argp);
  $2 = $input;
}

%inline %{
PyObject *Bunch6dT___iter__(Bunch6dT *bunch, PyObject *owner)
{
  PyObject *list = Bunch6dT_particle_list(bunch, owner);
  if (!list)
    return nullptr;
  PyObject *it = PyObject_GetIter(list);
  Py_DECREF(list);
  return it;
}
%}

%extend Bunch6dT {
  ParticleT &__getitem__(int i)
  {
    if (i < 0 || size_t(i) >= $self->size())
      throw std::out_of_range("error: index out of range");
    return $self->particles[size_t(i)];
  }
  size_t __len__() const { return $self->size(); }

  %pythoncode %{
    def __iter__(self):
        return _Vireloc.Bunch6dT___iter__(self)
  %}
}
