#!/usr/bin/env python3
"""Writes the castle's screen files (screens/*.cns): CP437 text, CR LF line ends, backtick colour
codes, and full ESC[i;f;bm colour sequences where a background colour is needed.

Every screen is drawn on a canvas of cells (character, foreground, background) and written row by
row; a colour is written only where it changes. Rows stay within 79 columns so that no line
wraps on a console that moves to the next row after column 80.

Run from anywhere: python3 scripts/make-screens.py
"""

import os
import re
import sys

WIDTH = 79
ESC = "\x1b"

# Console colour -> colour code (the backtick codes always give a black background).
CODE = {1: "1", 2: "2", 3: "3", 4: "4", 5: "5", 6: "6", 7: "7", 8: "8", 9: "9",
        10: "0", 11: "!", 12: "@", 13: "#", 14: "$", 15: "%"}
# Console colour -> ANSI foreground and background numbers.
ANSI_FG = [30, 34, 32, 36, 31, 35, 33, 37]
ANSI_BG = [40, 44, 42, 46, 41, 45, 43, 47]

# Colours used by the pictures.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DGREY, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)


class Canvas:
    def __init__(self, rows):
        self.rows = rows
        self.cells = [[(" ", GREY, BLACK) for _ in range(WIDTH)] for _ in range(rows)]

    def put(self, row, col, text, fg=GREY, bg=BLACK):
        """Writes text at row, col (both from 1)."""
        for i, ch in enumerate(text):
            c = col - 1 + i
            if not 0 <= c < WIDTH or not 1 <= row <= self.rows:
                raise ValueError(f"outside the canvas at {row},{col + i}: {text!r}")
            self.cells[row - 1][c] = (ch, fg, bg)

    def centre(self, row, text, fg=GREY, bg=BLACK):
        self.put(row, (WIDTH - len(text)) // 2 + 1, text, fg, bg)

    def fill(self, row1, col1, row2, col2, ch, fg=GREY, bg=BLACK):
        for r in range(row1, row2 + 1):
            self.put(r, col1, ch * (col2 - col1 + 1), fg, bg)

    def box(self, row1, col1, row2, col2, fg, double=True, bg=BLACK):
        h, v, tl, tr, bl, br = ("═", "║", "╔", "╗", "╚", "╝") if double else \
            ("─", "│", "┌", "┐", "└", "┘")
        inner = col2 - col1 - 1
        self.put(row1, col1, tl + h * inner + tr, fg, bg)
        self.put(row2, col1, bl + h * inner + br, fg, bg)
        for r in range(row1 + 1, row2):
            self.put(r, col1, v, fg, bg)
            self.put(r, col2, v, fg, bg)

    def key(self, row, col, letter, label, label_fg=GREY):
        """A menu entry: the key letter highlighted in brackets, then its label."""
        self.put(row, col, "[", DGREY)
        self.put(row, col + 1, letter, YELLOW)
        self.put(row, col + 2, "]", DGREY)
        self.put(row, col + 4, label, label_fg)

    def encode(self):
        lines = []
        for cells in self.cells:
            # Trailing blanks on black are not written.
            end = len(cells)
            while end > 0 and cells[end - 1][0] == " " and cells[end - 1][2] == BLACK:
                end -= 1
            out, state = [], None
            for ch, fg, bg in cells[:end]:
                blank = ch == " " and bg == BLACK
                if blank and state is not None and state[1] == BLACK:
                    out.append(ch)
                    continue
                want = (GREY if blank else fg, bg)
                if want != state:
                    out.append(colour(*want))
                    state = want
                out.append(ch)
            if state is not None and state[1] != BLACK:
                out.append("`7")
            lines.append("".join(out))
        return "".join(line + "\r\n" for line in lines).encode("cp437")


def colour(fg, bg):
    if bg == BLACK and fg != BLACK:
        return "`" + CODE[fg]
    return f"{ESC}[{1 if fg >= 8 else 0};{ANSI_FG[fg % 8]};{ANSI_BG[bg]}m"


def title_bar(c, row, text, fg=WHITE, bg=BLUE):
    """A title in a coloured band across the screen."""
    band = text.center(WIDTH - 2)
    c.put(row, 2, band, fg, bg)


# --- Pictures shared by several screens ---------------------------------------------------------

def castle_picture(c, top, left):
    """Two towers with a wall and a gate between them; 9 rows, 45 columns."""
    stone, shade, dark = GREY, DGREY, BROWN
    # Flags on the towers.
    for x in (left + 2, left + 40):
        c.put(top, x, "▐", RED)
        c.put(top, x + 1, "▀▀", LRED)
        c.put(top + 1, x, "▐", DGREY)
    # Tower tops (battlements).
    for x in (left, left + 38):
        c.put(top + 2, x, "▄ ▄ ▄ ▄", stone)
        c.put(top + 3, x, "███████", stone)
    # Wall battlements.
    c.put(top + 3, left + 8, "▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄ ▄", shade)
    for r in range(top + 4, top + 9):
        c.put(r, left, "█▓▓▓▓▓█", stone)
        c.put(r, left + 38, "█▓▓▓▓▓█", stone)
        c.put(r, left + 7, "▒" * 31, shade)
    # Tower windows with light in them.
    for x in (left + 3, left + 41):
        c.put(top + 5, x, "▄", YELLOW)
        c.put(top + 7, x, "▀", YELLOW)
    # The gate.
    c.put(top + 5, left + 19, "▄▄▄▄▄▄▄", dark)
    for r in range(top + 6, top + 9):
        c.put(r, left + 19, "█", dark)
        c.put(r, left + 20, "║║║║║", DGREY)
        c.put(r, left + 25, "█", dark)
    c.put(top + 9, left - 3, "▀" * 51, GREEN)


def coins(c, row, col):
    """A little pile of gold coins; 3 rows, 9 columns."""
    c.put(row, col + 3, "▄▄▄", YELLOW)
    c.put(row + 1, col + 1, "▄", BROWN)
    c.put(row + 1, col + 2, "█████", YELLOW)
    c.put(row + 1, col + 7, "▄", BROWN)
    c.put(row + 2, col, "▀▀▀▀▀▀▀▀▀", BROWN)


def sword(c, row, col):
    """A sword lying on its side; 1 row, 20 columns."""
    c.put(row, col, "■", BROWN)
    c.put(row, col + 1, "═╬", YELLOW)
    c.put(row, col + 3, "════════════════", WHITE)
    c.put(row, col + 19, "─", GREY)


def shield(c, row, col):
    """A shield with a cross; 5 rows, 9 columns."""
    c.put(row, col, "▄▄▄▄▄▄▄▄▄", GREY)
    c.put(row + 1, col, "█", GREY)
    c.put(row + 1, col + 1, "▓▓▓", BLUE)
    c.put(row + 1, col + 4, "█", YELLOW)
    c.put(row + 1, col + 5, "▓▓▓", BLUE)
    c.put(row + 1, col + 8, "█", GREY)
    c.put(row + 2, col, "█", GREY)
    c.put(row + 2, col + 1, "████████", YELLOW)
    c.put(row + 2, col + 8, "█", GREY)
    c.put(row + 3, col + 1, "▀", GREY)
    c.put(row + 3, col + 2, "▓▓", BLUE)
    c.put(row + 3, col + 4, "█", YELLOW)
    c.put(row + 3, col + 5, "▓▓", BLUE)
    c.put(row + 3, col + 7, "▀", GREY)
    c.put(row + 4, col + 3, "▀▀▀", GREY)


# --- The screens ---------------------------------------------------------------------------------

def alku():
    c = Canvas(19)
    c.box(1, 1, 3, WIDTH, LBLUE)
    c.centre(2, "V O R N E ' S   C A S T L E", YELLOW)
    castle_picture(c, 5, 18)
    c.centre(16, "High above the Town of Vornhelm stands the castle of Vorne Axehandler.",
             GREY)
    c.centre(17, "Its bank keeps your gold, its courtyard sells steel, and its tower...",
             GREY)
    c.centre(18, "...well, nobody who went up there has said much about the tower.", DGREY)
    return c


def castle_menu():
    c = Canvas(12)
    title_bar(c, 1, "The Main Hall of Vorne's Castle")
    c.put(3, 3, "Torches flicker on the stone walls. Doors lead out in every direction,",
          GREY)
    c.put(4, 3, "and the smell of old books and fresh gold hangs in the air.", GREY)
    c.box(6, 3, 12, 60, BROWN, double=False)
    c.key(7, 6, "C", "Courtyard and shops")
    c.key(7, 36, "R", "Royal Bank")
    c.key(8, 6, "L", "Library room")
    c.key(8, 36, "T", "Tower")
    c.key(9, 6, "S", "Say something in the news")
    c.key(9, 36, "V", "View your stats")
    c.key(11, 6, "G", "Go back to the Town of Vornhelm", WHITE)
    # A torch beside the menu.
    for x in (66, 72):
        c.put(6, x, "▄", YELLOW)
        c.put(7, x, "█", LRED)
        c.put(8, x, "█", BROWN)
        c.put(9, x, "█", BROWN)
        c.put(10, x - 1, "▀▀▀", DGREY)
    return c


def rbank():
    # Row 7 is left empty for the two balances, and the prompt comes at row 12: 11 rows at most.
    c = Canvas(11)
    title_bar(c, 1, "The Royal Bank of Vorne", YELLOW, BLUE)
    c.put(3, 3, "Behind a counter of dark oak a clerk counts gold into iron chests.", GREY)
    c.put(4, 3, "\"Your money is safe with us,\" he says, \"as safe as the castle.\"",
          DGREY)
    coins(c, 3, 70)
    c.put(6, 2, "─" * 60, BLUE)
    c.put(8, 2, "─" * 60, BLUE)
    c.key(9, 3, "D", "Deposit")
    c.key(9, 18, "W", "Withdraw")
    c.key(9, 34, "T", "Transfer to another player")
    c.key(10, 3, "V", "View your stats")
    c.key(10, 34, "G", "Go back to the Main Hall")
    return c


def cyard():
    c = Canvas(12)
    title_bar(c, 1, "The Castle Courtyard", WHITE, GREEN)
    c.put(3, 3, "Market stalls line the walls of the courtyard. A weapon dealer polishes",
          GREY)
    c.put(4, 3, "his blades, an armour dealer hammers at a breastplate, and in a dark", GREY)
    c.put(5, 3, "corner a Cloaked Man watches you without a word.", GREY)
    # The stalls: two awnings and a hooded figure.
    c.put(7, 50, "▄▄▄▄▄▄▄▄", LRED)
    c.put(8, 50, "▀▄▀▄▀▄▀▄", RED)
    c.put(9, 51, "║    ║", BROWN)
    c.put(7, 62, "▄▄▄▄▄▄▄▄", LBLUE)
    c.put(8, 62, "▀▄▀▄▀▄▀▄", BLUE)
    c.put(9, 63, "║    ║", BROWN)
    c.put(8, 74, "▄█▄", DGREY)
    c.put(9, 74, "███", DGREY)
    c.put(10, 74, "█ █", DGREY)
    c.put(11, 49, "▀" * 30, DGREY)
    c.key(7, 4, "C", "The weapon dealer")
    c.key(8, 4, "D", "The armour dealer")
    c.key(9, 4, "T", "Talk to the Cloaked Man")
    c.key(11, 4, "V", "View your stats")
    c.key(12, 4, "G", "Go back to the Main Hall")
    return c


def cweapon():
    c = Canvas(10)
    title_bar(c, 1, "The Weapon Dealer", WHITE, RED)
    c.put(3, 3, "Blades of every length hang from the beams of the stall. The dealer", GREY)
    c.put(4, 3, "looks up from his whetstone: \"Buying or selling, friend?\"", GREY)
    sword(c, 6, 52)
    sword(c, 8, 56)
    c.key(6, 4, "B", "Buy a weapon")
    c.key(7, 4, "S", "Sell your weapon")
    c.key(9, 4, "V", "View your stats")
    c.key(10, 4, "G", "Go back to the courtyard")
    return c


def price_list(c, top, items):
    """The five items of a list with their prices, in a box."""
    c.box(top, 3, top + 8, 52, BROWN, double=False)
    c.put(top + 1, 6, "No.  Item", DGREY)
    c.put(top + 1, 43, "Price", DGREY)
    c.put(top + 2, 3, "├" + "─" * 48 + "┤", BROWN)
    for i, (parts, price) in enumerate(items):
        row = top + 3 + i
        c.put(row, 6, "[", DGREY)
        c.put(row, 7, str(i + 1), YELLOW)
        c.put(row, 8, "]", DGREY)
        col = 11
        for text, fg in parts:
            c.put(row, col, text, fg)
            col += len(text)
        c.put(row, 48 - len(f"{price}"), "$", YELLOW)
        c.put(row, 49 - len(f"{price}"), f"{price}", YELLOW)


def caseet():
    c = Canvas(13)
    title_bar(c, 1, "The Weapon Dealer's Wares", WHITE, RED)
    price_list(c, 3, [
        ([("Poison Dagger", RED)], 600),
        ([("Bastard Sword", GREY)], 2000),
        ([("WyrmSeeker", GREY)], 5000),
        ([("DeathBlade", GREY)], 11000),
        ([("Lance", GREY), ("<", DGREY), ("glow", LBLUE), (">", DGREY)], 20000),
    ])
    sword(c, 6, 57)
    c.key(13, 6, "A", "Abort: back to the dealer")
    return c


def darmor():
    c = Canvas(10)
    title_bar(c, 1, "The Armour Dealer", WHITE, BLUE)
    c.put(3, 3, "Mail shirts and plates hang on wooden stands. The armour dealer wipes", GREY)
    c.put(4, 3, "the soot from his hands: \"Nothing gets through my steel, I promise.\"", GREY)
    shield(c, 6, 60)
    c.key(6, 4, "B", "Buy an armour")
    c.key(7, 4, "S", "Sell your armour")
    c.key(9, 4, "V", "View your stats")
    c.key(10, 4, "G", "Go back to the courtyard")
    return c


def dsuojat():
    c = Canvas(13)
    title_bar(c, 1, "The Armour Dealer's Wares", WHITE, BLUE)
    price_list(c, 3, [
        ([("Vorne Shirt", GREY)], 650),
        ([("Body Plate", GREY)], 3100),
        ([("Plate of Goddess", GREY)], 5100),
        ([("StormMail", GREY)], 11111),
        ([("StoneSkin", GREY)], 22222),
    ])
    shield(c, 5, 60)
    c.key(13, 6, "A", "Abort: back to the dealer")
    return c


def lroom():
    c = Canvas(11)
    title_bar(c, 1, "The Library Room", WHITE, MAGENTA)
    c.put(3, 3, "Shelves of dusty books reach up to the ceiling. On a reading desk lies", GREY)
    c.put(4, 3, "an open book, and beneath the desk stands a small box bound in iron.", GREY)
    # Bookshelves.
    book_colours = [RED, BLUE, GREEN, BROWN, MAGENTA, CYAN, LRED, LBLUE]
    for r in range(6, 11):
        c.put(r, 48, "█", BROWN)
        c.put(r, 75, "█", BROWN)
        for i in range(26):
            c.put(r, 49 + i, "▌▐█"[(r + i) % 3], book_colours[(r * 3 + i) % len(book_colours)])
    c.put(11, 48, "▀" * 28, BROWN)
    c.key(6, 4, "O", "Open the box")
    c.key(7, 4, "R", "Read the open book")
    c.key(8, 4, "S", "Search the shelves")
    c.key(10, 4, "V", "View your stats")
    c.key(11, 4, "G", "Go back to the Main Hall")
    return c


def tower():
    # The door's two lines are written at row 6 from column 27 and at row 9 from column 11, and
    # the prompt at row 12: those places stay empty, and the file has 10 rows.
    c = Canvas(10)
    title_bar(c, 1, "The Tower", WHITE, CYAN)
    c.put(3, 3, "A narrow stair winds up to a round room at the top of the tower. The", GREY)
    c.put(4, 3, "wind howls through the arrow slits.", GREY)
    # The stair, climbing up the right-hand side.
    for i, r in enumerate(range(5, 11)):
        c.put(r, 73 - i, "▄▄", DGREY)
    for r in range(5, 11):
        c.put(r, 76, "█", GREY)
        c.put(r, 78, "█", GREY)
    c.put(7, 77, "▒", BLUE)
    c.key(7, 4, "V", "View your stats")
    c.key(10, 4, "G", "Go back down to the Main Hall")
    return c


SCREENS = {
    "alku.cns": alku,
    "castle.cns": castle_menu,
    "rbank.cns": rbank,
    "cyard.cns": cyard,
    "cweapon.cns": cweapon,
    "cAseet.cns": caseet,
    "darmor.cns": darmor,
    "dsuojat.cns": dsuojat,
    "lroom.cns": lroom,
    "tower.cns": tower,
}


def visible(line):
    return re.sub(r"`.|\x1b\[[0-9;]*[A-Za-z]", "", line)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screens")
    os.makedirs(root, exist_ok=True)
    for name, draw in SCREENS.items():
        data = draw().encode()
        for line in data.decode("cp437").split("\r\n"):
            if len(visible(line)) > WIDTH or line.startswith("*"):
                sys.exit(f"{name}: bad line {line!r}")
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(SCREENS)} screen files to {os.path.normpath(root)}")


if __name__ == "__main__":
    main()
