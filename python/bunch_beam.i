// Trains of bunches, Beam (s-based) and BeamT (time-based), with the
// container protocol. Item proxies (beam[i], iteration) refer to the bunch
// inside the train and keep the train's proxy in the attribute _container,
// so the train lives as long as any of them; they stay valid until the
// train's storage is rebuilt (append, load, assignment).
%{
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
%}

%define VIRELOC_TRAIN(TRAIN, BUNCH)
%{
// A list of non-owning proxies of the train's bunches, each holding owner.
static PyObject *TRAIN##_bunch_list(TRAIN *train, PyObject *owner)
{
  const size_t n = train->size();
  PyObject *list = PyList_New(Py_ssize_t(n));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject *item = SWIG_NewPointerObj(SWIG_as_voidptr(&(*train)[i]), SWIGTYPE_p_##BUNCH, 0);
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

%typemap(in) (TRAIN *train, PyObject *owner) (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, SWIGTYPE_p_##TRAIN, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" #TRAIN "___iter__', argument 1 of type '" #TRAIN " *'");
  }
  $1 = reinterpret_cast<TRAIN *>(argp);
  $2 = $input;
}

%inline %{
PyObject *TRAIN##___iter__(TRAIN *train, PyObject *owner)
{
  PyObject *list = TRAIN##_bunch_list(train, owner);
  if (!list)
    return nullptr;
  PyObject *it = PyObject_GetIter(list);
  Py_DECREF(list);
  return it;
}
%}

%pythonappend TRAIN::__getitem__ %{
    val._container = self
%}

%extend TRAIN {
  BUNCH &__getitem__(int i)
  {
    if (i < 0 || size_t(i) >= $self->size())
      throw std::out_of_range("index out of range");
    return (*$self)[size_t(i)];
  }
  size_t __len__() const { return $self->size(); }

  %pythoncode %{
    def __iter__(self):
        return _Vireloc.TRAIN##___iter__(self)
  %}
}
%enddef

VIRELOC_TRAIN(Beam, Bunch6d)
VIRELOC_TRAIN(BeamT, Bunch6dT)

%pythonappend Beam::__assign__ %{
    val._container = self
%}

%extend Beam {
  // The train becomes one copy of the bunch, or a copy of the other train.
  Beam &__assign__(const Bunch6d &bunch) { return *$self = bunch; }
  Beam &__assign__(const Beam &beam) { return *$self = beam; }
}

%ignore Beam::operator=;
%ignore BeamT::operator=;
%include "vireloc/bunch/Beam.hh"
%include "vireloc/bunch/BeamT.hh"
