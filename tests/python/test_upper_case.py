"""move_sequence upper-cases every character exactly as the interpreter's str.upper() does."""

import pathlib
import re
import sys
import unicodedata

import pytest

TABLE = pathlib.Path(__file__).resolve().parents[2] / "engine" / "upper_case_table.inc"


def version(text):
    return tuple(int(part) for part in text.split("."))


def table_version():
    if not TABLE.exists():
        pytest.skip(f"{TABLE} is not in this tree")
    match = re.search(r"from Unicode (\d+\.\d+\.\d+)", TABLE.read_text(encoding="utf-8"))
    assert match, f"{TABLE} does not state its Unicode version"
    return version(match.group(1))


def assigned(character):
    return unicodedata.category(character) not in ("Cn", "Cs")


def comparable(code_point):
    """Assigned in both Unicode versions, with an assigned upper case."""
    character = chr(code_point)
    return assigned(character) and all(assigned(c) for c in character.upper())


@pytest.fixture(scope="module")
def characters():
    if version(unicodedata.unidata_version) > table_version():
        pytest.skip(
            f"Python's Unicode {unicodedata.unidata_version} is newer than the table's: "
            "characters assigned since cannot be told apart here"
        )
    return [chr(cp) for cp in range(sys.maxunicode + 1) if comparable(cp)]


def first_difference(log, characters):
    position = 0
    for character in characters:
        upper = character.upper()
        if log[position:position + len(upper)] != upper:
            return f"U+{ord(character):04X} {character!r}: expected {upper!r}, log has " \
                   f"{log[position:position + len(upper) + 2]!r}"
        position += len(upper)
    return f"the log has {len(log) - position} characters too many"


@pytest.mark.parametrize("plane", [0, 1, 2, 3, 14, 15, 16])
def test_every_assigned_character_is_logged_upper_cased(at_goal, characters, plane):
    # Only direction codes move anything, so without them an unsolved board stays unsolved
    # and every character of the upper-cased text is played and logged.
    chosen = [c for c in characters if ord(c) >> 16 == plane and not set(c.upper()) & set("UDLR")]
    assert chosen
    core = at_goal(2)
    assert core.move_tile("U") == "U"
    board = core.get_puzzle()
    assert core.move_sequence("".join(chosen)) is False
    assert core.get_puzzle() == board
    log = core.get_cmds_str()
    if log != "".join(c.upper() for c in chosen):
        pytest.fail(first_difference(log, chosen))


def test_characters_that_become_direction_codes(at_goal, model_at, characters):
    # Played one at a time, each against the model of the board it meets.
    chosen = [c for c in characters if set(c.upper()) & set("UDLR")]
    assert set("udlrUDLR") | {"\ufb02", "\ufb04"} <= set(chosen)  # with the ligatures fl, ffl
    core = at_goal(3)
    core.move_tile("U")
    for character in chosen:
        model = model_at(core)
        assert core.move_sequence(character) is model.move_sequence(character)
        assert (core.get_puzzle(), core.get_cmds_str()) == (model.board, model.log), character
