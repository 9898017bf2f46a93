# help() of the module: every public class, method, function and attribute
# says what it takes and gives, beyond the signature the generator writes by
# itself, and the documented units are those of the accessors.
import inspect
import re

import pytest

import Vireloc as V

# Lines the generator writes without being told anything: a signature
# ("name(Type arg, ...) -> Type"), an attribute's type ("x : double"), the
# default class text and the overload headings.
_SIGNATURE = re.compile(r"^[\w.]+\(.*\)(\s*->\s*[\w:<>,*&\s]+)?$")
_ATTRIBUTE_TYPE = re.compile(r"^\w+ : [\w:<>,*&\s]+$")
_GENERATED = re.compile(r"^(Proxy of C\+\+ .*|Overload \d+:|Parameters|-+|The membership flag)$")

# Protocol methods that belong to the API; the other dunders (operators,
# repr, the generator's own) are left to Python's conventions.
_PROTOCOL = {"__init__", "__call__", "__getitem__", "__setitem__", "__len__", "__iter__", "__assign__", "__imul__", "__itruediv__"}


def _says_something(doc):
    for line in (doc or "").splitlines():
        line = line.strip()
        if line and not (_SIGNATURE.match(line) or _ATTRIBUTE_TYPE.match(line) or _GENERATED.match(line)):
            return True
    return False


def _public_classes():
    for name, obj in sorted(vars(V).items()):
        if isinstance(obj, type) and not name.startswith("_") and obj.__module__ in ("Vireloc", "_Vireloc"):
            yield name, obj


def _public_members(cls):
    for name, attr in sorted(vars(cls).items()):
        if name == "thisown" or (name.startswith("_") and name not in _PROTOCOL):
            continue
        if isinstance(attr, (staticmethod, classmethod)):
            attr = attr.__func__
        if name == "__init__" and "No constructor defined" in inspect.getsource(attr):
            continue  # not constructible: the class's own text says so
        if isinstance(attr, property) or callable(attr):
            yield name, attr


def _public_functions():
    for name, obj in sorted(vars(V).items()):
        if name.startswith("_") or isinstance(obj, type) or not callable(obj):
            continue
        if getattr(obj, "__module__", None) in ("Vireloc", "_Vireloc") or type(obj).__name__ == "builtin_function_or_method":
            yield name, obj


def _undocumented():
    missing = []
    for cname, cls in _public_classes():
        if not _says_something(cls.__doc__):
            missing.append(cname)
        for mname, member in _public_members(cls):
            if not _says_something(member.__doc__):
                missing.append(cname + "." + mname)
    for fname, f in _public_functions():
        if not _says_something(f.__doc__):
            missing.append(fname)
    return missing


def test_the_module_describes_its_units_and_variables():
    assert _says_something(V.__doc__)
    for text in ("mm/c", "MeV/c", "V/m", "clight", "number_of_threads", "SC_engine"):
        assert text in V.__doc__


def test_every_public_class_method_function_and_attribute_is_documented():
    missing = _undocumented()
    classes = sorted({m.split(".")[0] for m in missing})
    assert not missing, "%d names without a docstring beyond their signature, in %d classes or functions:\n%s" % (
        len(missing), len(classes), "\n".join(
            "  %s: %s" % (c, " ".join(m.split(".", 1)[1] for m in missing if m.startswith(c + ".")) or "(the class itself)")
            for c in classes))


def test_the_signature_stays_in_front_of_the_text():
    # help() still shows how to call a method, above what it does.
    doc = V.Bunch6d.resize.__doc__
    assert "resize(Bunch6d self, size_t n)" in doc and _says_something(doc)
    assert "double" in V.Particle.x.__doc__ and "(mm)" in V.Particle.x.__doc__


def _lookup(qualified):
    obj = V
    for part in qualified.split("."):
        obj = getattr(obj, part)
    return obj


# Units stated by the interface, as help() must show them.
UNITS = [
    ("Element.get_length", "(m)"),
    ("Element.set_aperture_x", "m"),
    ("Element.get_aperture_x", "(m;"),
    ("Element.get_field", "V/m"),
    ("Element.get_field", "(T)"),
    ("Element.get_S", "(m;"),
    ("Quadrupole.get_strength", "T/m"),
    ("Quadrupole.get_gradient", "T/m"),
    ("Quadrupole.get_K1", "1/m^2"),
    ("Sextupole.get_strength", "T/m^2"),
    ("SBend.get_angled", "deg"),
    ("SBend.set_Bfield", "(T)"),
    ("SBend.set_h", "1/m"),
    ("SBend.get_P_over_Q", "MeV/c"),
    ("Solenoid.get_inner_R", "(m)"),
    ("Solenoid.get_KS", "1/m"),
    ("Multipole.get_static_Bfield", "(T)"),
    ("ConstantField.set_static_Efield", "V/m"),
    ("Particle.x", "(mm)"),
    ("Particle.xp", "(mrad)"),
    ("Particle.t", "(mm/c)"),
    ("Particle.Pc", "(MeV/c)"),
    ("Particle.S_lost", "(m)"),
    ("Particle.mass", "MeV/c^2"),
    ("ParticleT.Pz", "(MeV/c)"),
    ("ParticleT.t_lost", "(mm/c)"),
    ("Particle.get_kinetic_energy", "(MeV)"),
    ("Bunch6d.S", "(m)"),
    ("Bunch6d.get_phase_space", "mrad"),
    ("Bunch6d.kick", "MeV/m"),
    ("Bunch6dT.t", "(mm/c)"),
    ("Bunch6dT.drift", "mm/c"),
    ("Beam.append", "mm/c"),
    ("Bunch6d_info.emitt_x", "mm mrad"),
    ("Bunch6d_info.beta_x", "(m"),
    ("Bunch6dT_Generator.q_total", "nC"),
    ("Bunch6dT_Generator.sig_t", "ns"),
    ("Frame.get_origin", "mm"),
    ("Lattice.get_transport_table", "mm mrad"),
    ("TransferLine", "m"),
    ("push_in_static_field", "V/m"),
    ("push_in_static_field_t", "mm/c"),
    ("lorentz_boost", "units of c"),
    ("CollectiveEffect.compute_force", "MeV/m"),
    ("Static_Magnetic_FieldMap_1d.set_hz", "(m)"),
    ("Screen.set_time_window", "mm/c"),
    ("Bpm.get_reading", "mm"),
]


@pytest.mark.parametrize("name, unit", UNITS, ids=["%s %s" % u for u in UNITS])
def test_docstrings_state_the_units(name, unit):
    assert unit in (_lookup(name).__doc__ or "")
