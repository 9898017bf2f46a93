"""Every function, class, base, method and attribute of the module's
interface exists under its name, and exactly the classes without a
constructor refuse to be made from Python."""
import pytest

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
