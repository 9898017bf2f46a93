import math

import pytest

import Vireloc as V

NAMES = ("analytic", "leapfrog", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint", "yoshida4")


@pytest.fixture
def solver():
    return V.Parallel_ODE_Solver()


def test_new_solver_uses_rk2_with_default_tolerances(solver):
    assert solver.get_odeint_algorithm() == "rk2"
    assert solver.get_odeint_epsabs() == 0.001
    assert solver.get_odeint_epsrel() == 0.0
    assert V.Parallel_ODE_Solver.get_odeint_algorithm_names() == NAMES


@pytest.mark.parametrize("name", NAMES)
def test_every_algorithm_name_is_accepted(solver, name):
    assert solver.set_odeint_algorithm(name) is True
    assert solver.get_odeint_algorithm() == name


@pytest.mark.parametrize("name", ["RK4", "Yoshida4", "rk4 ", "", "euler"])
def test_unknown_name_is_reported_and_keeps_the_algorithm(solver, capsys, name):
    solver.set_odeint_algorithm("rk8pd")
    capsys.readouterr()
    assert solver.set_odeint_algorithm(name) is False
    assert f"error: unknown ODE integration algorithm '{name}'\n" in capsys.readouterr().err
    assert solver.get_odeint_algorithm() == "rk8pd"


def test_non_text_name_is_refused(solver):
    with pytest.raises(TypeError):
        solver.set_odeint_algorithm(None)
    assert solver.get_odeint_algorithm() == "rk2"


@pytest.mark.parametrize("value", [1e-12, 7])
def test_tolerances_are_stored_as_given(solver, value):
    solver.set_odeint_epsabs(value)
    solver.set_odeint_epsrel(value)
    assert solver.get_odeint_epsabs() == value
    assert solver.get_odeint_epsrel() == value


@pytest.mark.parametrize("value", [-3.5, math.inf, math.nan])
def test_tolerances_that_are_negative_or_not_finite_are_refused(solver, value, capsys):
    solver.set_odeint_epsabs(1e-6)
    solver.set_odeint_epsrel(1e-8)
    capsys.readouterr()
    solver.set_odeint_epsabs(value)
    solver.set_odeint_epsrel(value)
    assert "requires a finite tolerance of at least 0; nothing is changed" in capsys.readouterr().err
    assert (solver.get_odeint_epsabs(), solver.get_odeint_epsrel()) == (1e-6, 1e-8)


def test_both_tolerances_zero_are_refused(solver, capsys):
    # 0 alone is fine beside a positive relative tolerance; both 0 is not.
    solver.set_odeint_epsabs(0.0)
    assert (solver.get_odeint_epsabs(), solver.get_odeint_epsrel()) == (0.001, 0.0)
    assert "must not be negative nor both 0" in capsys.readouterr().err
    solver.set_odeint_epsrel(1e-6)
    solver.set_odeint_epsabs(0.0)
    assert (solver.get_odeint_epsabs(), solver.get_odeint_epsrel()) == (0.0, 1e-6)
