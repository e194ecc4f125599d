#!/usr/bin/env python3
"""Writes a fixed sample of the PPDs held by Debian's openprinting-ppds archive into a folder.

The archive is one xz stream holding every PPD back to back; the sample is cut from a single
pass over it. Usage: ppd_sample.py ARCHIVE_PROGRAM OUTPUT_FOLDER
The folder receives the PPDs (maker__file.ppd) and "index.txt", one file name per line.
"""
import base64
import importlib.machinery
import importlib.util
import lzma
import os
import sys

PER_MAKER = 10      # spread evenly over each maker's PPDs
LARGEST = 3         # the largest PPDs, for the reading benchmark


def load_index(program):
    loader = importlib.machinery.SourceFileLoader("openprinting_archive", program)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_loader("openprinting_archive", loader))
    loader.exec_module(module)
    return module.load()


def choose(index):
    names = sorted(k for k in index if k != "ARCHIVE")
    chosen = set()
    by_maker = {}
    for name in names:
        by_maker.setdefault(name.split("/")[3], []).append(name)
    for members in by_maker.values():
        step = max(1, len(members) // PER_MAKER)
        chosen.update(members[::step][:PER_MAKER])
    # Every language a maker writes its PPDs in, once.
    seen = set()
    for name in names:
        for line in index[name][2]:
            parts = line.split('" ', 1)
            language = parts[1].split(" ", 1)[0] if len(parts) == 2 else "en"
            key = (name.split("/")[3], language)
            if key not in seen:
                seen.add(key)
                chosen.add(name)
    chosen.update(sorted(names, key=lambda n: -index[n][1])[:LARGEST])
    return sorted(chosen, key=lambda n: index[n][0])


def main():
    program, folder = sys.argv[1], sys.argv[2]
    index = load_index(program)
    archive = base64.b64decode(index["ARCHIVE"].encode("ASCII"))
    os.makedirs(folder, exist_ok=True)
    wanted = choose(index)
    decompressor = lzma.LZMADecompressor()
    data = bytearray()
    base = 0  # archive offset of data[0]
    written = []
    pending = archive
    for name in wanted:
        start, length = index[name][0], index[name][1]
        while base + len(data) < start + length:
            chunk = decompressor.decompress(pending, 16 * 1024 * 1024)
            pending = b""
            if not chunk and decompressor.eof:
                raise SystemExit("archive ends before " + name)
            data.extend(chunk)
            # Keep only what later PPDs can still need.
            drop = min(start - base, len(data))
            if drop > 0:
                del data[:drop]
                base += drop
        text = bytes(data[start - base:start - base + length])
        file_name = name.split("/")[3] + "__" + os.path.basename(name).replace(" ", "_")
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(text)
        written.append(file_name)
    with open(os.path.join(folder, "index.txt"), "w") as out:
        out.write("\n".join(written) + "\n")


if __name__ == "__main__":
    main()
