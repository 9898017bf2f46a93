// The classes that Python subclasses extend: UserElement, UserField,
// UserEffect and UserVisitor (after Visitor, elements_visitors.i).
//
// A Python subclass object is bound to a director, a library object of the
// class whose virtual operations call the Python methods of the same name.
// - Errors: a Python method that raises, or returns what cannot be used,
//   makes the director throw a PythonError (python_error.hh). Called from
//   Python, the call raises that error as it was; inside a Lattice or a
//   Volume run, the run stops (the lattice reports itself interrupted) and
//   the error reaches the caller of track. No Python error is ever left
//   pending behind a result.
// - Threads: Python is called only on the thread that holds the interpreter
//   lock. The particle loops of a Python field run as one chunk on the
//   calling thread, whatever number_of_threads says (UserField.hh).
// - Lifetime: a clone (append, insert, add, add_collective_effect, a copy
//   of a lattice) holds one reference to the Python object, so the object
//   lives as long as any library copy. Handing a Python element to a `_ref`
//   insertion gives the library a reference too ("disowns" it): the object
//   then lives as long as the library shares it.
// - Bunches handed to track, btrack and compute_force are the library's own,
//   changed in place; their proxies are valid during the call only and
//   raise afterwards.
// - Upcalls: a Python method that calls the base class's method of the same
//   name (or a subclass that does not define it) reaches the library's own
//   implementation, never the director again.
%{
#include "vireloc/elements/UserElement.hh"
#include "vireloc/elements/UserField.hh"
#include "vireloc/elements/UserVisitor.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/wakes/UserEffect.hh"
#include "python_error.hh"

namespace vireloc_directors {

// A proxy of a library object that does not own it, valid until revoke.
inline PyObject *borrowed_proxy(const void *object, swig_type_info *type)
{
  return SWIG_NewPointerObj(const_cast<void *>(object), type, 0);
}

// At the end of the call, however it ends: a proxy kept by Python no longer
// reaches the object (its methods raise TypeError).
class Revoke {
  PyObject *proxy;

public:
  explicit Revoke(PyObject *p) : proxy(p) {}
  Revoke(const Revoke &) = delete;
  Revoke &operator=(const Revoke &) = delete;
  ~Revoke()
  {
    if (!proxy)
      return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (SwigPyObject *sobj = SWIG_Python_GetSwigThis(proxy))
      sobj->ptr = nullptr;
    PyErr_Restore(type, value, tb);
  }
};

// Sets TypeError for a value the director cannot use and throws it.
[[noreturn]] inline void type_mismatch(const char *type)
{
  const std::string text = std::string("SWIG director type mismatch in output value of type '") + type + "'";
  if (!PyErr_Occurred())
    PyErr_SetString(PyExc_TypeError, text.c_str());
  throw vireloc_python::PythonError(text, PyExc_TypeError);
}

[[noreturn]] inline void method_failed(const char *method)
{
  throw vireloc_python::PythonError(std::string("SWIG director method error. Error detected when calling '") + method +
                                    "'");
}

// The class a director stands for, by the type of its `this`.
inline const char *class_name(const UserElement *) { return "UserElement"; }
inline const char *class_name(const UserField *) { return "UserField"; }
inline const char *class_name(const UserEffect *) { return "UserEffect"; }
inline const char *class_name(const UserVisitor *) { return "UserVisitor"; }

[[noreturn]] inline void method_failed(const char *class_name, const char *method)
{
  method_failed((std::string(class_name) + "." + method).c_str());
}

// Sets a Python error of the given type unless one is pending.
inline void set_error(PyObject *type, const char *text)
{
  if (!PyErr_Occurred())
    PyErr_SetString(type, text);
}

using Field = std::pair<StaticVector<3>, StaticVector<3>>;

inline Field zero_field() { return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)}; }

// The Python field failed: the failure is kept for the running call to
// report, the field is zero from then on, and the run stops at its next
// check for an interruption.
inline Field field_failed(const UserField &field)
{
  vireloc_python::field_failed_in_call() = true;
  try {
    method_failed("UserField.get_field");
  } catch (...) {
    field.record_failure(std::current_exception());
  }
  return zero_field();
}

// Whether the Python field may be called now: on the thread holding the
// interpreter lock, and not after a failure in the same call.
inline bool field_callable(const UserField &field)
{
  if (field.has_failed())
    return false;
  if (PyGILState_Check())
    return true;
  VRL::error() << "UserField(): a field written in Python cannot be evaluated on a worker thread\n";
  field.record_failure(std::make_exception_ptr(
      std::runtime_error("UserField(): a field written in Python cannot be evaluated on a worker thread\n")));
  return false;
}

// One field vector of three numbers; false with a Python error set.
inline bool read_field_vector(PyObject *item, StaticVector<3> &v)
{
  // The common case, a float64 array of 3, is read where it is.
  if (PyArray_Check(item)) {
    PyArrayObject *a = reinterpret_cast<PyArrayObject *>(item);
    if (PyArray_NDIM(a) == 1 && PyArray_TYPE(a) == NPY_DOUBLE && PyArray_ISALIGNED(a) && PyArray_ISNOTSWAPPED(a)) {
      if (PyArray_DIM(a, 0) != 3) {
        set_error(PyExc_ValueError, "Both field vectors must contain exactly 3 elements.");
        return false;
      }
      const char *data = PyArray_BYTES(a);
      const npy_intp stride = PyArray_STRIDE(a, 0);
      for (int j = 0; j < 3; ++j)
        v[j] = *reinterpret_cast<const double *>(data + j * stride);
      return true;
    }
  }
  PyArrayObject *a = reinterpret_cast<PyArrayObject *>(
      PyArray_FromAny(item, PyArray_DescrFromType(NPY_DOUBLE), 1, 1, vireloc_numpy::input_requirements, nullptr));
  if (!a)
    return false;
  const bool three = PyArray_DIM(a, 0) == 3;
  if (three) {
    const double *data = static_cast<const double *>(PyArray_DATA(a));
    for (int j = 0; j < 3; ++j)
      v[j] = data[j];
  } else {
    set_error(PyExc_ValueError, "Both field vectors must contain exactly 3 elements.");
  }
  Py_DECREF(a);
  return three;
}

// The result of the Python get_field: E and B, or zero fields with the
// failure recorded. A pair is a tuple or list of two vectors, or a 2 x 3
// array (E and B as its rows); anything else (six numbers, one vector, a
// string) fails the call as None does, instead of running on with no field.
inline Field field_result(PyObject *result, const UserField &field)
{
  static const char *expected = "; it must return a tuple (Numpy array, Numpy array).";
  // Most likely a forgotten return: no field to go on with.
  if (result == Py_None) {
    set_error(PyExc_TypeError, (std::string("UserField.get_field returned None") + expected).c_str());
    return field_failed(field);
  }
  const bool rows = PyArray_Check(result) && PyArray_NDIM(reinterpret_cast<PyArrayObject *>(result)) == 2 &&
                    PyArray_DIM(reinterpret_cast<PyArrayObject *>(result), 0) == 2;
  const bool pair = (PyTuple_Check(result) || PyList_Check(result)) && PySequence_Fast_GET_SIZE(result) == 2;
  if (!rows && !pair) {
    set_error(PyExc_TypeError,
              (std::string("UserField.get_field returned a '") + Py_TYPE(result)->tp_name + "', not a pair" + expected).c_str());
    return field_failed(field);
  }
  PyObject *items = PySequence_Fast(result, "");
  if (!items)
    return field_failed(field);
  Field f;
  const bool read = read_field_vector(PySequence_Fast_GET_ITEM(items, 0), f.first) &&
                    read_field_vector(PySequence_Fast_GET_ITEM(items, 1), f.second);
  Py_DECREF(items);
  return read ? f : field_failed(field);
}

// The result of the Python compute_force: the force (rows x 3) and the
// bunch of created particles. Anything unusable throws with its Python error.
template <class BunchT>
std::pair<MatrixNd, BunchT> force_result(PyObject *result, swig_type_info *bunch_type, const char *expected,
                                         const char *second)
{
  std::pair<MatrixNd, BunchT> out;
  const bool array = PyArray_Check(result);
  const bool pair = (PyTuple_Check(result) || PyList_Check(result)) && PySequence_Fast_GET_SIZE(result) == 2;
  if (!array && !pair) {
    set_error(PyExc_TypeError, expected);
    method_failed("UserEffect.compute_force");
  }
  PyObject *force = array ? result : PySequence_Fast_GET_ITEM(result, 0);
  PyArrayObject *a = vireloc_numpy::request(force, NPY_DOUBLE);
  if (!a)
    method_failed("UserEffect.compute_force");
  const vireloc_numpy::Shape s = vireloc_numpy::shape_of(a);
  const size_t columns = s.ndim == 1 ? size_t(s.d0) : size_t(s.d1);
  if (columns != 3) {
    Py_DECREF(a);
    set_error(PyExc_ValueError, "The force matrix must have exactly 3 columns.");
    method_failed("UserEffect.compute_force");
  }
  const size_t rows = s.ndim == 1 ? 1 : size_t(s.d0);
  const npy_intp row_stride = s.ndim == 1 ? 0 : s.s0;
  const npy_intp column_stride = s.ndim == 1 ? s.s0 : s.s1;
  const char *base = PyArray_BYTES(a);
  out.first.resize(rows, 3);
  vireloc_numpy::parallel_rows(rows, [&](size_t i) {
    const char *row = base + npy_intp(i) * row_stride;
    double *to = out.first.row_data(i);
    for (size_t j = 0; j < 3; ++j)
      to[j] = *reinterpret_cast<const double *>(row + npy_intp(j) * column_stride);
  });
  Py_DECREF(a);
  if (!array) {
    void *created = nullptr;
    PyObject *item = PySequence_Fast_GET_ITEM(result, 1);
    if (!SWIG_IsOK(SWIG_ConvertPtr(item, &created, bunch_type, 0)) || !created) {
      set_error(PyExc_TypeError, second);
      method_failed("UserEffect.compute_force");
    }
    out.second = *static_cast<BunchT *>(created);
  }
  return out;
}

template <class BunchT>
PyObject *force_to_python(const MatrixNd &force, BunchT *created, swig_type_info *type)
{
  PyObject *f = vireloc_numpy::matrix_to_numpy(force);
  if (!f) {
    delete created;
    return nullptr;
  }
  return Py_BuildValue("[NN]", f, SWIG_NewPointerObj(created, type, SWIG_POINTER_OWN));
}

// The copy of a director: a library copy bound to the same Python object,
// holding a reference of its own.
template <class Director, class Base>
std::shared_ptr<Base> director_copy(const Base &object)
{
  auto *director = dynamic_cast<const Director *>(&object);
  if (!director)
    return nullptr;
  auto copy = std::make_shared<Director>(*director);
  // One reference whatever the flag copied from the source says: swig_incref
  // takes it when the flag is set, swig_disown sets the flag and takes it.
  copy->swig_incref();
  copy->swig_disown();
  return copy;
}

}  // namespace vireloc_directors
%}

// ---- the operations forwarded to Python ----
%feature("director") UserElement;
%feature("director") UserField;
%feature("director") UserEffect;
%feature("director") UserVisitor;

// Everything else keeps the library's implementation (clone included:
// answered without Python, see director_copy).
%define VIRELOC_NOT_FORWARDED(CLASS)
%feature("nodirector") CLASS::clone;
%feature("nodirector") CLASS::track_beam;
%feature("nodirector") CLASS::track0;
%feature("nodirector") CLASS::track0_initialize;
%feature("nodirector") CLASS::track0_finalize;
%feature("nodirector") CLASS::get_particle_selector;
%feature("nodirector") CLASS::accept_;
%feature("nodirector") CLASS::needs_autophase;
%feature("nodirector") CLASS::autophase;
%feature("nodirector") CLASS::set_tt_nsteps;
%feature("nodirector") CLASS::set_sc_nsteps;
%feature("nodirector") CLASS::set_cfx_nsteps;
%feature("nodirector") CLASS::set_nsteps;
%feature("nodirector") CLASS::get_field(const VectorNd &, const VectorNd &, const VectorNd &, const VectorNd &) const;
%enddef
VIRELOC_NOT_FORWARDED(UserElement)
VIRELOC_NOT_FORWARDED(UserField)
%feature("nodirector") UserElement::get_field;
%feature("nodirector") UserEffect::clone;
%feature("nodirector") UserVisitor::visit(Element *);
%feature("nodirector") UserVisitor::visit(Lattice *);
%feature("nodirector") UserVisitor::visit(Volume *);
%feature("nodirector") UserVisitor::visit(SBend *);
%feature("nodirector") UserVisitor::visit(Screen *);
%feature("nodirector") UserVisitor::visit(Sextupole *);
%feature("nodirector") UserVisitor::visit(Multipole *);
%feature("nodirector") UserVisitor::visit(Quadrupole *);
%feature("nodirector") UserVisitor::visit(TimeDependent_Field *);
%feature("nodirector") UserVisitor::should_stop;

// A raising Python method: its error leaves the director as a PythonError.
%feature("director:except") {
  if ($error != NULL) {
    vireloc_directors::method_failed(vireloc_directors::class_name(this), "$symname");
  }
}
// ... except in get_field, which runs inside the integrators and never throws.
%feature("director:except") UserField::get_field {
  if ($error != NULL) {
    return vireloc_directors::field_failed(*this);
  }
}

// ---- arguments handed to Python ----
%typemap(directorin) Bunch6d &bunch, const Bunch6d &bunch
  "$input = vireloc_directors::borrowed_proxy(&$1, SWIGTYPE_p_Bunch6d);
  vireloc_directors::Revoke bunch_revoke($input);"
%typemap(directorin) const Bunch6dT &bunch
  "$input = vireloc_directors::borrowed_proxy(&$1, SWIGTYPE_p_Bunch6dT);
  vireloc_directors::Revoke bunch_revoke($input);"
// As from a container: a Python element handed by reference is its Python object.
%typemap(directorin) std::shared_ptr< Element > element "$input = vireloc_py::element_to_python($1);"
// The field's first coordinate opens the call: Python is called only where it may be.
%typemap(directorin) double x {
  if (!vireloc_directors::field_callable(*this))
    return vireloc_directors::zero_field();
  $input = PyFloat_FromDouble($1);
}

// ---- results taken from Python ----
%typemap(directorout, fragment="vireloc_numbers") double {
  double value;
  if (!SWIG_IsOK(vireloc_numbers::as_double($input, &value))) {
    PyErr_Clear();
    vireloc_directors::type_mismatch("double");
  }
  $result = value;
}
%typemap(directorout) std::pair< StaticVector< 3 >, StaticVector< 3 > > {
  $result = vireloc_directors::field_result($input, *this);
}
%typemap(directorout) std::pair< MatrixNd, Bunch6d > {
  $result = vireloc_directors::force_result<Bunch6d>($input, SWIGTYPE_p_Bunch6d,
      "Expected a tuple of (NumPy array, Bunch6d)", "Second element of the tuple must be a Bunch6d.");
}
%typemap(directorout) std::pair< MatrixNd, Bunch6dT > {
  $result = vireloc_directors::force_result<Bunch6dT>($input, SWIGTYPE_p_Bunch6dT,
      "Expected a tuple of (NumPy array, Bunch6dT)", "Second element of the tuple must be a Bunch6dT.");
}

// ---- visitors ----
%shared_ptr(UserVisitor)
// From Python, UserVisitor.visit is the one overridable operation: a
// subclass that calls it (or does not define visit) reaches the library's
// default, never the class-specific overloads that would call Python again.
%ignore UserVisitor::visit(Element *);
%ignore UserVisitor::visit(Lattice *);
%ignore UserVisitor::stop_element;
%ignore UserVisitor::stop_flag;
%include "vireloc/elements/UserVisitor.hh"
VIRELOC_OPEN_TO_SUBCLASSES(UserVisitor)

// ---- elements ----
%shared_ptr(UserElement)
%shared_ptr(UserField)
%ignore UserElement::track_beam;
%ignore UserElement::accept_;
%ignore UserElement::clone;
%ignore UserField::accept_;
%ignore UserField::clone;
%include "vireloc/elements/UserElement.hh"
%include "vireloc/elements/UserField.hh"
VIRELOC_OPEN_TO_SUBCLASSES(UserElement)
VIRELOC_OPEN_TO_SUBCLASSES(UserField)

// ---- effects ----
// The hooks called from Python give [force array, bunch of the particles the
// effect creates], as CollectiveEffect.compute_force does.
%typemap(out) std::pair< MatrixNd, Bunch6d > {
  $result = vireloc_directors::force_to_python($1.first, new Bunch6d(std::move($1.second)), SWIGTYPE_p_Bunch6d);
  if (!$result) SWIG_fail;
}
%typemap(out) std::pair< MatrixNd, Bunch6dT > {
  $result = vireloc_directors::force_to_python($1.first, new Bunch6dT(std::move($1.second)), SWIGTYPE_p_Bunch6dT);
  if (!$result) SWIG_fail;
}
%shared_ptr(UserEffect)
%ignore UserEffect::clone;
%include "vireloc/wakes/UserEffect.hh"
VIRELOC_OPEN_TO_SUBCLASSES(UserEffect)
// Besides its hooks, the other forms of every effect (selectors, trains,
// the force-argument forms); they reach the hooks through the library.
VIRELOC_EFFECT_FORCE_FORMS(UserEffect)


%wrapper %{
namespace vireloc_directors {
bool field_bound_to_calling_thread(const UserField &field)
{
  return dynamic_cast<const Swig::Director *>(&field) != nullptr;
}
}  // namespace vireloc_directors
%}

%init %{
  UserElement::copy_subclass = vireloc_directors::director_copy<SwigDirector_UserElement, UserElement>;
  UserField::copy_subclass = vireloc_directors::director_copy<SwigDirector_UserField, UserField>;
  UserField::bound_to_calling_thread = vireloc_directors::field_bound_to_calling_thread;
  UserEffect::copy_subclass = vireloc_directors::director_copy<SwigDirector_UserEffect, UserEffect>;
%}

VIRELOC_EFFECT_CLASS(60, UserEffect)

// A Python element comes back from a container as the Python object itself
// when the container holds that very element (append_ref, insert_ref...);
// a library copy of it (append, clone) comes back as a proxy of its class
// that shares the copy, whose operations still call the Python methods.
%{
namespace vireloc_directors {
template <class T>
PyObject *user_element_to_python(const std::shared_ptr<Element> &element, swig_type_info *type)
{
  auto user = std::dynamic_pointer_cast<T>(element);
  if (!user)
    return nullptr;
  if (auto *director = dynamic_cast<Swig::Director *>(user.get())) {
    PyObject *self = director->swig_get_self();
    void *held = nullptr;
    if (self && SWIG_IsOK(SWIG_ConvertPtr(self, &held, type, 0)) && held &&
        static_cast<std::shared_ptr<T> *>(held)->get() == user.get()) {
      Py_INCREF(self);
      return self;
    }
  }
  return SWIG_NewPointerObj(new std::shared_ptr<T>(user), type, SWIG_POINTER_OWN);
}
}  // namespace vireloc_directors
%}
%define VIRELOC_USER_ELEMENT_CLASS(RANK, CLASS)
%init %{
  vireloc_py::register_derived_class<Element>(RANK, SWIGTYPE_p_std__shared_ptrT_##CLASS##_t,
      [](const std::shared_ptr<Element> &element) -> PyObject * {
        return vireloc_directors::user_element_to_python<CLASS>(element, SWIGTYPE_p_std__shared_ptrT_##CLASS##_t);
      });
%}
%enddef
VIRELOC_USER_ELEMENT_CLASS(45, UserElement)
VIRELOC_USER_ELEMENT_CLASS(45, UserField)

// __disown__ hands the object to the library like disown_<class>; the proxy
// keeps its share (the object is held by shared pointers, there is no
// ownership to take from it).
%pythoncode %{
def disown_UserElement(element):
    """disown_UserElement(element): hands a Python subclass object of UserElement to the library, which then keeps it alive."""
    return _Vireloc.disown_UserElement(element)


def disown_UserField(field):
    """disown_UserField(field): hands a Python subclass object of UserField to the library, which then keeps it alive."""
    return _Vireloc.disown_UserField(field)


def disown_UserEffect(effect):
    """disown_UserEffect(effect): hands a Python subclass object of UserEffect to the library, which then keeps it alive."""
    return _Vireloc.disown_UserEffect(effect)


def disown_UserVisitor(visitor):
    """disown_UserVisitor(visitor): hands a Python subclass object of UserVisitor to the library, which then keeps it alive."""
    return _Vireloc.disown_UserVisitor(visitor)



def _vireloc_disown_method(disown):
    def __disown__(self):
        disown(self)
        return weakref.proxy(self)
    return __disown__


for _cls, _disown in ((UserElement, disown_UserElement), (UserField, disown_UserField),
                      (UserEffect, disown_UserEffect), (UserVisitor, disown_UserVisitor)):
    _cls.__disown__ = _vireloc_disown_method(_disown)
del _cls, _disown
%}
