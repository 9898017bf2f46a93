import math

import numpy as np
import pytest

import Vireloc as V


def test_new_elements_have_their_defaults():
    d = V.Drift(2.0)
    assert d.get_length() == 2.0
    assert d.get_aperture_shape() == "none"
    assert d.get_aperture_x() == -0.001
    assert math.isinf(d.get_width()) and math.isinf(d.get_height())
    assert d.get_name() == ""
    assert (d.get_nsteps(), d.get_cfx_nsteps(), d.get_sc_nsteps(), d.get_tt_nsteps()) == (1, 0, 0, 0)
    assert math.isnan(d.get_S())
    assert d.get_collective_effects() == []
    assert d.get_odeint_algorithm() == "rk2"
    assert repr(d) == "<Drift: L = 2 m>"
    d.set_name("D1")
    assert repr(d) == "<Drift: 'D1', L = 2 m>"


@pytest.mark.parametrize("cls", [V.Element, V.GenericField])
def test_base_classes_cannot_be_made(cls):
    with pytest.raises((TypeError, AttributeError)):
        cls()


def test_apertures_in_metres_with_strict_boundaries():
    d = V.Drift(1.0)
    d.set_aperture_x(0.005)
    assert d.get_aperture_x() == 0.005
    d.set_aperture(0.01)
    assert d.get_aperture_shape() == "circular"
    assert d.get_aperture_area() == pytest.approx(math.pi * 1e-4)
    assert d.is_point_inside_aperture(7, 7) and not d.is_point_inside_aperture(8, 7)
    assert not d.is_point_inside_aperture(10, 0)
    d.set_aperture(0.01, 0.005, "rectangular")
    assert d.get_aperture_area() == pytest.approx(2e-4)
    assert not d.is_point_inside_aperture(10, 0)
    assert d.is_point_inside_aperture(np.nextafter(10, 0), 0)
    p = V.Particle(0, 0, 5, 0, 0, 100)
    assert not d.is_particle_inside_aperture(p)


def test_vectorised_field_repeats_single_values_and_refuses_mismatched_sizes(capsys):
    f = V.ConstantField(1.0)
    f.set_static_Efield(1, 2, 3)
    f.set_static_Bfield(0, 0, 2)
    E, B = f.get_field(np.array([1.0, 2, 3]), np.array([0.0]), np.array([0.0, 500, 2000]), np.array([0.0]))
    assert E.shape == B.shape == (3, 3)
    np.testing.assert_array_equal(E[:2], [[1, 2, 3], [1, 2, 3]])
    np.testing.assert_array_equal(B[2], [0, 0, 0])
    E1, B1 = f.get_field(0, 0, 100, 0)
    np.testing.assert_array_equal(np.ravel(B1), [0, 0, 2])
    with pytest.raises(RuntimeError):
        f.get_field(np.array([1.0, 2, 3]), np.array([0.0, 1]), np.array([0.0]), np.array([0.0]))
    assert "must have the same number of elements or just 1 element" in capsys.readouterr().err


def test_clones_and_assignment_keep_the_class_and_settings():
    d = V.Drift(1.5)
    d.set_nsteps(7)
    d.set_odeint_algorithm("rk4")
    c = d.clone()
    assert type(c) is V.Drift and c.get_nsteps() == 7 and c.get_odeint_algorithm() == "rk4"
    c.set_nsteps(3)
    assert d.get_nsteps() == 7
    assert type(V.Screen().clone()) is V.Screen
    assert type(V.TimeDependent_Field(1).clone()) is V.TimeDependent_Field
    assert type(V.ConstantField(1).clone()) is V.ConstantField
    e = V.Drift(3.0)
    e.set_name("x")
    d.__assign__(e)
    assert d.get_name() == "x" and d.get_nsteps() == 1
    kept = V.Drift(1.0).__assign__(e)  # the result shares its element
    assert type(kept) is V.Drift and kept.get_name() == "x"


def test_container_operations_need_a_container(capsys):
    d = V.Drift(1.0)
    d.set_offsets(0.001, 0, 0)
    assert "Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume." in capsys.readouterr().err
    d.set_offsets(np.array([1.0]))
    assert capsys.readouterr().err != ""
    d.remove()
    assert "Element::remove() can be called only" in capsys.readouterr().err
    d.insert(V.Drift(1.0))
    assert "Element::insert() can be called only" in capsys.readouterr().err
    d.set_sc_engine(None)


def test_time_dependent_fields_follow_and_refuse_circles(capsys):
    f1, f2, f3 = V.TimeDependent_Field(), V.TimeDependent_Field(), V.TimeDependent_Field(1.0)
    assert f1.t0_is_unset() and f1.get_t0() == 0
    f3.set_t0(7)
    f2.synchronize_with(f3)
    f1.synchronize_with(f2)
    assert f1.get_t0() == 7 and f1.t0_is_synchronized()
    f3.synchronize_with(f1)
    assert "circle" in capsys.readouterr().err
    assert f3.t0_is_set()
    f1.set_t0(2.5)
    assert f1.t0_is_set() and f1.get_t0() == 2.5
    f1.unset_t0()
    assert f1.t0_is_unset()


def test_transport_tables_from_python():
    M = np.array([[1.0, 0, 0, 0, 0, 100], [3.0, 0, 0, 0, 0, 100]])
    b = V.Bunch6d(V.electronmass, 1, -1, M)
    beam = V.Beam(b)
    beam.append(b)
    t = V.TransportTable(beam)
    other = V.TransportTable()
    other.append(b)
    t.append(other)
    m = t.get_transport_table("%mean_x %S")
    assert len(m) == 2
    np.testing.assert_array_equal(m[0], [[2.0, 0], [2.0, 0]])
    assert np.isnan(m[1][1]).all()  # the second snapshot holds one bunch only
    assert other.get_transport_table("%S").shape == (1, 1)  # a value: the argument is copied
    t.clear()
    assert t.get_transport_table().size == 0


def test_plain_visitors_can_be_made_and_do_nothing():
    for visitor in (V.Visitor(), V.ConstVisitor()):
        visitor.visit(V.Drift(1.0))
        visitor.visit(V.Screen())
        assert visitor.should_stop() is False
