// Python elements shared with the library. A Python subclass object handed
// to a function that keeps the element itself (append_ref, insert_ref,
// replace_with, a view's ends...) gives the library one reference to the
// Python object ("disowns" it), so the caller may drop its own: the object
// lives as long as the library shares it. Included before the first
// function taking such an element.
%{
#include "vireloc/elements/Element.hh"

namespace vireloc_directors {
inline void share_with_library(const Element *element)
{
  if (auto *director = dynamic_cast<const Swig::Director *>(element))
    director->swig_disown();
}
}  // namespace vireloc_directors
%}

%typemap(check, noblock=1) std::shared_ptr< Element > {
  vireloc_directors::share_with_library($1.get());
}
%typemap(check, noblock=1) std::shared_ptr< Element > const & {
  vireloc_directors::share_with_library($1->get());
}

// Insertions (append, insert, add and their _ref forms, replace_with) need
// an element: None is refused like a missing reference, instead of adding
// nothing. A view's ends take None on purpose: their parameters have other
// names.
%define VIRELOC_NO_NONE_INSERTED(TYPE, NAME, SHARE)
%typemap(check, noblock=1) TYPE NAME {
  if (!$1) {
    if (!PyErr_Occurred()) {
      SWIG_Error(SWIG_TypeError, "invalid null reference in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
    }
    SWIG_fail;
  }
  SHARE
}
%enddef
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< Element >, e, vireloc_directors::share_with_library($1.get());)
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< Element >, element, vireloc_directors::share_with_library($1.get());)
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< const Element >, e, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< const Element >, element, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< Lattice >, other, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< const Lattice >, other, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< Lattice >, l, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< const Lattice >, l, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< Volume >, v, )
VIRELOC_NO_NONE_INSERTED(std::shared_ptr< const Volume >, v, )
