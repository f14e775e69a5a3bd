#!/usr/bin/env python3
"""The walk of one run of the packer, from tools/walk_tracer.c's record of
the functions its main thread entered ("+OFFSET") and left ("-").

    walk.py BINARY TRACE SOURCE_ROOT [--within=FUNCTION] [-v]

A room is a module of the source: a .cpp and its .h, in packer/ (common/ is
left out: Status, bytes and UTF-8 are the floor every room stands on) or
format/. The walk is the room of the function running after each entry and
each return; a stay is a run of the walk in one room, a return a stay in a
room that the walk had left before. Copies, constructions and destructions
that the compiler writes for a header's structure are no stay. Two readings:
  execution: every call, as the program runs;
  reader:    a function is followed at its first call only (a reader reads
             it once; a later call of it, and what that calls, is not
             followed again).
--within keeps the first call of FUNCTION and what it calls; -v lists the
reader's stays.
"""
import argparse
import collections
import os
import subprocess


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('binary')
    parser.add_argument('trace')
    parser.add_argument('root')
    parser.add_argument('--within', help='only the first call of this function and what it calls')
    parser.add_argument('-v', action='store_true', help="list the reader's stays")
    return parser.parse_args()


def plain_name(function):
    return function.replace('(anonymous namespace)::', '').split('(')[0]


def made_by_compiler(function, path):
    name = plain_name(function)
    if name.startswith(('_GLOBAL__', '__static_initialization')):
        return True
    parts = name.split('::')
    special = len(parts) >= 2 and (parts[-1] in (parts[-2], '~' + parts[-2]) or parts[-1].startswith('operator='))
    return special and path.endswith('.h')


def locate(binary, root, offsets):
    """Each offset's function and room (None: outside the rooms)."""
    lines = subprocess.run(['addr2line', '-f', '-C', '-e', binary] + ['0x' + o for o in offsets],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    where = {}
    for i, offset in enumerate(offsets):
        function, location = lines[2 * i], lines[2 * i + 1]
        path = os.path.relpath(os.path.realpath(location.split(':')[0]), root)
        room = os.path.splitext(path)[0]
        outside = room.startswith('..') or room.startswith('packer/common/') or made_by_compiler(function, path)
        where[offset] = (function, None if outside else room)
    return where


def subtree(events, where, name):
    depth, kept = 0, []
    for event in events:
        if depth == 0 and not (event.startswith('+') and plain_name(where[event[1:]][0]) == name):
            continue
        kept.append(event)
        depth += 1 if event.startswith('+') else -1
        if depth == 0:
            break
    return kept


def walked(events, where, reader):
    """The (room, function) running after each event, in a room."""
    stack, walk, read, skipping = [], [], set(), 0
    for event in events:
        if skipping:
            skipping += 1 if event.startswith('+') else -1
            continue
        if event.startswith('+'):
            function, room = where[event[1:]]
            if reader and function in read:
                skipping = 1
                continue
            read.add(function)
            stack.append((room, function))
        elif stack:
            stack.pop()
        if stack and stack[-1][0]:
            walk.append(stack[-1])
    return walk


def stays_of(walk):
    stays, left, returns = [], set(), 0
    for room, function in walk:
        if stays and stays[-1][0] == room:
            if function not in stays[-1][1]:
                stays[-1][1].append(function)
            continue
        if stays:
            left.add(stays[-1][0])
        returns += room in left
        stays.append((room, [function]))
    return stays, returns


def main():
    options = parse_options()
    root = os.path.realpath(options.root)
    events = [line.strip() for line in open(options.trace) if line.strip()]
    where = locate(options.binary, root, sorted({event[1:] for event in events if event.startswith('+')}))
    if options.within:
        events = subtree(events, where, options.within)
    for reading, reader in (('execution', False), ('reader', True)):
        stays, returns = stays_of(walked(events, where, reader))
        counts = collections.Counter(room for room, _ in stays)
        print('%s: %d stays in %d rooms, %d returns' % (reading, len(stays), len(counts), returns))
        print('   ' + ', '.join('%s %d' % (room.split('/')[-1], count)
                                 for room, count in sorted(counts.items(), key=lambda item: (-item[1], item[0]))))
        if options.v and reader:
            for room, functions in stays:
                names = [plain_name(function) for function in functions]
                print('     %-28s %s' % (room.split('/')[-1], ', '.join(names[:5]) + (' ...' if len(names) > 5 else '')))


if __name__ == '__main__':
    main()
