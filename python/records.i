// The repr of the plain records (statistics, Twiss parameters, generator
// settings, tracking options, particles, plasma cells, geometry values): the
// class and every field with its value, in the order help() lists the
// fields, whose texts give the units. Numbers as the other reprs print
// them (six significant digits); long records wrap onto indented lines.
%pythoncode %{
def _vireloc_record_value(value):
    if isinstance(value, float):
        return "%.6g" % value
    if isinstance(value, str):
        return repr(value)
    return str(value) if isinstance(value, (bool, int)) else repr(value)


def _vireloc_record_repr(self):
    _vireloc_this(self)
    cls = next(k for k in type(self).__mro__ if "_vireloc_record_fields" in vars(k))
    items = ["%s = %s" % (name, _vireloc_record_value(getattr(self, name))) for name in cls._vireloc_record_fields]
    lines = ["<%s:" % cls.__name__]
    for i, item in enumerate(items):
        if i and len(lines[-1]) + len(item) > 96:
            lines[-1] += ","
            lines.append("  " + item)
        else:
            lines[-1] += (", " if i else " ") + item
    return "\n".join(lines) + ">"


for _vireloc_class in (Bunch6d_info, Bunch6dT_info, Bunch6d_twiss, Bunch6dT_twiss, Bunch6dT_Generator,
                       TrackingOptions, Plasma_Cell, Particle, ParticleT, FourVector, Rotation, Vector3d, Frame):
    _vireloc_class._vireloc_record_fields = tuple(n for n, v in vars(_vireloc_class).items()
                                                  if isinstance(v, property) and n != "thisown")
    _vireloc_class.__repr__ = _vireloc_record_repr
del _vireloc_class
%}
