#!/usr/bin/env python3
"""Refuses an include of another folder's private header.

A folder is a directory with a CMakeLists.txt of its own (tests, fuzz and fixture directories
belong to the folder above them). Its public headers sit in <folder>/include/<folder>/ and are
included as "<folder>/Name.h"; the headers beside its sources are private to it and to its own
tests. The substitute's Windows headers (platform/win32/include) and the support library's C
interface (darozu/nox_darozu/core_darozu/include) are included by their bare names, as their
clients always have. Prints each offending include and exits 1 when there is one.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
NOT_FOLDERS = {'tests', 'fuzz', 'e2e', 'peer', 'fixtures', 'data', 'include', 'src', 'forms', 'translations'}
WINDOWS_HEADERS = os.path.join(ROOT, 'platform', 'win32', 'include')
BARE_NAME_HEADERS = [WINDOWS_HEADERS, os.path.join(ROOT, 'darozu', 'nox_darozu', 'core_darozu', 'include')]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def skipped(name):
    return name.startswith('.') or name.startswith('build')


def folder_of(path):
    d = os.path.dirname(path)
    while d.startswith(ROOT) and d != ROOT:
        if os.path.basename(d) not in NOT_FOLDERS and os.path.exists(os.path.join(d, 'CMakeLists.txt')):
            return d
        d = os.path.dirname(d)
    return ROOT


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def private_to(path):
    """The folder a header is private to, or None when it is public (or not ours)."""
    folder = folder_of(path)
    if inside(path, os.path.join(folder, 'include')) or any(inside(path, d) for d in BARE_NAME_HEADERS):
        return None
    return folder


def main():
    # Headers by bare name, for includes that name no folder.
    by_name = {}
    files = []
    for dp, dn, fn in os.walk(ROOT):
        dn[:] = [d for d in dn if not skipped(d)]
        for n in fn:
            p = os.path.join(dp, n)
            if n.endswith('.h'):
                by_name.setdefault(n, []).append(p)
            if n.endswith(('.h', '.cpp', '.cc', '.c', '.rc')):
                files.append(p)
    problems = []
    for p in files:
        own = folder_of(p)
        with open(p, errors='replace') as f:
            text = f.read()
        for line, name in ((text.count('\n', 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            beside = os.path.normpath(os.path.join(os.path.dirname(p), name))
            if os.path.exists(beside):
                target = beside
            else:
                public = name.split('/')
                target = None
                if len(public) >= 2:
                    folder = os.path.join(ROOT, *public[:-1])
                    candidate = os.path.join(folder, 'include', name)
                    if os.path.exists(candidate):
                        target = candidate
                for bare in BARE_NAME_HEADERS:
                    if target is None and os.path.exists(os.path.join(bare, name)):
                        target = os.path.join(bare, name)
                if target is None:
                    mine = [c for c in by_name.get(os.path.basename(name), []) if inside(c, own)]
                    others = [c for c in by_name.get(os.path.basename(name), []) if not inside(c, own)]
                    if mine or '/' in name:
                        target = mine[0] if mine else None
                    elif others:
                        target = others[0]
            if target is None:
                continue  # generated, or not one of ours
            owner = private_to(target)
            if owner is not None and not inside(p, owner):
                problems.append(f'{os.path.relpath(p, ROOT)}:{line}: includes "{name}", private to '
                                f'{os.path.relpath(owner, ROOT)}/')
            elif owner is None and '/' not in name and not any(inside(target, d) for d in BARE_NAME_HEADERS) and not inside(p, folder_of(target)):
                problems.append(f'{os.path.relpath(p, ROOT)}:{line}: includes "{name}" without its folder')
    for problem in problems:
        print(problem)
    print(f'{len(files)} files checked, {len(problems)} private include(s) of another folder')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
