#!/usr/bin/env python3
"""Finds the largest package the shipped 32-bit stub installs, under 32-bit
Wine emulated by qemu-user (tools/install-deps.sh --i386 sets it up).

The stub holds the whole package in one block of memory, beside its own
image, which maps the payload. So two figures bound a package: the largest
block the process can allocate (a package that compresses to nearly
nothing) and that block beside a payload as large as the package (one that
does not compress). For each size given, one installer of one file of that
size is packed and run; the line printed says whether every byte arrived or
which message the stub showed.

    measure_i686_limit.py [--build BUILD] [--kind zeros|random] [--two-gb] [KIND:]SIZE_MB...

(a size may name its own kind: zeros:600 random:300). The stub is
large-address aware, so it has 4 GB of address space, as on 64-bit Windows;
with --two-gb a copy of it without that mark runs in 2 GB, as on 32-bit
Windows (without /3GB).

Slow: a fresh 32-bit session takes minutes, each run about a minute per
500 MB. Not a test: nothing here fails a build.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'wine'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
from quendra_wine import facts  # noqa: E402
from quendra_wine.session import WineSession, windows_path  # noqa: E402

MB = 1000 * 1000
CHUNK = 16 * 1024 * 1024


def make_file(path, size, kind):
    """`size` bytes of zeros (sparse) or of random bytes; returns their SHA-256."""
    digest = hashlib.sha256()
    with open(path, 'wb') as out:
        if kind == 'zeros':
            out.truncate(size)
            zeros = bytes(CHUNK)
            for start in range(0, size, CHUNK):
                digest.update(zeros[:min(CHUNK, size - start)])
        else:
            for start in range(0, size, CHUNK):
                piece = os.urandom(min(CHUNK, size - start))
                out.write(piece)
                digest.update(piece)
    return digest.hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for piece in iter(lambda: f.read(CHUNK), b''):
            digest.update(piece)
    return digest.hexdigest()


def without_large_address_awareness(stub, copy):
    """A copy of the PE image `stub` whose COFF header lacks
    IMAGE_FILE_LARGE_ADDRESS_AWARE (the packer writes the installer's checksum)."""
    with open(stub, 'rb') as f:
        image = bytearray(f.read())
    characteristics = struct.unpack_from('<I', image, 0x3c)[0] + 4 + 18
    flags = struct.unpack_from('<H', image, characteristics)[0]
    struct.pack_into('<H', image, characteristics, flags & ~0x0020)
    with open(copy, 'wb') as f:
        f.write(image)
    return copy


def measure(session, options, size, kind, work):
    source = os.path.join(work, 'source')
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    expected = make_file(os.path.join(source, 'big.bin'), size, kind)
    installer = os.path.join(work, 'limit.exe')
    packed = subprocess.run([options.pack, 'build', '-o', installer, '--launch', '', '--stub', options.stub,
                             source], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    shutil.rmtree(source)
    if packed.returncode != 0:
        return 'not packed: ' + packed.stderr.strip()
    installer_size = os.path.getsize(installer)
    started = time.monotonic()
    run = session.run_stub(options.driver, ['run', '--exe', windows_path(installer), '--timeout-ms', '3600000'],
                           'limit-%d' % size)
    seconds = time.monotonic() - started
    extracted = os.path.join(session.folder, 'big.bin')
    boxes = [box['text'] for box in run.boxes]
    if boxes:
        outcome = 'message: ' + '; '.join(boxes)
    elif not os.path.exists(extracted):
        outcome = 'no file, exit %s' % run.exit
    elif os.path.getsize(extracted) != size or file_digest(extracted) != expected:
        outcome = 'wrong bytes'
    else:
        outcome = 'installed'
    session.reset()
    os.remove(installer)
    peak = (run.exit or {}).get('peakWorkingSetBytes') or 0
    return '%s (installer %d bytes, %.0f s, peak working set %.0f MB)' % (outcome, installer_size, seconds, peak / MB)


def options_for(build, options=None):
    """`options` (a new namespace if none) with the packer, i686 stub and
    Wine driver of `build`."""
    options = options or argparse.Namespace()
    options.pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    options.stub = os.path.join(build, 'i686', 'quendra-stub.exe')
    options.driver = os.path.join(build, 'x86_64', 'wine', 'driver', 'quendra-wine-driver.exe')
    return options


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--kind', choices=('zeros', 'random'), default='zeros')
    parser.add_argument('--two-gb', action='store_true', help='the stub without its large-address mark')
    parser.add_argument('sizes', nargs='+', metavar='[KIND:]SIZE_MB')
    options = parser.parse_args()
    options_for(options.build, options)
    facts.use_build(os.path.join(options.build, 'native'))
    work = tempfile.mkdtemp(prefix='i686-limit-', dir=options.build)
    if options.two_gb:
        options.stub = without_large_address_awareness(options.stub, os.path.join(work, 'stub-2gb.exe'))
    session = WineSession(work)
    try:
        session.start()
        print('32-bit session ready in %.0f s' % session.boot_seconds, flush=True)
        for item in options.sizes:
            kind, _, size_mb = item.rpartition(':')
            kind = kind or options.kind
            size = int(float(size_mb) * MB)
            print('%s package of %d bytes: %s' % (kind, size, measure(session, options, size, kind, work)),
                  flush=True)
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
