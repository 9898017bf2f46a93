// Lattices, views of lattices and the screen collection.
//
// A Lattice item (lattice[i], iteration) is a proxy of the element's
// most-derived class that shares the element and keeps the lattice alive
// (its shared pointer also owns a share of the lattice). Iteration takes a
// snapshot of the items present when it starts. A name pattern as the key
// gives the matches of get_elements_by_name: one element alone, else a list.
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
%rename("%s") Lattice::autophase;

%include "vireloc/lattice/Lattice.hh"
%include "vireloc/lattice/Lattice_view.hh"

VIRELOC_ELEMENT_CLASS(38, Lattice)

%extend Lattice {
  // The lattice becomes a copy of the other one (its elements cloned).
  void __assign__(const Lattice &other) { *$self = other; }
  void accept(Visitor &visitor) { $self->accept_(visitor); }
  void accept(ConstVisitor &visitor) const { $self->accept_(visitor); }

  PyObject *__getitem__(int i)
  {
    if (i < 0 || size_t(i) >= $self->size())
      throw std::out_of_range("error: index out of range");
    return vireloc_py::lattice_item_to_python(*$self, size_t(i));
  }
  std::vector< std::shared_ptr< Element > > __getitem__(const char *pattern) const
  {
    return $self->get_elements_by_name(pattern);
  }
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
