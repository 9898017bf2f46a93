"""The Volume the standing-wave loading tests track through: one cavity at
the origin up to s1, rk4 steps and collective-effect kicks every 2 mm/c."""
import Vireloc as V


def cavity_volume(m, length_mm, t_max, shared=False):
    v = V.Volume()
    (v.add_ref if shared else v.add)(m, 0.0, 0.0, 0.0)
    v.set_s1(length_mm / 1000.0)
    v.odeint_algorithm = "rk4"
    v.odeint_epsabs = 1e-6
    v.dt_mm = 2.0
    v.cfx_dt_mm = 2.0
    v.t_max_mm = t_max
    return v
