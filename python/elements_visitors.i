// Visitors, wrapped after every element class so that each visit overload
// takes the class's own proxies. Visitor is held by shared pointer (declared
// in elements.i), ConstVisitor by plain pointer. Python subclasses that the
// library calls back come with the director classes.
%{
#include "vireloc/elements/Visitor.hh"
#include "vireloc/elements/ConstVisitor.hh"
%}

%include "vireloc/elements/ConstVisitor.hh"
%include "vireloc/elements/Visitor.hh"
