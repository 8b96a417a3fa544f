"""Random play checked call by call against a plain Python model of the rules."""

import random

import pytest

import tavrin

CODES = ["U", "D", "L", "R", "u", "d", "l", "r"]
# Texts that are no direction code, or become several characters when upper-cased
# (ß -> SS, ŉ -> ʼN, ﬀ -> FF, ﬂ -> FL, ΐ -> Ϊ́, ǰ -> J̌), or have combining marks.
JUNK = ["", "x", " ", "UU", "uD", "Ud", "U ", "\t", "é", "Ü", "ß", "ẞ", "ŉ", "ﬀ", "ﬂ", "ﬄ",
        "ΐ", "ΰ", "ǰ", "ά", "ς", "Σ", "ı", "ſ", "ͅ", "ᾳ", "ᾷ", "α\u0301", "ω\u0342\u0345",
        "€", "ｕ", "Ｄ", "𐐨", "🙂", "\x00", "ǆ", "ǅ"]
# Junk that adds no direction code when upper-cased, safe to mix into a way home.
QUIET = [text for text in JUNK if not set(text.upper()) & set("UDLR")]


def random_text(rng, pieces):
    return "".join(rng.choice(CODES if rng.random() < 0.6 else JUNK) for _ in range(pieces))


def way_home_with_noise(rng, model):
    path = model.way_home()
    mixed = [rng.choice([code, code.lower()]) for code in path]
    for _ in range(rng.randrange(4)):
        mixed.insert(rng.randrange(len(mixed) + 1), rng.choice(QUIET))
    return "".join(mixed)


@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("seed", range(8))
def test_random_play_matches_the_model(model_of, n, seed):
    rng = random.Random(f"{n}/{seed}")
    core = tavrin.PuzzleCore(n)
    model = model_of(core)
    for step in range(150):
        roll = rng.random()
        if roll < 0.25:
            method, text = "move_tile", rng.choice("UDLR")
        elif roll < 0.55:
            method, text = "move_tile", random_text(rng, rng.choice([1, 1, 1, 2, 3]))
        elif roll < 0.9:
            method, text = "move_sequence", random_text(rng, rng.randrange(13))
        else:
            method, text = "move_sequence", way_home_with_noise(rng, model)
        expected = getattr(model, method)(text)
        got = getattr(core, method)(text)
        where = f"seed {seed}, step {step}: {method}({text!r})"
        assert got == expected and type(got) is type(expected), where
        assert core.get_puzzle() == model.board, where
        assert core.get_cmds_str() == model.log, where
