#!/usr/bin/env python3
"""Writes the coding tables of the packed Varu-Ved log as C++ source, and measures how well they
pack a text. Run by hand:

    python3 varuved_tables.py varuved_corpus.txt > ../core_darozu/src/varuved_tables.h
    python3 varuved_tables.py --measure FILE...   # packed size / plain size of each file's lines

Packed files depend on these tables: a file is readable only with the tables that wrote it, so
the output is frozen in the source and this tool is not part of the build.

Second generation: ten rows of 16 entries (rows 0-4 primary, 5-9 secondary), given in LAYOUT for
the lower case set; the library makes the upper case set by flipping the case of every letter. An
entry below 0x80 is a character; op(row, kind) is an op (kind 0 go to row, 1 toggle the home row
between rows 0 and 3 and go to row, 2 enter/leave the secondary context, 3 escape, 4 toggle the
case set). The coding fixes these entries, which stay where they are:
  row 0: D enters the secondary context, E goes to row 1, F to row 4 (the single shift);
  row 1: F goes to row 2;  row 4: F escapes (F-F from the home row);
  row 5: 6 goes to row 9 (the shift), 7 toggles the case set, E goes to row 6, F escapes;
  row 6: F escapes (E-F from the secondary home row);
and row 4 (row 9) holds the letters of row 0 (row 5) with their case flipped, in their columns.
Everything else is free. The encoder codes each character by the shortest way from the decoder's
state (primary or secondary context, home row 0 or 3, case set) that leaves the next character
cheapest, so that the free entries may serve as any mix of characters and ops: the layout below
gives the home row 3 the digits, the space and the punctuation of times and numbers, reached by
the toggle and left by it again, capitals of level names in the secondary rows and rare
characters behind longer prefixes.

The layout was found by a local search: random swaps and replacements of the free entries,
annealed, each kept when it lowered the packed size of log lines like the library's (time, thread,
unit, level, source, message) and of the English log text in varuved_corpus.txt (weighted by a
quarter), as measured by encode() below, which codes exactly as the library's encoder does. A
candidate had to keep a way to every character from every state the encoder can reach.

First generation: the tables of the older format the reader still decodes, from the character
frequencies of the corpus (they must never change).
"""
import sys
from collections import Counter

P, S = 0, 1


def op(row, kind):
    return 0x80 | (row << 4) | kind


def is_letter(e):
    return e < 0x80 and chr(e).isalpha()


def flip(e):
    return e ^ 0x20 if is_letter(e) else e


def is_control(c):
    return c < 32 and c not in (0, 9, 10)


def coder_state(ctx, home, upper):
    return ctx * 4 + (2 if home == 3 else 0) + upper


def step(halves, st, x):
    """One nibble from decoder state (ctx, row, home, upper): ('c', char, state), ('m', state),
    ('e', state) or None for an op the context does not know."""
    ctx, row, home, upper = st
    sec = ctx == S
    e = halves[upper][row + 5 if sec else row][x]
    if e < 0x80:
        return 'c', e, (P if sec and x & 8 else ctx, home, home, upper)
    tgt, kind = (e >> 4) & 7, e & 15
    if tgt > 4:
        tgt = 0
    if not sec:
        moves = {0: (P, tgt, home, upper), 1: (P, tgt, home ^ 3, upper), 2: (S, tgt, home, upper)}
    else:
        moves = {0: (S, tgt, home, upper), 2: (P, home, home, upper), 4: (S, home, home, upper ^ 1)}
    if kind == 3:
        return 'e', st
    return ('m', moves[kind]) if kind in moves else None


MAX_PATH, SLACK = 5, 4


def ways(rows):
    """The encoder's ways, as the library builds them: way[s][c] = {next state: nibbles},
    escape[s] = (nibbles, next state)."""
    halves = [rows, [[flip(e) for e in r] for r in rows]]
    direct = [[{} for _ in range(128)] for _ in range(8)]
    escape = [None] * 8
    for s in range(8):
        home = 3 if s & 2 else 0
        start = (s >> 2, home, home, s & 1)
        seen = {start: ()}
        queue = [start]
        for st in queue:
            path = seen[st]
            if len(path) >= MAX_PATH:
                continue
            for x in range(16):
                r = step(halves, st, x)
                if r is None:
                    continue
                p = path + (x,)
                if r[0] == 'c':
                    n = r[2]
                    direct[s][r[1]].setdefault(coder_state(n[0], n[2], n[3]), p)
                elif r[0] == 'e':
                    if escape[s] is None:
                        escape[s] = (p, coder_state(P, st[2], st[3]))
                elif r[1] not in seen:
                    seen[r[1]] = p
                    queue.append(r[1])
    plain = [[dict(d) for d in row] for row in direct]
    for s in range(8):
        if escape[s] is None:
            continue
        lock = escape[s][0] + (0xA,)
        for c in range(128):
            for t, after in plain[escape[s][1] ^ 1][c].items():
                w = direct[s][c].get(t)
                if len(lock) + len(after) <= 8 and (w is None or len(lock) + len(after) < len(w)):
                    direct[s][c][t] = lock + after
    for s in range(8):
        for c in range(128):
            d = direct[s][c]
            if is_control(c) or not d:
                direct[s][c] = {}
                continue
            short = min(len(p) for p in d.values())
            direct[s][c] = {t: d[t] for t in sorted(d) if len(d[t]) <= short + SLACK}
    return direct, escape


def encode(tables, text):
    """Nibble count of one record coded by the library's encoder (text without its NUL)."""
    direct, escape = tables
    cheapest = [[min((len(p) for p in d.values()), default=32) for d in row] for row in direct]
    codes = [min(ord(ch), 127) for ch in text] + [0]
    n = len(codes)
    s, last, total, i = 0, (1 if not text else 0), 0, 0
    while i < n:
        c = codes[i]
        run = (c == last and i + 2 < n and codes[i + 1] == c and
               (cheapest[s][c] != 1 or (i + 3 < n and codes[i + 2] == c)))
        if is_control(c) or run:
            total += len(escape[s][0])
            while True:
                if i < n - 1 and is_control(codes[i]):
                    total += 2
                    last = codes[i]
                    i += 1
                    continue
                k = 0
                while i + k < n - 1 and codes[i + k] == last and k < 19:
                    k += 1
                if k < 2:
                    break
                total += 2 if k >= 5 else 1
                i += k
            s = escape[s][1]
            continue
        if not direct[s][c]:
            total += len(escape[s][0]) + 2
            s = escape[s][1]
        options = direct[s][c]
        nxt = codes[i + 1] if i + 1 < n else None
        best = min(options.items(), key=lambda kv: (len(kv[1]) + (cheapest[kv[0]][nxt] if nxt is not None else 0)) * 2 + (kv[0] != s))
        total += len(best[1])
        s = best[0]
        last = c
        i += 1
    return total

LAYOUT = [
    [' ', 'l', 'n', 'o', 'i', op(3, 1), 'c', 'a', 'p', 'r', 's', 'e', 't', op(0, 2), op(1, 0), op(4, 0)],
    ['/', 'd', op(2, 2), 'k', 'x', 'w', 'g', 'j', 'h', '6', ')', '.', ',', '\0', '9', op(2, 0)],
    ['#', '&', '!', '\\', 'I', '?', ',', 'F', 'D', op(1, 3), 'r', 'z', '-', '~', '}', 'A'],
    ['.', '3', 'a', '(', '5', '8', '4', '1', '0', '2', ':', op(1, 0), '[', ' ', '7', op(0, 1)],
    [']', 'L', 'N', 'O', 'I', 'b', 'C', 'A', 'P', 'R', 'S', 'E', 'T', 'v', 'y', op(0, 3)],
    ['O', 'S', 'I', 'N', 'R', 'E', op(4, 0), op(0, 4), 'm', ' ', 'f', 'u', '"', '_', op(1, 0), op(0, 3)],
    ['q', 'U', 'T', 'Y', 'M', 'X', 'G', '=', '*', '\x7f', 'B', '=', 'W', 'V', '|', op(0, 3)],
    ['Q', 'F', 'M', 'z', '-', 'D', '2', '3', '+', op(3, 0), 'B', '^', 'C', 'V', 'n', '\n'],
    [op(1, 2), 's', '{', 'A', 'B', "'", '%', '/', 'D', '$', 'A', '\t', '@', '`', '>', '\0'],
    ['o', 's', 'i', 'n', 'r', 'e', 'J', 'B', 'M', ')', 'F', 'U', ';', '-', '<', 'H'],
]


FIXED = {(0, 13): 'kind 2', (0, 14): op(1, 0), (0, 15): op(4, 0), (1, 15): op(2, 0), (4, 15): 'kind 3',
         (5, 6): op(4, 0), (5, 7): 'kind 4', (5, 14): op(1, 0), (5, 15): 'kind 3', (6, 15): 'kind 3'}


def rows_of_layout():
    rows = [[e if isinstance(e, int) else ord(e) for e in r] for r in LAYOUT]
    assert len(rows) == 10 and all(len(r) == 16 for r in rows)
    for (r, c), want in FIXED.items():
        e = rows[r][c]
        if isinstance(want, str):
            assert e >= 0x80 and e & 15 == int(want.split()[1]), (r, c)
        else:
            assert e == want, (r, c)
    for c in range(16):
        for home, shifted in ((0, 4), (5, 9)):
            if is_letter(rows[home][c]):
                assert rows[shifted][c] == flip(rows[home][c]), (home, c)
    direct, escape = ways(rows)
    for c in range(128):
        assert is_control(c) or direct[0][c] and direct[1][c], 'no way to %r' % chr(c)
    return rows


def measure(paths):
    tables = ways(rows_of_layout())
    for path in paths:
        lines = open(path, 'rb').read().decode('latin-1').split('\n')
        nibbles = sum(encode(tables, line) for line in lines)
        plain = sum(len(line) + 1 for line in lines)
        print('%s: %.4f' % (path, nibbles / 2 / plain))


def main():
    if sys.argv[1] == '--measure':
        measure(sys.argv[2:])
        return
    rows = rows_of_layout()
    text = open(sys.argv[1], 'rb').read().decode('ascii')
    freq = Counter()
    for line in text.splitlines(True):
        freq['\0'] += 1
        for ch in line:
            if ch == '\f':
                continue
            freq[ch.lower()] += 1
    chars = ['\0', '\t', '\n'] + [chr(c) for c in range(0x20, 0x7F) if not chr(c).isupper()]
    # Stable order: by falling frequency, then by code.
    chars.sort(key=lambda c: (-freq[c], ord(c)))

    # First generation: the 14 most frequent letters; the other 12 letters and 2 punctuation
    # characters; the digits and 4 more; the digit table.
    letters = [c for c in chars if c.isalpha()]
    others = [c for c in chars if not c.isalnum() and c not in '\0\t\n ']
    digits = '0123456789'
    first = ''.join(letters[:14])
    second = ''.join(letters[14:]) + ''.join(others[:2])
    third = digits + ''.join(others[2:6])
    digit_table = digits + ''.join(c for c in others if c not in third)[:4]

    def cstr(s):
        return '"' + ''.join('\\\\' if c == '\\' else '\\"' if c == '"' else c for c in s) + '"'

    out = sys.stdout
    out.write('// Generated by darozu/nox_darozu/tools/varuved_tables.py from varuved_corpus.txt; do not edit.\n')
    out.write('// Packed Varu-Ved files depend on these tables: changing them makes older files unreadable.\n')
    out.write('#pragma once\n\n#include <stdint.h>\n\nnamespace nox_varuved {\n\n')
    out.write('// Second generation, lower case set: rows 0-4 primary, 5-9 secondary.\n')
    out.write('inline constexpr uint8_t kRows[10][16] = {\n')
    for r in rows:
        out.write('    {' + ', '.join('0x%02X' % e for e in r) + '},\n')
    out.write('};\n\n')
    out.write('// First generation, lower case versions: codes 0-13 of the three tables and the digit table.\n')
    out.write('inline constexpr char kGen1First[] = %s;\n' % cstr(first))
    out.write('inline constexpr char kGen1Second[] = %s;\n' % cstr(second))
    out.write('inline constexpr char kGen1Third[] = %s;\n' % cstr(third))
    out.write('inline constexpr char kGen1Digits[] = %s;\n' % cstr(digit_table))
    out.write('\n}  // namespace nox_varuved\n')


if __name__ == '__main__':
    main()
