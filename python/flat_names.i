// Flat functions of the classes whose methods the library keeps on a shared
// intermediate class (the axial and grid maps, the RF structures, the
// static-field mix-in) or on CollectiveEffect: each class gets the flat
// name <Class>_<method> of every method it shows, as the same function the
// intermediate class has. The attributes that Python reads through
// accessors of their own get their <Class>_<attribute>_get/_set names too.
%pythoncode %{
def _vireloc_lend_flat_names(namespace):
    lenders = (RF_AxialMap, RF_Structure, Static_GridMap, Static_AxialMap, StaticFields, CollectiveEffect)
    classes = [c for c in namespace.values() if isinstance(c, type) and issubclass(c, lenders) and c not in lenders
               and c.__name__ in namespace]
    for cls in classes:
        for name in {n for lender in cls.__mro__ if lender in lenders for n in vars(lender)}:
            owner = next(k for k in cls.__mro__ if name in vars(k))
            flat = getattr(_Vireloc, "%s_%s" % (owner.__name__, name), None)
            alias = "%s_%s" % (cls.__name__, name)
            if owner in lenders and callable(flat) and not hasattr(_Vireloc, alias):
                setattr(_Vireloc, alias, flat)
    for alias, flat in (("LaserBeam_position_get", "LaserBeam__get_position_vector"),
                        ("LaserBeam_position_set", "LaserBeam__set_position_vector"),
                        ("LaserBeam_direction_get", "LaserBeam__get_direction_vector"),
                        ("LaserBeam_direction_set", "LaserBeam__set_direction_vector")) + tuple(
            ("ToroidalHarmonics_%s_%s" % (m, way), "ToroidalHarmonics_%s%s" % ("_get_" if way == "get" else "set_", m))
            for m in ("Mcc", "Mcs", "Msc", "Mss") for way in ("get", "set")):
        setattr(_Vireloc, alias, getattr(_Vireloc, flat))


_vireloc_lend_flat_names(globals())
del _vireloc_lend_flat_names
%}
