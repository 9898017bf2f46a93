// Lattices, views of lattices and the screen collection.
//
// A Lattice item (lattice[i], iteration) is a proxy of the element's
// most-derived class that shares the element and keeps the lattice alive
// (its shared pointer also owns a share of the lattice). Iteration takes a
// snapshot of the items present when it starts. A name pattern as the key
// gives the matches of get_elements_by_name: one element alone, else a list;
// a negative index counts from the end and a slice gives a plain list of the
// items (in place), as for a Python list.
%{
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/Lattice_view.hh"
#include "vireloc/lattice/ScreenCollector.hh"

namespace vireloc_py {

// The element of record i as a proxy whose share also holds the lattice and
// the lattices around it (the chain that get_S climbs).
inline PyObject *lattice_item_to_python(Lattice &lattice, size_t i)
{
  struct Hold {
    std::shared_ptr<Element> element;
    std::vector<std::shared_ptr<Element>> containers;
  };
  auto hold = std::make_shared<Hold>();
  hold->element = lattice.get_element(i);
  for (Element *c = &lattice; c; c = c->get_parent_lattice())
    if (auto owner = c->weak_from_this().lock())
      hold->containers.push_back(std::move(owner));
  Element *element = hold->element.get();
  return element_to_python(std::shared_ptr<Element>(hold, element));
}

// lattice[key] for an index, a slice or a name pattern; any other key is a
// TypeError. An index out of range, however large, is std::out_of_range.
inline PyObject *lattice_getitem(Lattice &lattice, PyObject *key)
{
  const Py_ssize_t n = Py_ssize_t(lattice.size());
  if (key && PyUnicode_Check(key)) {
    const char *pattern = PyUnicode_AsUTF8(key);
    return pattern ? generic_list_to_python(lattice.get_elements_by_name(pattern)) : nullptr;
  }
  if (key && PySlice_Check(key)) {
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0)
      return nullptr;
    const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
    PyObject *list = PyList_New(count);
    if (!list)
      return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
      PyObject *item = lattice_item_to_python(lattice, size_t(start + k * step));
      if (!item) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, k, item);
    }
    return list;
  }
  if (key && PyIndex_Check(key)) {
    const Py_ssize_t i = PyNumber_AsSsize_t(key, nullptr);  // clamped when too large
    if (i == -1 && PyErr_Occurred())
      return nullptr;
    if (i < -n || i >= n)
      throw std::out_of_range("error: index out of range");
    return lattice_item_to_python(lattice, size_t(i < 0 ? i + n : i));
  }
  PyErr_Format(PyExc_TypeError, "Lattice indices must be integers, slices or name patterns, not %s",
               key ? Py_TYPE(key)->tp_name : "NULL");
  return nullptr;
}

inline PyObject *lattice_items_to_python(Lattice &lattice)
{
  const size_t n = lattice.size();
  PyObject *list = PyList_New(Py_ssize_t(n));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject *item = lattice_item_to_python(lattice, i);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  return list;
}

// Typed collections: always a list, one proxy per element.
template <typename T>
PyObject *typed_list_to_python(const std::vector<std::shared_ptr<T>> &items)
{
  PyObject *list = PyList_New(Py_ssize_t(items.size()));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject *item = element_to_python(std::static_pointer_cast<Element>(items[i]));
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  return list;
}

// Copies of values, each in an owning proxy.
template <typename T>
PyObject *value_list_to_python(const std::vector<T> &items, swig_type_info *type)
{
  PyObject *list = PyList_New(Py_ssize_t(items.size()));
  if (!list)
    return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject *item = SWIG_NewPointerObj(new T(items[i]), type, SWIG_POINTER_OWN);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, Py_ssize_t(i), item);
  }
  return list;
}

}  // namespace vireloc_py

namespace vireloc_repr {
inline std::string describe(const Lattice &lattice)
{
  return text("Lattice", count(lattice.size(), "element", "elements") + ", " + number(lattice.get_length()) + " m");
}
}  // namespace vireloc_repr
%}

%define VIRELOC_TYPED_ELEMENT_LIST(CLASS)
%typemap(out) std::vector< std::shared_ptr< CLASS > > {
  $result = vireloc_py::typed_list_to_python(static_cast<std::vector< std::shared_ptr< CLASS > > const &>($1));
  if (!$result) SWIG_fail;
}
%enddef
VIRELOC_TYPED_ELEMENT_LIST(Lattice)
VIRELOC_TYPED_ELEMENT_LIST(Screen)
VIRELOC_TYPED_ELEMENT_LIST(Drift)
VIRELOC_TYPED_ELEMENT_LIST(Quadrupole)
VIRELOC_TYPED_ELEMENT_LIST(Corrector)
VIRELOC_TYPED_ELEMENT_LIST(Multipole)
VIRELOC_TYPED_ELEMENT_LIST(Sextupole)
VIRELOC_TYPED_ELEMENT_LIST(Solenoid)
VIRELOC_TYPED_ELEMENT_LIST(SBend)
VIRELOC_TYPED_ELEMENT_LIST(Coil)
VIRELOC_TYPED_ELEMENT_LIST(Bpm)
VIRELOC_TYPED_ELEMENT_LIST(RF_Field)
VIRELOC_TYPED_ELEMENT_LIST(Volume)

%typemap(out) std::vector< Beam > {
  $result = vireloc_py::value_list_to_python(static_cast<std::vector< Beam > const &>($1), SWIGTYPE_p_Beam);
  if (!$result) SWIG_fail;
}
%typemap(out) std::vector< Bunch6d > {
  $result = vireloc_py::value_list_to_python(static_cast<std::vector< Bunch6d > const &>($1), SWIGTYPE_p_Bunch6d);
  if (!$result) SWIG_fail;
}

%shared_ptr(Lattice)
%shared_ptr(Lattice_view)

%ignore Lattice::operator=;
%ignore Lattice::find_element;
%ignore Lattice::remove_element;
%ignore Lattice::replace_element;
%ignore Lattice::insert_element;
%ignore Lattice::insert_element_after;
%ignore Lattice::get_element;
%ignore Lattice::clone;
// Python reads a Beam's BPMs per bunch, in the transport table's shapes.
%ignore Lattice::get_bpm_readings;
%rename(get_bpm_readings) Lattice::get_bpm_readings_per_bunch;
%rename("%s") Lattice::autophase;

%include "vireloc/lattice/Lattice.hh"
%include "vireloc/lattice/Lattice_view.hh"

VIRELOC_ELEMENT_CLASS(38, Lattice)

%extend Lattice {
  // The lattice becomes a copy of the other one (its elements cloned).
  void __assign__(const Lattice &other) { *$self = other; }
  void accept(Visitor &visitor) { $self->accept_(visitor); }
  void accept(ConstVisitor &visitor) const { $self->accept_(visitor); }

  // Record i (negative i from the end), a list of the records of a slice,
  // or the matches of a name pattern.
  PyObject *__getitem__(PyObject *key) { return vireloc_py::lattice_getitem(*$self, key); }
  size_t __len__() const { return $self->size(); }
  PyObject *_items() { return vireloc_py::lattice_items_to_python(*$self); }

  %pythoncode %{
    def __iter__(self):
        """__iter__(self) -> iterator

        Iterates over the elements at the top level of the line, in order."""
        return iter(_Vireloc.Lattice__items(self))

  %}
}
VIRELOC_REPR(Lattice)
