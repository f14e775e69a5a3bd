#!/usr/bin/env python3
"""Runs one Windows console program under Wine in a throw-away prefix and
exits with its status: `run_wine_program.py --build-dir B -- program.exe args`."""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'wine'))
from quendra_wine.session import WINE64, WineSession  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = [c for c in args.command if c != '--']
    name = os.path.splitext(os.path.basename(command[0]))[0]
    session = WineSession(os.path.join(args.build_dir, 'wine-work', name), display=False)
    try:
        session.start()
        status = subprocess.run([WINE64] + command, env=session.env, timeout=300).returncode
    finally:
        session.close()
        shutil.rmtree(session.prefix, ignore_errors=True)
    sys.exit(status)


if __name__ == '__main__':
    main()
