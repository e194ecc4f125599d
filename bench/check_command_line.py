#!/usr/bin/env python3
"""Every benchmark program answers --help with its usage and what it times (exit 0), and refuses
an unknown option with a message and exit code 2, before it starts any work.

Usage: check_command_line.py PROGRAM..."""
import subprocess
import sys


def run(program, argument):
    return subprocess.run([program, argument], capture_output=True, text=True, timeout=60)


def main(programs):
    faults = []
    for program in programs:
        name = program.rsplit("/", 1)[-1]
        shown = run(program, "--help")
        if shown.returncode != 0 or not shown.stdout.startswith("Usage: " + name) or len(shown.stdout.splitlines()) < 2:
            faults.append(f"{name} --help: exit {shown.returncode}, output {shown.stdout[:80]!r}")
        refused = run(program, "--no-such-option")
        if refused.returncode != 2 or "--no-such-option" not in refused.stderr or refused.stdout:
            faults.append(f"{name} --no-such-option: exit {refused.returncode}, "
                          f"stdout {refused.stdout[:80]!r}, stderr {refused.stderr[:120]!r}")
    for fault in faults:
        print(fault)
    print(f"{len(programs)} programs checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
