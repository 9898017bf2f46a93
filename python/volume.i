// The Volume (elements placed in space, time-based tracking) and the
// tracking options it takes. A Volume item (volume[i], iteration) is a proxy
// of the element's most-derived class sharing the element; Bpm elements are
// not items.
%{
#include "vireloc/volume/TrackingOptions.hh"
#include "vireloc/volume/Volume.hh"

namespace vireloc_repr {
inline std::string describe(const Volume &volume)
{
  return text("Volume", count(volume.size(), "element", "elements") + ", " + number(volume.get_length()) + " m");
}
}  // namespace vireloc_repr
%}

%shared_ptr(TrackingOptions)
%shared_ptr(Volume)

%ignore Volume::operator=;
%ignore Volume::clone;
%ignore Volume::get_element;
%ignore Volume::track_beam;
%rename("%s") Volume::autophase;
%rename(_set_s0_matrix) Volume::set_s0(const MatrixNd &);
%rename(_set_s1_matrix) Volume::set_s1(const MatrixNd &);
%rename(_set_s0_z) Volume::set_s0(double);
%rename(_set_s1_z) Volume::set_s1(double);
%rename(_set_s0_xyz) Volume::set_s0(double, double, double);
%rename(_set_s1_xyz) Volume::set_s1(double, double, double);
%rename(_set_s0_frame) Volume::set_s0(double, double, double, double, double, double);
%rename(_set_s1_frame) Volume::set_s1(double, double, double, double, double, double);
%rename(_set_s0_bunch) Volume::set_s0(const Bunch6dT &, double);
%rename(_set_s1_bunch) Volume::set_s1(const Bunch6dT &, double);
%rename(_set_s0_frame_of) Volume::set_s0(const Frame &);
%rename(_set_s1_frame_of) Volume::set_s1(const Frame &);

// An assignment of a step or a period that no run can take is reported and
// leaves the field as it was.
%typemap(memberin) double dt_mm "if (TrackingOptions::step_accepted($input)) $1 = $input;"
%typemap(memberin) double tt_dt_mm "if (TrackingOptions::period_accepted($input, \"TrackingOptions.tt_dt_mm\")) $1 = $input;"
%typemap(memberin) double sc_dt_mm "if (TrackingOptions::period_accepted($input, \"TrackingOptions.sc_dt_mm\")) $1 = $input;"
%typemap(memberin) double cfx_dt_mm "if (TrackingOptions::period_accepted($input, \"TrackingOptions.cfx_dt_mm\")) $1 = $input;"
%typemap(memberin) double wp_dt_mm "if (TrackingOptions::period_accepted($input, \"TrackingOptions.wp_dt_mm\")) $1 = $input;"
%include "vireloc/volume/TrackingOptions.hh"
%clear double dt_mm;
%clear double tt_dt_mm;
%clear double sc_dt_mm;
%clear double cfx_dt_mm;
%clear double wp_dt_mm;
%include "vireloc/volume/Volume.hh"

VIRELOC_ELEMENT_CLASS(39, Volume)

%extend Volume {
  // The volume becomes a copy of the other one (its elements cloned).
  void __assign__(const Volume &other) { *$self = other; }
  PyObject *__getitem__(int i)
  {
    if (i < 0 || size_t(i) >= $self->size())
      throw std::out_of_range("error: index out of range");
    return vireloc_py::element_to_python($self->get_element(size_t(i)));
  }
  size_t __len__() const { return $self->size(); }

  %pythoncode %{
    def __iter__(self):
        """Iterates over the placed elements (Bpm elements excluded), each a proxy sharing the element."""
        if not isinstance(self, Volume):
            raise TypeError("Volume.__iter__() needs a Volume, not %s" % type(self).__name__)
        return iter([self[i] for i in range(len(self))])

    def _set_plane(self, which, args):
        if not isinstance(self, Volume):
            raise TypeError("Volume.set_%s() needs a Volume, not %s" % (which, type(self).__name__))
        if len(args) == 1:
            a = args[0]
            if isinstance(a, Bunch6dT):
                return getattr(self, "_set_%s_bunch" % which)(a, 0.0)
            if isinstance(a, Frame):  # as get_s0() and get_s1() give it
                return getattr(self, "_set_%s_frame_of" % which)(a)
            if isinstance(a, (int, float)) and not isinstance(a, bool):
                return getattr(self, "_set_%s_z" % which)(float(a))
            return getattr(self, "_set_%s_matrix" % which)(a)
        if len(args) == 2:
            return getattr(self, "_set_%s_bunch" % which)(*args)
        if len(args) == 3:
            return getattr(self, "_set_%s_xyz" % which)(*args)
        if len(args) == 6:
            return getattr(self, "_set_%s_frame" % which)(*args)
        raise TypeError("set_%s() takes a matrix, a number, a Frame, (x, y, z), (x, y, z, roll, pitch, yaw), (bunch) or (bunch, t)" % which)

    def set_s0(self, *args):
        """Entrance plane: (matrix), (z), (x, y, z), (x, y, z, roll, pitch, yaw) in m and rad, (frame) as get_s0() gives it (origin in mm), (bunch[, t])."""
        return Volume._set_plane(self, "s0", args)

    def set_s1(self, *args):
        """Exit plane: (matrix), (z), (x, y, z), (x, y, z, roll, pitch, yaw) in m and rad, (frame) as get_s1() gives it (origin in mm), (bunch[, t])."""
        return Volume._set_plane(self, "s1", args)
  %}
}
VIRELOC_REPR(Volume)
