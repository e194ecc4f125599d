#!/usr/bin/env python3
"""Runs the framework's whole-corpus PPD test over every PPD of Debian's openprinting-ppds archive.

The archive is one xz stream holding every PPD back to back. Its PPDs are written into a fresh
temporary folder (with "index.txt", one file name per line), the test program is run with
PPD_CORPUS_DIR naming that folder, and the folder is removed afterwards.
Usage: ppd_corpus.py ARCHIVE_PROGRAM [--keep FOLDER] -- COMMAND...
With --keep the PPDs are written into FOLDER and left there (no command needed).
With --stream [EVERY] nothing is written to disk: every PPD (or every EVERY-th) goes to standard
output as its name, a line feed, its length in decimal, a line feed, and its bytes.
"""
import base64
import importlib.machinery
import importlib.util
import lzma
import os
import shutil
import subprocess
import sys
import tempfile


def load_index(program):
    loader = importlib.machinery.SourceFileLoader("openprinting_archive", program)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_loader("openprinting_archive", loader))
    loader.exec_module(module)
    return module.load()


def ppds(program, every=1):
    """Yields (file name, bytes) of every PPD (every EVERY-th one) in archive order."""
    index = load_index(program)
    archive = base64.b64decode(index["ARCHIVE"].encode("ASCII"))
    names = sorted((k for k in index if k != "ARCHIVE"), key=lambda n: index[n][0])
    decompressor = lzma.LZMADecompressor()
    data = bytearray()
    base = 0  # archive offset of data[0]
    pending = archive
    for number, name in enumerate(names):
        if number % every:
            continue
        start, length = index[name][0], index[name][1]
        while base + len(data) < start + length:
            chunk = decompressor.decompress(pending, 16 * 1024 * 1024)
            pending = b""
            if not chunk and decompressor.eof:
                raise SystemExit("archive ends before " + name)
            data.extend(chunk)
            drop = min(start - base, len(data))
            if drop > 0:
                del data[:drop]
                base += drop
        # The number keeps apart PPDs of one file name in different folders.
        file_name = "%04d__%s__%s" % (number, name.split("/")[3], os.path.basename(name).replace(" ", "_"))
        yield file_name, bytes(data[start - base:start - base + length])


def extract(program, folder):
    written = []
    for file_name, text in ppds(program):
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(text)
        written.append(file_name)
    with open(os.path.join(folder, "index.txt"), "w") as out:
        out.write("\n".join(written) + "\n")


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[1] == "--stream":
        out = sys.stdout.buffer
        for file_name, text in ppds(args[0], int(args[2]) if len(args) > 2 else 1):
            out.write(b"%s\n%d\n" % (file_name.encode("UTF-8"), len(text)))
            out.write(text)
        out.flush()
        return 0
    if len(args) >= 3 and args[1] == "--keep":
        os.makedirs(args[2], exist_ok=True)
        extract(args[0], args[2])
        return 0
    if len(args) < 3 or args[1] != "--":
        raise SystemExit(__doc__)
    folder = tempfile.mkdtemp(prefix="ppd-corpus-")
    try:
        extract(args[0], folder)
        env = dict(os.environ, PPD_CORPUS_DIR=folder)
        return subprocess.call(args[2:], env=env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
