"""Every function, class, base, method and attribute of the module's
interface exists under its name, and under the flat names of the extension
module (<Class>_<method>, <Class>_<attribute>_get/_set, new_<Class>, ...),
and exactly the classes without a constructor refuse to be made from
Python."""
import numpy as np
import pytest

import _Vireloc
import Vireloc as V
from api_names import CLASSES, FUNCTIONS

NO_CONSTRUCTOR = sorted(name for name, (_, constructible, _, _) in CLASSES.items() if not constructible)


def test_the_table_holds_the_whole_interface():
    assert len(CLASSES) == 89 and len(FUNCTIONS) == 14
    assert NO_CONSTRUCTOR == ["CollectiveEffect", "Element", "GenericField", "RF_Field", "SpaceCharge"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_module_functions(name):
    assert callable(getattr(V, name))


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_classes_with_their_bases_methods_and_attributes(name):
    bases, _, methods, attributes = CLASSES[name]
    cls = getattr(V, name)
    assert isinstance(cls, type)
    for base in bases:
        assert issubclass(cls, getattr(V, base)), base
    missing = [m for m in methods if not callable(getattr(cls, m, None))]
    assert not missing
    missing = [a for a in attributes if not hasattr(cls, a)]
    assert not missing


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_classes_without_a_constructor_cannot_be_made(name):
    with pytest.raises((AttributeError, TypeError), match="No constructor defined"):
        getattr(V, name)()


@pytest.mark.parametrize("name", sorted(n for n in CLASSES if n not in NO_CONSTRUCTOR))
def test_the_others_have_a_constructor(name):
    """Twenty arguments fit no constructor: the refusal is the argument check of a real one."""
    with pytest.raises(TypeError) as refused:
        getattr(V, name)(*[object()] * 20)
    assert "No constructor defined" not in str(refused.value)


# ---- Flat functions: <Class>_<method>, <Class>_<attribute>_get/_set, new_, delete_ ----


def _flat_names(name):
    bases, constructible, methods, attributes = CLASSES[name]
    names = ["%s_%s" % (name, m) for m in methods]
    names += ["%s_%s_%s" % (name, a, way) for a in attributes for way in ("get", "set")]
    names += ["delete_" + name, name + "_swigregister"]
    if constructible:
        names += ["new_" + name, name + "_swiginit"]
    return names


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_every_class_has_its_flat_functions(name):
    missing = [f for f in _flat_names(name) if not callable(getattr(_Vireloc, f, None))]
    assert not missing


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_a_flat_method_is_the_function_the_class_method_calls(name):
    """A method the class takes from a base has no flat function of its own:
    its flat name must be the one of the base that defines the method."""
    cls = getattr(V, name)
    wrong = []
    for method in CLASSES[name][2]:
        owner = next(k for k in cls.__mro__ if method in vars(k))
        own = getattr(_Vireloc, "%s_%s" % (owner.__name__, method), None)
        if own is not None and getattr(_Vireloc, "%s_%s" % (name, method)) is not own:
            wrong.append(method)
    assert not wrong


def _flat(name, *args):
    return getattr(_Vireloc, name)(*args)


def test_flat_functions_of_maps_structures_and_fields_act_on_the_object():
    rf = V.RF_FieldMap_1d()
    _flat("RF_FieldMap_1d_set_hz", rf, 0.004)
    assert rf.get_hz() == pytest.approx(0.004) and _flat("RF_FieldMap_1d_get_hz", rf) == pytest.approx(0.004)
    grid = V.Static_Electric_FieldMap()
    _flat("Static_Electric_FieldMap_set_hx", grid, 0.002)
    assert grid.get_hx() == pytest.approx(0.002)
    coil = V.Coil()
    _flat("Coil_set_static_Bfield", coil, 0.1, 0.2, 0.3)
    assert np.allclose(np.ravel(_flat("Coil_get_static_Bfield", coil)), [0.1, 0.2, 0.3])
    assert np.allclose(np.ravel(coil.get_static_Bfield()), [0.1, 0.2, 0.3])
    sw = V.SW_Structure()
    assert _flat("SW_Structure_get_cell_length", sw) == sw.get_cell_length()


def test_flat_accessors_of_the_array_attributes():
    laser = V.LaserBeam()
    _flat("LaserBeam_position_set", laser, np.array([0.1, 0.2, 0.3]))
    assert np.allclose(np.ravel(laser.position), [0.1, 0.2, 0.3])
    assert np.allclose(np.ravel(_flat("LaserBeam_direction_get", laser)), np.ravel(laser.direction))
    th = V.ToroidalHarmonics(1.0, 0.5)
    _flat("ToroidalHarmonics_Mcc_set", th, np.array([[1.0, 2.0], [3.0, 4.0]]))
    assert np.array_equal(th.Mcc, [[1.0, 2.0], [3.0, 4.0]])
    assert np.array_equal(_flat("ToroidalHarmonics_Mcc_get", th), th.Mcc)


def test_flat_compute_force_of_a_concrete_effect_is_the_effect_method():
    bunch = V.Bunch6d(938.272, 1.0, 1.0, np.array([[1.0, 0, 0, 0, 0, 100.0]]))
    kick = V.MultipoleKick(np.array([0.0, 0.01]))
    flat_force, _ = _flat("MultipoleKick_compute_force", kick, bunch, 0.0, 1000.0)
    force, _ = kick.compute_force(bunch, 0.0, 1000.0)
    assert np.array_equal(flat_force, force) and np.any(force != 0)
