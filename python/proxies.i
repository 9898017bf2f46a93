// How library objects behave behind their Python proxies. vireloc.i includes
// this file before every class, so each class, the ones added later too, gets
// these rules without doing anything; the macros below are for the classes
// that need more.
//
// - None is never the object of a method: a check on the `self` argument of
//   every wrapped method raises the argument TypeError, and the Python-side
//   methods written here call a flat function first, which checks it.
// - Item proxies (a particle of a bunch, a bunch of a beam): see
//   VIRELOC_ITEM_PROXY. They hold their container's proxy and the index and
//   resolve the element on every access, so they never point into storage
//   that can move; an item beyond the container's end raises the
//   container's out-of-range error.
// - Library objects refuse unknown attributes (AttributeError naming the
//   class), so a misspelt setting fails instead of being kept aside. Classes
//   made to be subclassed in Python (director classes) opt out with
//   VIRELOC_OPEN_TO_SUBCLASSES(CLASS): their Python subclasses may then hold
//   attributes of their own.
// - VIRELOC_REPR(CLASS) gives a class a short repr from an overload
//   vireloc_repr::describe(const CLASS &) (repr_support.hh); library
//   subclasses without a repr of their own inherit their base's.
// - VIRELOC_NO_PYTHON_SUBCLASS(TYPE) refuses, wherever a TYPE const & is
//   taken, an object of a Python subclass of TYPE: the library would call
//   the C++ class and silently ignore the Python overrides.

// help() shows each method's signature.
%feature("autodoc", "1");

// ---- None as the object of a method ----
// A pending error is that of an item proxy that could not be resolved.
%define VIRELOC_SELF_CHECK(PATTERN)
%typemap(check, noblock=1) PATTERN {
  if (!$1) {
    if (!PyErr_Occurred()) {
      SWIG_Error(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    }
    SWIG_fail;
  }
}
%enddef
VIRELOC_SELF_CHECK(SWIGTYPE *self)
VIRELOC_SELF_CHECK(SWIGTYPE const *self)

// Unary operators have no other operand to defer to: a wrong object raises,
// instead of giving NotImplemented as binary operators do.
%feature("python:maybecall", "0") __neg__;
%feature("python:maybecall", "0") __pos__;

// ---- Object arguments ----
// The generator's own argument typemaps for plain classes, with one change:
// an error already pending when the pointer comes back null is that of an
// item proxy that could not be resolved, and it is the one raised. The
// overload checks look at the type only, so they never resolve an item.
%typemap(in, noblock=1) SWIGTYPE * (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, $disown | 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (!argp && PyErr_Occurred()) SWIG_fail;
  $1 = reinterpret_cast< $ltype >(argp);
}

%define VIRELOC_OBJECT_REFERENCE(PATTERN)
%typemap(in, noblock=1) PATTERN (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (!argp) {
    if (PyErr_Occurred()) SWIG_fail;
    SWIG_exception_fail(SWIG_NullReferenceError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  $1 = reinterpret_cast< $ltype >(argp);
}
%typemap(freearg) PATTERN ""
%enddef
VIRELOC_OBJECT_REFERENCE(SWIGTYPE &)
VIRELOC_OBJECT_REFERENCE(const SWIGTYPE &)

%typemap(in) SWIGTYPE (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $&descriptor, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (!argp) {
    if (PyErr_Occurred()) SWIG_fail;
    SWIG_exception_fail(SWIG_NullReferenceError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  $1 = *(reinterpret_cast< $&ltype >(argp));
}

%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) SWIGTYPE * {
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, 0, $descriptor, 0));
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) SWIGTYPE &, const SWIGTYPE & {
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, 0, $descriptor, SWIG_POINTER_NO_NULL));
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) SWIGTYPE {
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, 0, $&descriptor, SWIG_POINTER_NO_NULL));
}

// ---- Item proxies ----
%{
#include <cstddef>

namespace vireloc_items {

// What an item proxy's pointer object holds: its container's proxy, kept
// alive, and the item's index.
struct ItemRef {
  PyObject *container;
  size_t index;
  ItemRef(PyObject *c, size_t i) : container(c), index(i) { Py_INCREF(c); }
  ~ItemRef() { Py_DECREF(container); }
  ItemRef(const ItemRef &) = delete;
  ItemRef &operator=(const ItemRef &) = delete;
};

inline void set_error(PyObject *type, const char *text)
{
  if (!PyErr_Occurred())
    PyErr_SetString(type, text);
}

// The container behind a container proxy (which may itself be an item), or
// nullptr with a Python error set.
template <class Kind>
typename Kind::Container *container(PyObject *obj, const char *method)
{
  void *argp = nullptr;
  const int res = SWIG_ConvertPtr(obj, &argp, Kind::container_type(), 0);
  if (SWIG_IsOK(res) && argp)
    return static_cast<typename Kind::Container *>(argp);
  if (!PyErr_Occurred())
    PyErr_Format(PyExc_TypeError, "in method '%s', argument 1 of type '%s *'", method, Kind::container_name);
  return nullptr;
}

// The element that an item proxy stands for, found anew through its
// container (the type cast from the item's pointer type to the element's);
// nullptr with the container's out-of-range error once the index is past
// the container's end.
template <class Kind>
void *resolve(void *from)
{
  auto *ref = static_cast<ItemRef *>(from);
  typename Kind::Container *c = container<Kind>(ref->container, Kind::container_name);
  if (!c)
    return nullptr;
  if (ref->index >= Kind::size(*c)) {
    set_error(Vireloc_IndexError ? Vireloc_IndexError : PyExc_IndexError, Kind::out_of_range);
    return nullptr;
  }
  return &Kind::at(*c, ref->index);
}

// A new item proxy: an instance of the element's Python class whose pointer
// object owns the item's ItemRef.
template <class Kind>
PyObject *make(PyObject *container_obj, size_t i)
{
  auto *data = static_cast<SwigPyClientData *>(Kind::element_type()->clientdata);
  if (!data || !data->klass) {
    PyErr_SetString(PyExc_RuntimeError, "the item class is not registered");
    return nullptr;
  }
  PyObject *sobj = SwigPyObject_New(new Kind(container_obj, i), Kind::item_type(), SWIG_POINTER_OWN);
  if (!sobj)
    return nullptr;
  PyTypeObject *type = reinterpret_cast<PyTypeObject *>(data->klass);
  PyObject *empty = PyTuple_New(0);
  PyObject *inst = empty ? type->tp_new(type, empty, nullptr) : nullptr;
  Py_XDECREF(empty);
  // Past the class's attribute rule, which lets "this" through anyway.
  if (inst && PyObject_GenericSetAttr(inst, SWIG_This(), sobj) < 0)
    Py_CLEAR(inst);
  Py_DECREF(sobj);
  return inst;
}

template <class Kind>
PyObject *getitem(PyObject *container_obj, long i, const char *method)
{
  typename Kind::Container *c = container<Kind>(container_obj, method);
  if (!c)
    return nullptr;
  if (i < 0 || size_t(i) >= Kind::size(*c)) {
    set_error(Vireloc_IndexError ? Vireloc_IndexError : PyExc_IndexError, Kind::out_of_range);
    return nullptr;
  }
  return make<Kind>(container_obj, size_t(i));
}

// A snapshot of the items present now, as an iterator over a list.
template <class Kind>
PyObject *iter(PyObject *container_obj, const char *method)
{
  typename Kind::Container *c = container<Kind>(container_obj, method);
  if (!c)
    return nullptr;
  const size_t n = Kind::size(*c);
  PyObject *list = PyList_New(Py_ssize_t(n));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject *item = make<Kind>(container_obj, i);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  PyObject *it = PyObject_GetIter(list);
  Py_DECREF(list);
  return it;
}

}  // namespace vireloc_items
%}

// VIRELOC_ITEM_PROXY(CONTAINER, ELEMENT, SIZE, AT, OUT_OF_RANGE) gives
// CONTAINER the container protocol over items of class ELEMENT: SIZE is the
// item count and AT the element reference, both written over `c` (the
// container) and, for AT, `i` (the index); OUT_OF_RANGE is the error text.
// It makes the item type CONTAINER_item (hidden from Python as
// _CONTAINER_item), which the type system converts into an ELEMENT pointer
// by resolving it, so an item may stand wherever an ELEMENT is taken. Other
// methods that give out an item call vireloc_items::getitem<CONTAINER_item>.
%define VIRELOC_ITEM_PROXY(CONTAINER, ELEMENT, SIZE, AT, OUT_OF_RANGE)
%{
struct CONTAINER##_item : vireloc_items::ItemRef {
  using Container = CONTAINER;
  using ItemRef::ItemRef;
  static constexpr const char *container_name = #CONTAINER;
  static constexpr const char *out_of_range = OUT_OF_RANGE;
  static swig_type_info *container_type() { return SWIGTYPE_p_##CONTAINER; }
  static swig_type_info *element_type() { return SWIGTYPE_p_##ELEMENT; }
  static swig_type_info *item_type() { return SWIGTYPE_p_##CONTAINER##_item; }
  static size_t size(const CONTAINER &c) { return SIZE; }
  static ELEMENT &at(CONTAINER &c, size_t i) { return AT; }
};
%}

%nodefaultctor CONTAINER##_item;
%rename(_##CONTAINER##_item) CONTAINER##_item;
struct CONTAINER##_item {};
%types(CONTAINER##_item = ELEMENT) %{
  return vireloc_items::resolve< CONTAINER##_item >($from);
%}

%feature("docstring") CONTAINER##___getitem__ "Item i of the container, in place: the flat form behind container[i].";
%feature("docstring") CONTAINER##___iter__ "An iterator over the container's items present now, each in place: the flat form behind iter(container).";
%inline %{
PyObject *CONTAINER##___getitem__(PyObject *container, int i)
{
  return vireloc_items::getitem< CONTAINER##_item >(container, i, #CONTAINER "___getitem__");
}
PyObject *CONTAINER##___iter__(PyObject *container)
{
  return vireloc_items::iter< CONTAINER##_item >(container, #CONTAINER "___iter__");
}
%}

%extend CONTAINER {
  size_t __len__() const
  {
    const CONTAINER &c = *$self;
    return SIZE;
  }
  %pythoncode %{
    def __getitem__(self, i):
        """__getitem__(self, int i) -> ELEMENT

        Item i, in place: it is looked up again in this container at every use."""
        return _Vireloc.CONTAINER##___getitem__(self, i)

    def __iter__(self):
        """__iter__(self) -> iterator

        Iterates over the items present now, each in place as container[i] gives it."""
        return _Vireloc.CONTAINER##___iter__(self)
  %}
}
%enddef

// ---- Repr ----
%{
#include "repr_support.hh"
%}

%define VIRELOC_REPR(CLASS)
%extend CLASS {
  std::string __repr__() const { return vireloc_repr::describe(*$self); }
}
%enddef

// ---- Attribute refusal and the default repr ----
// _vireloc_close_classes (called once all classes exist, at the end of
// vireloc.i) installs the attribute rule on every library class.
%pythoncode %{
import difflib as _vireloc_difflib

_vireloc_library_classes = set()
_vireloc_attribute_rule = {}


def _vireloc_may_set(cls, name):
    # A data descriptor (property, slot) takes the value; otherwise only the
    # Python subclasses of classes open to subclassing hold new attributes.
    for k in cls.__mro__:
        d = k.__dict__.get(name)
        if d is not None:
            return hasattr(type(d), "__set__")
    return cls not in _vireloc_library_classes and getattr(cls, "_vireloc_open_to_subclasses", False)


def _vireloc_setattr(self, name, value):
    cls = type(self)
    key = (cls, name)
    allowed = _vireloc_attribute_rule.get(key)
    if allowed is None:
        allowed = name == "this" or _vireloc_may_set(cls, name)
        _vireloc_attribute_rule[key] = allowed
    if allowed:
        object.__setattr__(self, name, value)
        return
    members = [n for n in dir(cls) if isinstance(getattr(cls, n, None), property) and n != "thisown"]
    lower = {n.lower(): n for n in members}
    close = _vireloc_difflib.get_close_matches(name.lower(), list(lower), n=1)
    hint = "; did you mean '%s'?" % lower[close[0]] if close else ""
    raise AttributeError("'%s' object has no attribute '%s'%s" % (cls.__name__, name, hint))


def _vireloc_this(self):
    if not isinstance(self, tuple(_vireloc_library_classes)):
        raise TypeError("a Vireloc object is needed, not '%s'" % type(self).__name__)
    return self.this


def _vireloc_default_repr(self):
    _vireloc_this(self)
    return _swig_repr(self)


_vireloc_thisown = property(lambda self: _vireloc_this(self).own(), lambda self, v: _vireloc_this(self).own(v),
                            doc="The membership flag")


def _vireloc_close_classes(namespace):
    classes = [c for c in namespace.values() if isinstance(c, type) and "thisown" in vars(c)]
    _vireloc_library_classes.update(classes)
    for cls in classes:
        cls.__setattr__ = _vireloc_setattr
        cls.thisown = _vireloc_thisown
    for cls in classes:
        if vars(cls).get("__repr__") is _swig_repr:
            own = [vars(k)["__repr__"] for k in cls.__mro__[1:]
                   if k in _vireloc_library_classes and vars(k).get("__repr__") not in (None, _swig_repr)]
            cls.__repr__ = own[0] if own else _vireloc_default_repr
%}

%define VIRELOC_OPEN_TO_SUBCLASSES(CLASS)
%extend CLASS {
  %pythoncode %{
    _vireloc_open_to_subclasses = True
  %}
}
%enddef

// ---- Python subclasses the library would ignore ----
%{
namespace vireloc_proxy {
// True when obj's class is not one of the library's own: every library
// class carries its own "thisown" (set by _vireloc_close_classes), a Python
// subclass inherits it. Items and wrapped C++ subclasses count as the
// library's.
inline bool is_python_subclass(PyObject *obj)
{
  PyObject *dict = Py_TYPE(obj)->tp_dict;
  return !dict || !PyDict_GetItemString(dict, "thisown");
}
}  // namespace vireloc_proxy
%}

%define VIRELOC_NO_PYTHON_SUBCLASS(TYPE)
%typemap(in, noblock=1) TYPE const & (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (!argp) {
    if (!PyErr_Occurred()) {
      SWIG_exception_fail(SWIG_NullReferenceError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    }
    SWIG_fail;
  }
  if (vireloc_proxy::is_python_subclass($input)) {
    PyErr_Format(PyExc_TypeError, "in method '%s', argument %d: a Python subclass of " #TYPE " (here '%s') is not "
                 "supported: the library would use the " #TYPE " rule and ignore its methods",
                 "$symname", $argnum, Py_TYPE($input)->tp_name);
    SWIG_fail;
  }
  $1 = reinterpret_cast< $ltype >(argp);
}
%enddef
