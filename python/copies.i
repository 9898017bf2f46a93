// copy.copy and copy.deepcopy of a library object give an independent
// object made by the class's own copy: the copy constructor of the value
// classes below, clone() of the elements (a lattice's clone holds clones of
// its elements). Every other library class, and every Python subclass (whose
// Python part a library copy would drop), refuses both with a TypeError, as
// pickling is refused: a copy never names the same object as its source.

%define VIRELOC_VALUE_COPY(CLASS)
%extend CLASS {
  CLASS _vireloc_copy_of() const { return *$self; }
}
%enddef

VIRELOC_VALUE_COPY(Particle)
VIRELOC_VALUE_COPY(ParticleT)
VIRELOC_VALUE_COPY(Bunch6d)
VIRELOC_VALUE_COPY(Bunch6dT)
VIRELOC_VALUE_COPY(Beam)
VIRELOC_VALUE_COPY(BeamT)

%extend Element {
  %pythoncode %{
    def _vireloc_copy_of(self):
        return _Vireloc.Element_clone(self)  # the flat function refuses None as the object
  %}
}

%pythoncode %{
def _vireloc_copy(self, memo=None):
    cls = type(self)
    make = getattr(cls, "_vireloc_copy_of", None) if cls in _vireloc_library_classes else None
    if make is None:
        raise TypeError(f"cannot copy '{cls.__name__}' object")
    return make(self)


def _vireloc_no_pickle(self, protocol=None):
    raise TypeError(f"cannot pickle '{type(self).__name__}' object")


def _vireloc_close_copies():
    for cls in _vireloc_library_classes:
        cls.__copy__ = cls.__deepcopy__ = _vireloc_copy
        cls.__reduce_ex__ = cls.__reduce__ = _vireloc_no_pickle
%}
