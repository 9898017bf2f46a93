// help() texts that only Python can attach, once the classes exist: a method
// whose last overload comes from a base class through a using-declaration
// shows that base's text, and a class without a constructor has a generated
// __init__ that only raises.
%pythoncode %{
import inspect as _vireloc_inspect


def _vireloc_late_doc(cls, name, text):
    function = vars(cls)[name]
    head = _vireloc_inspect.cleandoc(function.__doc__ or "")
    function.__doc__ = head + "\n" + text if head else text


_vireloc_field_doc = ("The field at x, y, z in mm (element frame) and t in mm/c: (E in V/m, B in T),\n"
                      "arrays of 3; with four 1-D arrays, N x 3 arrays.")
for _vireloc_class in (Pillbox_Cavity, RF_FieldMap, RF_FieldMap_CINT, RF_AxialMap, RF_Structure, Undulator,
                       ToroidalHarmonics, BroadbandDielectricStructure):
    _vireloc_late_doc(_vireloc_class, "get_field", _vireloc_field_doc)
_vireloc_late_doc(Volume, "get_field", "The superposed field at x, y, z in mm (volume frame) and t in mm/c:\n"
                  "(E in V/m, B in T), arrays of 3; with four 1-D arrays, N x 3 arrays.")
_vireloc_late_doc(SpaceCharge_P2P, "compute_force", "The space-charge forces on the good particles of a Bunch6d or Bunch6dT,\n"
                  "an N x 3 array (Fx, Fy, Fz in MeV/m).")
for _vireloc_class, _vireloc_text in ((RF_Field, "No constructor: RF_Field objects come from the RF element classes."),
                                      (RF_AxialMap, "No constructor: made through RF_FieldMap_1d or RF_FieldMap_2d."),
                                      (RF_Structure, "No constructor: made through SW_Structure or TW_Structure.")):
    _vireloc_late_doc(_vireloc_class, "__init__", _vireloc_text)
del _vireloc_class, _vireloc_text, _vireloc_field_doc
%}
