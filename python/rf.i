// RF elements: the RF_Field base (frequency, phase, reference time, complex
// field), the pillbox cavity and the 3-D RF field maps RF_FieldMap (linear)
// and RF_FieldMap_CINT (cubic). Field queries take x, y, z in mm and t in
// mm/c; the complex field comes back as [E, B], two complex arrays of three
// components. Lengths in m, angles in rad (degrees where the name ends in d).
%{
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/rf/RF_FieldMap.hh"

namespace vireloc_py {
inline PyObject *complex_field_to_python(const RF_Field::ComplexField &f)
{
  PyObject *E = vireloc_numpy::static_vector_to_numpy(f.first, true);
  PyObject *B = E ? vireloc_numpy::static_vector_to_numpy(f.second, true) : nullptr;
  if (!B) {
    Py_XDECREF(E);
    return nullptr;
  }
  return Py_BuildValue("[NN]", E, B);
}
}  // namespace vireloc_py
%}

%shared_ptr(RF_Field)
%shared_ptr(Pillbox_Cavity)
%shared_ptr(RF_FieldMap< TMesh3d_LINT< StaticVector< 3,std::complex< double > > > >)
%shared_ptr(RF_FieldMap< TMesh3d_CINT< StaticVector< 3,std::complex< double > > > >)

%nodefaultctor RF_Field;
%ignore RF_Field::RF_Field;
%ignore RF_Field::operator=;
%ignore RF_Field::track0_initialize;
%ignore RF_Field::needs_autophase;
%ignore RF_Field::autophase;
%ignore RF_Field::accept_;
%ignore RF_Field::unset_t0;
%ignore Pillbox_Cavity::track0_initialize;
%ignore Pillbox_Cavity::Pillbox_Cavity(const Pillbox_Cavity &);
%ignore RF_FieldMap::track0_initialize;
%ignore RF_FieldMap::RF_FieldMap(const RF_FieldMap &);

%extend RF_Field {
  PyObject *get_field_complex(double x, double y, double z, double t) const
  {
    return vireloc_py::complex_field_to_python($self->get_field_complex(x, y, z, t));
  }
}

%include "vireloc/rf/RF_Field.hh"
%feature("docstring") Pillbox_Cavity "RF cavity of pillbox cells (sum of TM modes): mode amplitudes in V/m,
frequency in Hz, cell length in m.

In a Lattice the cavity gets hard-edge kicks of its longitudinal fields at
both ends (end fields, on by default); a Volume integrates its field as it
is and gives no such kicks, so the two roads differ for particles off the
axis where the field at the ends does not vanish. Field tables above 2 GiB
(many cells) are refused.";
%include "vireloc/rf/Pillbox_Cavity.hh"
%include "vireloc/rf/RF_FieldMap.hh"

%template(RF_FieldMap) RF_FieldMap< TMesh3d_LINT< StaticVector< 3,std::complex< double > > > >;
%template(RF_FieldMap_CINT) RF_FieldMap< TMesh3d_CINT< StaticVector< 3,std::complex< double > > > >;

%{
using RF_FieldMap_LINT_py = RF_FieldMap< TMesh3d_LINT< StaticVector< 3,std::complex< double > > > >;
using RF_FieldMap_CINT_py = RF_FieldMap< TMesh3d_CINT< StaticVector< 3,std::complex< double > > > >;
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_LINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_RF_FieldMapT_TMesh3d_LINTT_StaticVectorT_3_std__complexT_double_t_t_t_t_t
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_CINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_RF_FieldMapT_TMesh3d_CINTT_StaticVectorT_3_std__complexT_double_t_t_t_t_t
%}

// Ranks of the most-derived test (a class before its bases).
VIRELOC_ELEMENT_CLASS(30, Pillbox_Cavity)
VIRELOC_ELEMENT_CLASS(31, RF_FieldMap_LINT_py)
VIRELOC_ELEMENT_CLASS(32, RF_FieldMap_CINT_py)
VIRELOC_ELEMENT_CLASS(39, RF_Field)
