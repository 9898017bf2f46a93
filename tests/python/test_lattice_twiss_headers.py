"""Headers and whole files that the twiss-table readers refuse: a MASS that
names no charged particle (0, a vanishing or a negative mass) in both
readers, and a TransferLine file without optics, empty, header-only or
lacking optics columns, each raising ValueError naming the file and what is
wrong, never building an object."""
import pytest

import Vireloc as V

OPTICS = "* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n B 1 1 0 0.1 1 0 0.1\n"
CAVITY = '* NAME KEYWORD L VOLT LAG HARMON\n "C" "RFCAVITY" 1 10 0 10\n'


def write(tmp_path, text, name="line.tfs"):
    p = tmp_path / name
    p.write_text(text)
    return str(p)


@pytest.mark.parametrize("reader, body", [(V.Lattice, CAVITY), (V.TransferLine, OPTICS)],
                         ids=["Lattice", "TransferLine"])
def test_a_mass_that_names_no_charged_particle_is_refused(tmp_path, reader, body):
    head = "@ PC %le 1\n@ LENGTH %le 100\n@ MASS %le {}\n"
    # The proton's and the electron's masses are taken.
    for mass in ("0.938272", "0.00051099895"):
        reader(write(tmp_path, head.format(mass) + body))
    # 0 and 1e-300 made the reference move at c, and -0.938272 read as +0.938272.
    for mass in ("0", "1e-300", "-0.938272", "0.0004"):
        with pytest.raises(ValueError, match=r"line 3 of the file '.*line\.tfs', header 'MASS': '%s' is not the "
                                             r"mass of a charged particle \(at least 0\.0005 GeV\)" % mass):
            reader(write(tmp_path, head.format(mass) + body))


def test_a_transfer_line_needs_rows_with_its_optics_columns(tmp_path, capsys):
    for text in ("", "@ PC %le 1\n", "@ PC %le 1\n* NAME L BETX ALFX MUX BETY ALFY MUY\n"):
        with pytest.raises(ValueError, match=r"the file '.*empty\.tfs' has no optics rows: TransferLine\(\) needs "
                                             r"at least one"):
            V.TransferLine(write(tmp_path, text, "empty.tfs"))
    # The columns it lacks are named, with the file.
    p = write(tmp_path, "@ PC %le 1\n* NAME L BETX ALFX BETY MUY\n A 1 1 0 1 0\n", "short.tfs")
    with pytest.raises(ValueError, match=r"TransferLine\(\) cannot read the twiss file '.*short\.tfs': line 3 lacks "
                                         r"the optics column\(s\) MUX, ALFY \(it needs L, BETX, ALFX, MUX, BETY, "
                                         r"ALFY and MUY\)\.\n$"):
        V.TransferLine(p)
    assert capsys.readouterr().err == ""
    assert V.TransferLine(write(tmp_path, "@ PC %le 1\n" + OPTICS)).get_nrows() == 2
