#!/usr/bin/env python3
"""Makes what resdrop carries that is not kept as a file of its own.

make_files.py font <out>: writes romfont1.cff, a stand-in for the interpreter's CFF font: a CFF
header (version 1.0, header size 4, offset size 4) followed by deterministic filler bytes, some
hundred KB in all. No interpreter reads it here; resdrop only has to write it byte for byte.

make_files.py table <out.cpp> <file>...: writes EmbeddedFileTable, one row per file in the order
given (name: the file's base name), ended by the all-zero row.
"""
import os
import sys

FONT_SIZE = 307_200


def font(out):
    data = bytearray(b"\x01\x00\x04\x04")
    state = 0x2545F491
    while len(data) < FONT_SIZE:
        # xorshift32: the same bytes on every build
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        data += state.to_bytes(4, "little")
    with open(out, "wb") as f:
        f.write(bytes(data[:FONT_SIZE]))


def table(out, files):
    lines = ['// Made by resdrop/make_files.py from the files resdrop carries; not edited by hand.',
             '#include "EmbeddedFile.h"', '', 'namespace {', '']
    rows = []
    for i, path in enumerate(files):
        with open(path, "rb") as f:
            data = f.read()
        name = os.path.basename(path)
        lines.append("const char kName%d[] = \"%s\";" % (i, name))
        lines.append("const unsigned char kData%d[%d] = {" % (i, max(len(data), 1)))
        for at in range(0, len(data), 24):
            lines.append("    " + ", ".join(str(b) for b in data[at:at + 24]) + ",")
        lines.append("};")
        rows.append("    {kData%d, kName%d, %dU}," % (i, i, len(data)))
    lines += ['', '}  // namespace', '', 'const EmbeddedFile EmbeddedFileTable[] = {']
    lines += rows
    lines += ['    {nullptr, nullptr, 0U},', '};', '']
    text = "\n".join(lines)
    if os.path.exists(out):
        with open(out) as f:
            if f.read() == text:
                return
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    if sys.argv[1] == "font":
        font(sys.argv[2])
    else:
        table(sys.argv[2], sys.argv[3:])
