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
