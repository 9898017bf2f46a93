"""help() of the RF, volume, space-charge, wake, matter and plasma classes
states the units of what a method takes and gives."""
import pydoc
import re

import pytest

import Vireloc as V

# (class.member, what help() must say): the unit of the quantity, in the
# words of the interface (a bare "m" or "T" as a word of its own).
UNITS = [
    ("RF_Field.get_frequency", r"\bHz\b"),
    ("RF_Field.set_phid", r"\bdegrees\b"),
    ("RF_Field.get_period", r"mm/c"),
    ("RF_Field.get_field_complex", r"V/m"),
    ("Pillbox_Cavity.__init__", r"\bHz\b"),
    ("RF_FieldMap.set_hx", r"\bin m\b"),
    ("RF_FieldMap_CINT.get_field", r"V/m"),
    ("RF_FieldMap_1d.get_Ez", r"V/m"),
    ("RF_FieldMap_2d_CINT.get_hr", r"\bin m\b"),
    ("TW_Field.__init__", r"ohm/m"),
    ("TW_Structure.__init__", r"\brad\b"),
    ("Undulator.get_B", r"\bin T\b"),
    ("LaserBeam.wavelength", r"\bnm\b"),
    ("LaserBeam.position", r"\bin m\b"),
    ("TrackingOptions.dt_mm", r"mm/c"),
    ("Volume.set_t0", r"mm/c"),
    ("Volume.add", r"\bin m\b[\s\S]*\brad\b"),
    ("Volume.set_s0", r"\bm and rad\b"),
    ("Volume.get_field", r"V/m[\s\S]*\bB in T\b"),
    ("Volume.get_lost_particles", r"MeV/c"),
    ("ShortRangeWakefield.w_long", r"V/\(pC m\)"),
    ("Wakefield_1d_CINT.w_transv", r"V/\(pC m mm\)"),
    ("LongRangeWakefield.__init__", r"\bGHz\b"),
    ("BeamLoading.get_r_Q", r"ohm/m"),
    ("BeamLoading.get_tfill", r"mm/c"),
    ("BeamLoadingSW.compute_force", r"MeV/m"),
    ("StoppingPower.__init__", r"g/cm\^3"),
    ("Absorber.set_shape", r"\bin m\b"),
    ("MultipoleKick.get_Bn", r"T/m\^n"),
    ("SpaceCharge_PIC_LongCylinder.set_aperture", r"\bin m\b"),
    ("SpaceCharge_P2P.set_Dmin", r"\bin mm\b"),
    ("SpaceCharge_P2P.compute_force", r"MeV/m"),
    ("SpaceCharge_Field_LongCylinder.get_Q", r"e/mm\^3"),
    ("Plasma.get_density", r"per m\^3"),
    ("Plasma.get_current_density", r"A/m\^2"),
    ("Plasma_Cell.Px", r"MeV/c"),
    ("ElectronCooler.set_temperature", r"\beV\b"),
]


def help_text(qualified):
    cls_name, member = qualified.split(".")
    attr = getattr(getattr(V, cls_name), member)
    return pydoc.render_doc(attr, renderer=pydoc.plaintext)


@pytest.mark.parametrize("qualified, unit", UNITS, ids=[q for q, _ in UNITS])
def test_help_states_the_unit(qualified, unit):
    assert re.search(unit, help_text(qualified)), help_text(qualified)


@pytest.mark.parametrize("qualified", ["Volume.get_field", "SpaceCharge_P2P.compute_force", "Undulator.get_field"])
def test_texts_set_from_python_keep_the_generated_signatures(qualified):
    # The call forms the generator writes come first, every overload of them;
    # the prose follows.
    cls_name, member = qualified.split(".")
    lines = vars(getattr(V, cls_name))[member].__doc__.strip().splitlines()
    forms = [l for l in lines if re.match(r"\s*%s\(%s self" % (member, cls_name), l)]
    assert len(forms) >= 2 and lines[:len(forms)] == forms
    assert len(lines) > 2
