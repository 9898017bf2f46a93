// Elements, transport tables and collective effects.
//
// Elements and effects are held by shared pointers. An element or an effect
// coming back from the library is a proxy of its most-derived registered
// class: every element class registers itself with VIRELOC_ELEMENT_CLASS
// (its rank in the order of the tests, its class), every effect class with
// VIRELOC_EFFECT_CLASS. The wrapped bases close the order (ConstantField,
// GenericField, Element last), so a class of the library that has no proxy
// of its own comes back as its nearest wrapped base, never as None.
%{
#include <algorithm>
#include <functional>
#include <vector>
#include "vireloc/elements/Element.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/opposite_charges.hh"
#include "effect_forces.hh"
#include "repr_support.hh"

namespace vireloc_py {

template <typename Base>
struct DerivedClass {
  int rank;
  swig_type_info *type;  // of the class's shared pointer
  // A new owning proxy when the object is of the class, else nullptr with no error set.
  std::function<PyObject *(const std::shared_ptr<Base> &)> make;
};

template <typename Base>
std::vector<DerivedClass<Base>> &derived_classes()
{
  static std::vector<DerivedClass<Base>> classes;
  return classes;
}

template <typename Base>
void register_derived_class(int rank, swig_type_info *type,
                            std::function<PyObject *(const std::shared_ptr<Base> &)> make)
{
  auto &classes = derived_classes<Base>();
  auto at = std::upper_bound(classes.begin(), classes.end(), rank,
                             [](int r, const DerivedClass<Base> &c) { return r < c.rank; });
  classes.insert(at, DerivedClass<Base>{rank, type, std::move(make)});
}

// The Python classes of the registered classes, in the order of the tests.
template <typename Base>
PyObject *registered_classes()
{
  const auto &classes = derived_classes<Base>();
  PyObject *list = PyList_New(0);
  for (const auto &c : classes) {
    auto *data = static_cast<SwigPyClientData *>(c.type->clientdata);
    if (list && data && data->klass && PyList_Append(list, data->klass) < 0)
      Py_CLEAR(list);
  }
  return list;
}

template <typename Base>
PyObject *most_derived_to_python(const std::shared_ptr<Base> &object)
{
  if (object)
    for (const auto &c : derived_classes<Base>()) {
      PyObject *proxy = c.make(object);
      if (proxy || PyErr_Occurred())
        return proxy;
    }
  Py_RETURN_NONE;
}

inline PyObject *element_to_python(const std::shared_ptr<Element> &e) { return most_derived_to_python(e); }
inline PyObject *collective_effect_to_python(const std::shared_ptr<CollectiveEffect> &e)
{
  return most_derived_to_python(e);
}

// One item alone, otherwise a list of all of them (none included).
template <typename Base>
PyObject *generic_list_to_python(const std::vector<std::shared_ptr<Base>> &items)
{
  if (items.size() == 1)
    return most_derived_to_python(items.front());
  PyObject *list = PyList_New(Py_ssize_t(items.size()));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject *item = most_derived_to_python(items[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  return list;
}

inline PyObject *field_pair_to_python(const std::pair<StaticVector<3>, StaticVector<3>> &f)
{
  PyObject *E = vireloc_numpy::static_vector_to_numpy(f.first);
  PyObject *B = E ? vireloc_numpy::static_vector_to_numpy(f.second) : nullptr;
  if (!B) {
    Py_XDECREF(E);
    return nullptr;
  }
  return Py_BuildValue("(NN)", E, B);
}

inline PyObject *matrix_pair_to_python(const std::pair<MatrixNd, MatrixNd> &f)
{
  PyObject *E = vireloc_numpy::matrix_to_numpy(f.first);
  PyObject *B = E ? vireloc_numpy::matrix_to_numpy(f.second) : nullptr;
  if (!B) {
    Py_XDECREF(E);
    return nullptr;
  }
  return Py_BuildValue("(NN)", E, B);
}

// [list of the force arrays of a train, proxy owning `created`]; nullptr with
// the Python error set on failure (created is then released).
template <class TRAIN>
PyObject *forces_and_train(const std::valarray<MatrixNd> &forces, TRAIN *created, swig_type_info *type)
{
  PyObject *train = SWIG_NewPointerObj(created, type, SWIG_POINTER_OWN);
  PyObject *list = train ? PyList_New(Py_ssize_t(forces.size())) : nullptr;
  for (size_t i = 0; list && i < forces.size(); ++i) {
    PyObject *force = vireloc_numpy::matrix_to_numpy(forces[i]);
    if (!force)
      Py_CLEAR(list);
    else
      PyList_SET_ITEM(list, Py_ssize_t(i), force);
  }
  if (!list) {
    Py_XDECREF(train);
    return nullptr;
  }
  return Py_BuildValue("[NN]", list, train);
}

// An owning proxy of a bunch or train made by the library; nullptr (the
// Python error set) for none.
template <class T>
PyObject *owned(std::unique_ptr<T> object, swig_type_info *type)
{
  return object ? SWIG_NewPointerObj(object.release(), type, SWIG_POINTER_OWN) : nullptr;
}

}  // namespace vireloc_py
%}

%define VIRELOC_DERIVED_CLASS(BASE, RANK, CLASS)
%init %{
  vireloc_py::register_derived_class<BASE>(RANK, SWIGTYPE_p_std__shared_ptrT_##CLASS##_t,
                                           [](const std::shared_ptr<BASE> &object) -> PyObject * {
    auto derived = std::dynamic_pointer_cast<CLASS>(object);
    if (!derived)
      return nullptr;
    return SWIG_NewPointerObj(new std::shared_ptr<CLASS>(derived), SWIGTYPE_p_std__shared_ptrT_##CLASS##_t,
                              SWIG_POINTER_OWN);
  });
%}
%enddef
%define VIRELOC_ELEMENT_CLASS(RANK, CLASS)
VIRELOC_DERIVED_CLASS(Element, RANK, CLASS)
%enddef
%define VIRELOC_EFFECT_CLASS(RANK, CLASS)
VIRELOC_DERIVED_CLASS(CollectiveEffect, RANK, CLASS)
%enddef

// ---- transport tables ----
%{
namespace vireloc_repr {
// "<TransportTable: 3 snapshots of 2 bunches>": the list that
// get_transport_table reads (the s-based one unless it is empty).
template <class Snapshots>
std::string describe_snapshots(const Snapshots &snapshots, const char *kind)
{
  size_t bunches = 0;
  for (const auto &snapshot : snapshots)
    bunches = std::max(bunches, snapshot.size());
  return text("TransportTable", count(snapshots.size(), "snapshot", "snapshots") + " of " +
                                    count(bunches, "bunch", "bunches") + kind);
}
inline std::string describe(const TransportTable &t)
{
  return t.snapshots().empty() && !t.snapshots_t().empty() ? describe_snapshots(t.snapshots_t(), " (time-based)")
                                                           : describe_snapshots(t.snapshots(), "");
}
}  // namespace vireloc_repr
%}
%ignore TransportTable::snapshots;
%ignore TransportTable::snapshots_t;
%include "vireloc/elements/TransportTable.hh"
VIRELOC_REPR(TransportTable)

// ---- collective effects ----
%shared_ptr(CollectiveEffect)
%nodefaultctor CollectiveEffect;
%ignore CollectiveEffect::operator=;
%include "vireloc/elements/CollectiveEffect.hh"

%typemap(out) std::shared_ptr< CollectiveEffect >, std::shared_ptr< CollectiveEffect const > {
  $result = vireloc_py::collective_effect_to_python($1);
  if (!$result) SWIG_fail;
}
%typemap(out) std::vector< std::shared_ptr< CollectiveEffect > > {
  $result = vireloc_py::generic_list_to_python(static_cast<std::vector< std::shared_ptr< CollectiveEffect > > const &>($1));
  if (!$result) SWIG_fail;
}

// [force array, bunch of the particles the effect creates]. UserEffect has
// these two forms of its own (the hooks that Python subclasses write).
%extend CollectiveEffect {
  PyObject *compute_force(const Bunch6d &bunch, double S_mm, double dS_mm)
  {
    auto r = $self->compute_force(bunch, S_mm, dS_mm);
    PyObject *force = vireloc_numpy::matrix_to_numpy(r.first);
    if (!force)
      return nullptr;
    PyObject *created = SWIG_NewPointerObj(new Bunch6d(std::move(r.second)), SWIGTYPE_p_Bunch6d, SWIG_POINTER_OWN);
    return Py_BuildValue("[NN]", force, created);
  }
  PyObject *compute_force(const Bunch6dT &bunch, double dt_mm)
  {
    auto r = $self->compute_force(bunch, dt_mm);
    PyObject *force = vireloc_numpy::matrix_to_numpy(r.first);
    if (!force)
      return nullptr;
    PyObject *created = SWIG_NewPointerObj(new Bunch6dT(std::move(r.second)), SWIGTYPE_p_Bunch6dT, SWIG_POINTER_OWN);
    return Py_BuildValue("[NN]", force, created);
  }
}

// The forms every effect answers besides those two: the particles that a
// selector accepts, trains, and the force-argument forms, which fill the
// caller's arrays in place (vireloc_forces) and give the created particles.
%define VIRELOC_EFFECT_FORCE_FORMS(CLASS)
%extend CLASS {
  // [force array, bunch of the particles created]
  PyObject *compute_force(const Bunch6d &bunch, double S_mm, double dS_mm, const ParticleSelector &selector)
  {
    MatrixNd F;
    Bunch6d created = $self->compute_force(F, bunch, S_mm, dS_mm, selector);
    PyObject *force = vireloc_numpy::matrix_to_numpy(F);
    if (!force)
      return nullptr;
    PyObject *made = SWIG_NewPointerObj(new Bunch6d(std::move(created)), SWIGTYPE_p_Bunch6d, SWIG_POINTER_OWN);
    return Py_BuildValue("[NN]", force, made);
  }
  // A train of the good particles: [list of force arrays, one per bunch, train of the particles created]
  PyObject *compute_force(const Beam &beam, double S_mm, double dS_mm)
  {
    std::valarray<MatrixNd> forces;
    Beam created = $self->compute_force(forces, beam, S_mm, dS_mm, ParticleSelector());
    return vireloc_py::forces_and_train(forces, new Beam(std::move(created)), SWIGTYPE_p_Beam);
  }
  PyObject *compute_force(const BeamT &beam, double dt_mm)
  {
    std::valarray<MatrixNd> forces;
    BeamT created = $self->compute_force(forces, beam, dt_mm, ParticleSelector());
    return vireloc_py::forces_and_train(forces, new BeamT(std::move(created)), SWIGTYPE_p_BeamT);
  }
  // force: an array of shape (N, 3) for the N particles of the bunch, filled
  // in place; gives the bunch of the particles created.
  PyObject *compute_force(PyObject *force, const Bunch6d &bunch, double S_mm, double dS_mm,
                          const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_py::owned(vireloc_forces::force_into(force, bunch, [&](MatrixNd &F) {
      return $self->compute_force(F, bunch, S_mm, dS_mm, selector);
    }), SWIGTYPE_p_Bunch6d);
  }
  PyObject *compute_force(PyObject *force, const Bunch6dT &bunch, double dt_mm,
                          const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_py::owned(vireloc_forces::force_into(force, bunch, [&](MatrixNd &F) {
      return $self->compute_force(F, bunch, dt_mm, selector);
    }), SWIGTYPE_p_Bunch6dT);
  }
  // forces: a list of such arrays, one per bunch; gives the train of the particles created.
  PyObject *compute_force(PyObject *forces, const Beam &beam, double S_mm, double dS_mm,
                          const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_py::owned(vireloc_forces::forces_into(forces, beam, [&](std::valarray<MatrixNd> &F) {
      return $self->compute_force(F, beam, S_mm, dS_mm, selector);
    }), SWIGTYPE_p_Beam);
  }
  PyObject *compute_force(PyObject *forces, const BeamT &beam, double dt_mm,
                          const ParticleSelector &selector = ParticleSelector())
  {
    return vireloc_py::owned(vireloc_forces::forces_into(forces, beam, [&](std::valarray<MatrixNd> &F) {
      return $self->compute_force(F, beam, dt_mm, selector);
    }), SWIGTYPE_p_BeamT);
  }
}
%enddef
VIRELOC_EFFECT_FORCE_FORMS(CollectiveEffect)

// ---- elements ----
// Visitors are wrapped in elements_visitors.i, after every element class;
// the containers' accept methods take them as shared objects already.
%shared_ptr(Visitor)
%shared_ptr(Element)
%shared_ptr(GenericField)
%shared_ptr(ConstantField)
%shared_ptr(Drift)
%shared_ptr(TimeDependent_Field)
%shared_ptr(Screen)

%typemap(out) std::shared_ptr< Element >, std::shared_ptr< Element const > {
  $result = vireloc_py::element_to_python($1);
  if (!$result) SWIG_fail;
}
%typemap(out) std::vector< std::shared_ptr< Element > > {
  $result = vireloc_py::generic_list_to_python(static_cast<std::vector< std::shared_ptr< Element > > const &>($1));
  if (!$result) SWIG_fail;
}

%typemap(out) std::pair< StaticVector< 3 >, StaticVector< 3 > > {
  $result = vireloc_py::field_pair_to_python($1);
  if (!$result) SWIG_fail;
}
%typemap(out) std::pair< MatrixNd, MatrixNd > {
  $result = vireloc_py::matrix_pair_to_python($1);
  if (!$result) SWIG_fail;
}

%nodefaultctor Element;
%nodefaultctor GenericField;
%ignore Element::operator=;
%ignore GenericField::operator=;
%ignore TimeDependent_Field::operator=;
%ignore Element::track_beam;
%ignore Element::track0;
%ignore Element::track0_initialize;
%ignore Element::track0_finalize;
%ignore Element::accept_;
%ignore Element::get_particle_selector;
%ignore Element::get_S;  // through the line's survey (below)
%rename(get_S) Element::S_in_line;
%ignore Element::needs_autophase;
%ignore Element::autophase;
%ignore Screen::track_beam;
// A copy: a proxy into the screen would outlive a screen that goes away.
%ignore Screen::get_beam;
%rename(get_beam) Screen::get_beam_copy;
%extend Screen {
  Beam get_beam_copy() const { return $self->get_beam(); }
}

// ---- Python subclasses of library elements and effects ----
// The library tracks an element through its C++ class: a Python subclass of
// a library element that overrides one of the operations the library calls
// itself would have that override silently ignored. Such a class is refused
// when it is made; UserElement and UserField (UserEffect for effects) are
// the classes whose operations Python may write. Subclasses that only add
// methods of their own, or override other methods, stay allowed.
%pythoncode %{
_vireloc_element_operations = frozenset((
    "track", "btrack", "track_table", "accept", "clone", "get_field", "get_field_complex", "get_field_abs",
    "get_length", "set_length", "get_width", "get_height", "set_width", "set_height", "set_nsteps",
    "set_tt_nsteps", "set_sc_nsteps", "set_cfx_nsteps", "set_phi", "set_phid", "set_P_map", "set_P_actual",
    "unset_t0", "t0_is_set", "t0_is_unset", "t0_is_synchronized"))
_vireloc_effect_operations = frozenset(("compute_force", "clone"))


def _vireloc_refuse_ignored_overrides(cls, operations, writable):
    if cls.__module__ == __name__:
        return  # the library's own classes
    open_classes = tuple(globals()[n] for n in writable)
    if issubclass(cls, open_classes):
        return
    for name in sorted(operations):
        owner = next((k for k in cls.__mro__ if name in vars(k)), None)
        if owner is None or owner.__module__ == __name__:
            continue
        base = next((k for k in cls.__mro__ if k.__module__ == __name__ and name in vars(k)), None)
        if base is None:
            continue  # a method of its own, not an override
        raise TypeError("class '%s' overrides %s.%s, which the library calls in C++ and would never see from "
                        "Python; a class whose %s is written in Python must derive from %s"
                        % (cls.__name__, base.__name__, name, name, " or ".join(writable)))
%}

%extend Element {
  %pythoncode %{
    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        _vireloc_refuse_ignored_overrides(cls, _vireloc_element_operations, ("UserElement", "UserField"))
  %}
}
%extend CollectiveEffect {
  %pythoncode %{
    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        _vireloc_refuse_ignored_overrides(cls, _vireloc_effect_operations, ("UserEffect",))
  %}
}

%{
#include <limits>
#include <mutex>
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/Surveyor.hh"

namespace vireloc_py {

// Element::get_S from one walk of the line (Surveyor), kept for the last
// line asked while no call from Python that may change an object has been
// made (vireloc_python::calls_that_may_change, exceptions.i): the same sums
// in the same order, so the same bits. A line that holds a Python subclass
// is walked on every call, as its Python methods may change its lengths
// unseen; an element outside a line, or in a line no shared pointer owns,
// takes Element::get_S itself.
class LineSurvey {
  std::mutex mutex;
  std::weak_ptr<const Element> line;
  unsigned long long count = 0;
  bool kept = false;   // whether entrances may serve
  Surveyor::Entrances entrances;

public:
  double get_S(const Element &element, const std::string &reference)
  {
    const Lattice *top = element.get_parent_lattice();
    if (!top)
      return element.get_S(reference);
    while (top->get_parent_lattice())
      top = top->get_parent_lattice();
    const std::shared_ptr<const Element> held = top->weak_from_this().lock();
    if (!held)
      return element.get_S(reference);
    const unsigned long long now = vireloc_python::calls_that_may_change().load();
    std::lock_guard<std::mutex> lock(mutex);
    if (count != now || line.lock() != held) {
      entrances.clear();
      line.reset();
      Surveyor surveyor(entrances);
      top->accept_(surveyor);
      kept = true;
      for (const auto &entry : entrances)
        if (dynamic_cast<const Swig::Director *>(entry.first))
          kept = false;
      line = held;
      count = now;
    }
    if (!kept)
      return element.get_S(reference);
    const auto found = entrances.find(&element);
    if (found == entrances.end())
      return std::numeric_limits<double>::quiet_NaN();
    return Surveyor::at_reference(element, found->second, reference);
  }
};

inline double line_S(const Element &element, const std::string &reference)
{
  static LineSurvey survey;
  return survey.get_S(element, reference);
}

}  // namespace vireloc_py
%}

%include "vireloc/elements/Element.hh"


%extend Element {
  // Element::get_S, from the survey of the line kept between calls that may
  // change it (above), so that listing every S walks the line once.
  double S_in_line(const std::string &reference = "exit") const { return vireloc_py::line_S(*$self, reference); }

  // Copy assignment of the element's settings (the effects are cloned); the
  // result shares the element, so it stays valid on its own.
  std::shared_ptr< Element > __assign__(const Element &other)
  {
    *$self = other;
    return $self->shared_from_this();
  }

  // Tracks a copy of the input through this element alone, in its own frame;
  // a magnet given P/q of the other sign than the particles says so.
  Bunch6d track(const Bunch6d &bunch)
  {
    Beam beam(bunch);
    opposite_charges::tell_alone(*$self, beam);
    $self->track_beam(beam, false);
    return beam.front();
  }
  Beam track(Beam beam)
  {
    opposite_charges::tell_alone(*$self, beam);
    $self->track_beam(beam, false);
    return beam;
  }
  Bunch6d btrack(const Bunch6d &bunch)
  {
    Beam beam(bunch);
    opposite_charges::tell_alone(*$self, beam);
    $self->track_beam(beam, true);
    return beam.front();
  }
  Beam btrack(Beam beam)
  {
    opposite_charges::tell_alone(*$self, beam);
    $self->track_beam(beam, true);
    return beam;
  }
  TransportTable track_table(Beam &beam, bool backtrack = false)
  {
    opposite_charges::tell_alone(*$self, beam);
    return $self->track_beam(beam, backtrack);
  }

  // The repr names the proxy's class; this gives the rest.
  std::string _describe() const
  {
    std::string what = $self->get_name().empty() ? std::string() : "'" + $self->get_name() + "', ";
    return what + "L = " + vireloc_repr::number($self->get_length()) + " m";
  }
  %pythoncode %{
    def __repr__(self):
        return "<%s: %s>" % (type(self).__name__, _Vireloc.Element__describe(self))
  %}
}

%include "vireloc/elements/GenericField.hh"
%include "vireloc/elements/ConstantField.hh"
%include "vireloc/elements/Drift.hh"
%include "vireloc/elements/TimeDependent_Field.hh"
%include "vireloc/elements/Screen.hh"

// Ranks of the most-derived test (a class before its bases).
VIRELOC_ELEMENT_CLASS(5, Screen)
VIRELOC_ELEMENT_CLASS(8, Drift)
VIRELOC_ELEMENT_CLASS(40, TimeDependent_Field)
VIRELOC_ELEMENT_CLASS(45, ConstantField)
VIRELOC_ELEMENT_CLASS(90, GenericField)
VIRELOC_ELEMENT_CLASS(99, Element)

%inline %{
// Every element class in the order in which a returned element is tested.
PyObject *_element_classes() { return vireloc_py::registered_classes<Element>(); }
%}
