#!/usr/bin/env python3
"""Writes the demo game folder examples/demo/: a local visit (port 0) of the board user
"Sam Sysop", who plays Mirelle, in a game with a few other characters.

Run from anywhere: python3 scripts/make-demo.py
"""

import os

CRLF = "\r\n"

# (field, width) in the order of a PLAYERS.DAT record; the bar closes the flags at position 56 and
# positions 239-240 are blanks.
LAYOUT = [
    ("name", 15), ("money_on_hand", 8), ("money_in_bank", 8), ("sex", 1), ("opaque_a", 4),
    ("flags", 19), ("bar", 1), ("hit_points", 8), ("experience", 8), ("level", 2),
    ("date_stamp", 10), ("forest_fights", 2), ("player_fights", 1), ("kills", 3),
    ("opaque_b", 10), ("opaque_c", 8), ("alignment", 8), ("charisma", 8),
    ("max_hit_points", 8), ("strength", 8), ("endurance", 8), ("weapon", 19), ("armour", 19),
    ("weapon_power", 8), ("armour_power", 8), ("opaque_tail", 36), ("end", 2),
]

BASE = dict(sex="M", opaque_a="", flags="", bar="|", date_stamp="01-01-2024",
            forest_fights="20", player_fights="3", kills="0", opaque_b="", opaque_c="",
            weapon="None", armour="None", weapon_power="2", armour_power="1", opaque_tail="",
            end="")


def record(**fields):
    values = dict(BASE, **fields)
    out = ""
    for field, width in LAYOUT:
        text = values[field]
        if len(text) > width:
            raise ValueError(f"{field} {text!r} is wider than {width}")
        out += text.ljust(width)
    assert len(out) == 240 and out[55] == "|", out
    return out


def flags_with_heat_bomb():
    flags = [" "] * 19
    flags[3] = "1"
    return "".join(flags)


PLAYERS = [
    # The demo caller: rich enough for the wand, no weapon or armour yet, a Heat Bomb.
    record(name="Mirelle", money_on_hand="120000", money_in_bank="5000", sex="F",
           flags=flags_with_heat_bomb(), hit_points="62", experience="15230", level="7",
           alignment="25", charisma="14", max_hit_points="70", strength="18", endurance="16"),
    record(name="Old Tobin", money_on_hand="40", money_in_bank="0", hit_points="12",
           experience="10", level="1", alignment="0", charisma="6", max_hit_points="15",
           strength="7", endurance="6"),
    record(name="Brannoc", money_on_hand="2600", money_in_bank="900", hit_points="31",
           experience="2750", level="4", alignment="-12", charisma="9", max_hit_points="34",
           strength="12", endurance="11", weapon="Bastard Sword", weapon_power="9"),
    record(name="Ysolde", money_on_hand="88", money_in_bank="250000", sex="F",
           hit_points="140", experience="900000", level="12", alignment="60", charisma="20",
           max_hit_points="140", strength="30", endurance="28", weapon="Lance`8<`9glow`8>",
           armour="StoneSkin", weapon_power="15", armour_power="13"),
]

NAMES = [
    ("Sam Sysop", "Mirelle"),
    ("Tobias Miller", "Old Tobin"),
    ("Bran Cooper", "Brannoc"),
    ("Ysolde Fenwick", "Ysolde"),
]

# A DOOR32.SYS for a local log-on: comm type 0 and handle 0 make the port 0.
DOOR32 = ["0", "0", "38400", "Demo Board", "1", "Sam Sysop", "Sam", "100", "60", "1", "0"]

# The link file: where DOOR32.SYS holds the name (line 6), the port (line 2), the minutes
# (line 9) and the speed (line 3), then the line settings.
LINKTO = ["DOOR32.SYS", "06 01 30", "02 01 05", "09 01 05", "00 00 00", "03 01 07", "N81",
          "0", "0", "0", "0", "0"]

# SETUP.CFG: the news file, an unused value, forest fights, player fights, DataDir (empty: the
# game folder itself).
SETUP = ["DAILY.NEWS", "", "20", "3", ""]


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo")
    os.makedirs(root, exist_ok=True)
    files = {
        "PLAYERS.DAT": "".join(PLAYERS),
        "NAMELIST.DAT": "".join(f"{own}~{game}{CRLF}" for own, game in NAMES),
        "DOOR32.SYS": "".join(line + CRLF for line in DOOR32),
        "LINKTO.BBS": "".join(line + CRLF for line in LINKTO),
        "SETUP.CFG": "".join(value.ljust(80) for value in SETUP),
        "TimeLeft.0": f" 60 {CRLF} 0 {CRLF}",
        "vocast.cfg": f"screens/{CRLF}",
    }
    for name, text in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(text.encode("cp437"))
    print(f"wrote {len(files)} files to {os.path.normpath(root)}")


if __name__ == "__main__":
    main()
