#!/usr/bin/env python3
"""Prints one table of speed and size figures, each beside a baseline
measured in the same run. Not a test: nothing fails on a figure.

Usage: benchmark.py BUILD_DIR [--runs N]

The package is real: 20 of Wine's own PE DLLs (the first, in name order,
of 300 KB to 2.5 MB) and four licence texts, about 16 MB. Large packages
follow: 300 MB of Wine's 64-bit and 32-bit DLLs and programs, built with
every core and with one thread, beside tar czf, tar with pigz -9 and one
libdeflate stream of the same package; then a 300 MB file and 2,000 files:
build, list, verify and extract, time and peak memory, beside tar with gzip
on the same files. Then hostile files (tools/craft.py): list, verify and
extract of each, time and peak memory, beside the same command on the demo
installer.
"""
import argparse
import ctypes
import ctypes.util
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'wine'))

from quendra_wine import facts  # noqa: E402
from quendra_wine.session import WINE64, WineSession, windows_path  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, 'tools'))
import craft  # noqa: E402

WINE_DLLS = '/usr/lib/x86_64-linux-gnu/wine/x86_64-windows'
WINE_BINARIES = {'x86_64': WINE_DLLS, 'i386': '/usr/lib/i386-linux-gnu/wine/i386-windows'}
LICENCES = ('Apache-2.0', 'GPL-3', 'LGPL-2.1', 'MPL-2.0')
NSIS_STUBS = '/usr/share/nsis/Stubs'


def make_corpus(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    chosen = [name for name in sorted(os.listdir(WINE_DLLS))
              if name.endswith('.dll') and 300000 <= os.path.getsize(os.path.join(WINE_DLLS, name)) <= 2500000]
    for name in chosen[:20]:
        shutil.copy2(os.path.join(WINE_DLLS, name), folder)
    for licence in LICENCES:
        shutil.copy2('/usr/share/common-licenses/' + licence, os.path.join(folder, licence + '.txt'))
    return sorted(os.listdir(folder))


def timed(command, **kwargs):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - started


def row(figure, measured, baseline_name, baseline, unit, digits=3, ratio_digits=2):
    ratio = measured / baseline if baseline else float('nan')
    print('| %s | %.*f %s | %s: %.*f %s | %.*f |' % (figure, digits, measured, unit, baseline_name, digits,
                                                     baseline, unit, ratio_digits, ratio))


def packer_rows(pack, corpus, work, runs):
    payload = os.path.join(work, 'payload.bin')
    pack_times = [timed([pack, 'payload', '-o', payload, '--launch', '', corpus]) for _ in range(runs)]
    packed = open(payload, 'rb').read()
    package = zlib.decompress(packed)
    zlib_times, zlib_size = [], 0
    for _ in range(runs):
        started = time.monotonic()
        zlib_size = len(zlib.compress(package, 9))
        zlib_times.append(time.monotonic() - started)
    pack_time, zlib_time = statistics.median(pack_times), statistics.median(zlib_times)
    row('packer payload, size (libdeflate 12, 1 MiB pieces)', len(packed) / 1e6, 'zlib -9', zlib_size / 1e6, 'MB')
    row('packer payload, time (whole command)', pack_time, 'zlib -9 in memory', zlib_time, 's')
    if shutil.which('zopfli'):
        package_file = os.path.join(work, 'package.bin')
        open(package_file, 'wb').write(package)
        started = time.monotonic()
        subprocess.run(['zopfli', '--zlib', '--i1', package_file], check=True)
        zopfli_time = time.monotonic() - started
        zopfli_size = os.path.getsize(package_file + '.zlib')
        row('packer payload, size', len(packed) / 1e6, 'zopfli --i1', zopfli_size / 1e6, 'MB')
        row('packer payload, time', pack_time, 'zopfli --i1', zopfli_time, 's')
    return len(package)


def largest_contributors(map_path, count=5):
    """(bytes, archive or object) of the largest inputs in a GNU ld map, by
    what they put into the file (.bss takes no room there)."""
    text = open(map_path).read()
    text = text[text.index('Linker script and memory map'):]
    sizes = {}
    pending = None
    for line in text.split('\n'):
        if line.startswith('.debug'):
            break
        match = re.match(r'^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)', line)
        if not match:
            alone = re.match(r'^ (\.\S+)$', line)
            wrapped = re.match(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)', line) if pending else None
            section = pending.group(1) if pending else ''
            pending = alone
            if not wrapped:
                continue
            address, size, source = wrapped.groups()
        else:
            section, address, size, source = match.groups()
        if section.startswith('.bss') or section == 'COMMON':
            continue
        if int(address, 16) == 0:
            continue
        name = os.path.basename(source.split('(')[0])
        sizes[name] = sizes.get(name, 0) + int(size, 16)
    return sorted(((size, name) for name, size in sizes.items()), reverse=True)[:count]


def size_rows(build):
    for arch, nsis_name in (('i686', 'zlib-x86-unicode'), ('x86_64', 'zlib-amd64-unicode')):
        stub = os.path.join(build, arch, 'quendra-stub.exe')
        nsis_stub = os.path.join(NSIS_STUBS, nsis_name)
        if os.path.exists(nsis_stub):
            row('stub without payload, %s, stripped' % arch, os.path.getsize(stub) / 1024, 'NSIS ' + nsis_name,
                os.path.getsize(nsis_stub) / 1024, 'KiB', 1)
        link_map = os.path.join(build, arch, 'quendra-stub.map')
        if os.path.exists(link_map):
            parts = ', '.join('%s %.1f KiB' % (name, size / 1024) for size, name in largest_contributors(link_map))
            print('|   largest parts (%s) | %s | | |' % (arch, parts))


GNU_TIME = '/usr/bin/time'


def measured(command, cwd=None, check=True):
    """(seconds, peak resident memory in MB) of a command run to its end.
    GNU time reports the peak of the command alone: a child of this script
    would count this script's own memory, copied when it forked."""
    with tempfile.NamedTemporaryFile('r') as report:
        started = time.monotonic()
        subprocess.run([GNU_TIME, '-f', '%M', '-o', report.name] + command, cwd=cwd, check=check,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL if not check else None)
        seconds = time.monotonic() - started
        return seconds, int(report.read().split()[-1]) * 1024 / 1e6  # KiB


def write_mixed(path, size, seed):
    """Half noise, half text, in runs of up to 1 MB: neither all stored nor all
    compressible. Written run by run, so that this script stays small."""
    rng = random.Random(seed)
    text = ''.join('%d %s\n' % (n, 'line of a log file') for n in range(60000)).encode()[:1 << 20]
    with open(path, 'wb') as out:
        for start in range(0, size, 1 << 20):
            run = min(1 << 20, size - start)
            out.write(rng.randbytes(run) if start // (1 << 20) % 2 == 0 else text[:run])


def make_large_corpora(work):
    """(label, folder, size): one file of 300 MB; 2,000 files of 1 to 64 KB."""
    one = os.path.join(work, 'one-file')
    os.makedirs(one)
    write_mixed(os.path.join(one, 'data.bin'), 300 * 10**6, 1)
    many = os.path.join(work, 'many-files')
    os.makedirs(many)
    rng = random.Random(2)
    for i in range(2000):
        path = os.path.join(many, 'file%04d.dat' % i)
        if i % 2:
            write_mixed(path, rng.randint(1024, 65536), i)
        else:
            with open(path, 'w') as out:
                out.write('%d\n' % i * rng.randint(200, 12000))
    def size(folder):
        return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
    return [('300 MB package (1 file)', one, size(one)), ('2,000-file package', many, size(many))]


def make_binaries_corpus(folder, limit=300 * 10**6):
    """Wine's own DLLs and programs of 100 KB to 4 MB, 64-bit and 32-bit, in
    name order up to `limit` bytes, each named after its architecture."""
    os.makedirs(folder)
    candidates = sorted((name, arch) for arch, source in WINE_BINARIES.items() if os.path.isdir(source)
                        for name in os.listdir(source) if name.endswith(('.dll', '.exe')) and
                        100000 <= os.path.getsize(os.path.join(source, name)) < 4000000)
    total = 0
    for name, arch in candidates:
        size = os.path.getsize(os.path.join(WINE_BINARIES[arch], name))
        if total + size > limit:
            break
        shutil.copy2(os.path.join(WINE_BINARIES[arch], name), os.path.join(folder, '%s-%s' % (arch, name)))
        total += size
    return sorted(os.listdir(folder)), total


def single_libdeflate_stream_size(data, level=12):
    """The size of one zlib stream of `data` from libdeflate at `level`."""
    lib = ctypes.CDLL(ctypes.util.find_library('deflate') or 'libdeflate.so.0')
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
    lib.libdeflate_zlib_compress_bound.restype = ctypes.c_size_t
    lib.libdeflate_zlib_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    lib.libdeflate_zlib_compress.restype = ctypes.c_size_t
    lib.libdeflate_zlib_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                             ctypes.c_size_t]
    lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    compressor = lib.libdeflate_alloc_compressor(level)
    try:
        bound = lib.libdeflate_zlib_compress_bound(compressor, len(data))
        out = ctypes.create_string_buffer(bound)
        return lib.libdeflate_zlib_compress(compressor, data, len(data), out, bound)
    finally:
        lib.libdeflate_free_compressor(compressor)


def binaries_rows(build, work):
    """build of real binaries with every core and with one thread, beside tar
    czf and tar with pigz -9 (Debian's) on the same files, and the payload
    beside one libdeflate stream of the same package."""
    pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    stub = os.path.join(build, 'i686', 'quendra-stub.exe')
    folder = os.path.join(work, 'binaries')
    names, size = make_binaries_corpus(folder)
    label = '%d MB of Wine DLLs and programs' % round(size / 1e6)
    cores = os.cpu_count()
    installer, payload = os.path.join(work, 'binaries.exe'), os.path.join(work, 'binaries.z')
    ours = {threads: measured([pack, 'build', '-o', installer, '--launch', '', '--stub', stub, '--threads',
                               str(threads), folder]) for threads in (cores, 1)}
    subprocess.run([pack, 'payload', '-o', payload, '--launch', '', folder], check=True, stdout=subprocess.DEVNULL)
    payload_size = os.path.getsize(payload)
    package = zlib.decompress(open(payload, 'rb').read())
    package_size, single = len(package), single_libdeflate_stream_size(package)
    del package
    commands = {'tar czf': ['tar', 'czf', '{archive}'], 'tar, pigz -9': ['sh', '-c', 'tar cf - "$@" | pigz -9 > "$0"',
                                                                      '{archive}']}
    theirs = {}
    for name, command in commands.items():
        if name.endswith('pigz -9') and not shutil.which('pigz'):
            print('| %s | (pigz not installed: apt-get install pigz) | | |' % name)
            continue
        archive = os.path.join(work, 'binaries-%d.tar.gz' % len(theirs))
        seconds, memory = measured([word.format(archive=archive) for word in command] + names, cwd=folder)
        theirs[name] = (seconds, memory, os.path.getsize(archive))
        os.remove(archive)
    print('|   %s: %d files, %.1f MB, package %.1f MB; %d cores | | | |' % (label, len(names), size / 1e6,
                                                                       package_size / 1e6, cores))
    for threads, what in ((cores, 'all %d cores' % cores), (1, '1 thread')):
        for figure, index, unit, digits in (('time', 0, 's', 3), ('peak memory', 1, 'MB', 1)):
            for name, figures in theirs.items():
                row('%s, build, %s, %s' % (label, what, figure), ours[threads][index], name, figures[index], unit,
                    digits)
        print('|   %s, build, %s: peak memory / package size | %.2f | | |' % (label, what,
                                                                           ours[threads][1] * 1e6 / package_size))
    row('%s, payload' % label, payload_size / 1e6, 'one libdeflate 12 stream', single / 1e6, 'MB', ratio_digits=4)
    for name, figures in theirs.items():
        row('%s, payload' % label, payload_size / 1e6, name, figures[2] / 1e6, 'MB')
    shutil.rmtree(folder)
    os.remove(installer)
    os.remove(payload)


def large_package_rows(build, work):
    """Each command once, beside tar with gzip (its default level) on the same files."""
    if not os.path.exists(GNU_TIME):
        print('| large packages | (GNU time not installed: apt-get install time) | | |')
        return
    binaries_rows(build, work)
    pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    stub = os.path.join(build, 'i686', 'quendra-stub.exe')
    for label, folder, size in make_large_corpora(work):
        installer, archive = os.path.join(work, 'large.exe'), os.path.join(work, 'large.tar.gz')
        ours = {
            'build': measured([pack, 'build', '-o', installer, '--launch', '', '--stub', stub, folder]),
            'list': measured([pack, 'list', installer]),
            'verify': measured([pack, 'verify', installer]),
            'extract': measured([pack, 'extract', '-C', os.path.join(work, 'ours'), installer]),
        }
        os.makedirs(os.path.join(work, 'theirs'))
        names = sorted(os.listdir(folder))
        tar = {
            'tar czf': measured(['tar', 'czf', archive] + names, cwd=folder),
            'tar tzf': measured(['tar', 'tzf', archive]),
            'tar xzf': measured(['tar', 'xzf', archive, '-C', os.path.join(work, 'theirs')]),
        }
        print('|   %s: %.1f MB of files, installer %.1f MB, tar.gz %.1f MB | | | |' % (
            label, size / 1e6, os.path.getsize(installer) / 1e6, os.path.getsize(archive) / 1e6))
        for command, baseline in (('build', 'tar czf'), ('list', 'tar tzf'), ('verify', 'tar tzf'),
                                  ('extract', 'tar xzf')):
            row('%s, %s, time' % (label, command), ours[command][0], baseline, tar[baseline][0], 's')
            row('%s, %s, peak memory' % (label, command), ours[command][1], baseline, tar[baseline][1], 'MB', 1)
        print('|   %s: build peak memory / package size | %.2f | | |' % (label, ours['build'][1] * 1e6 / size))
        for leftover in (installer, archive, os.path.join(work, 'ours'), os.path.join(work, 'theirs'), folder):
            shutil.rmtree(leftover, ignore_errors=True) if os.path.isdir(leftover) else os.remove(leftover)


def hostile_files(work):
    """(label, path) of each hostile file: what a read of it must survive."""
    files = [
        ('payload of 575 KB declaring 2 million entries (zeros)', craft.declared_count_payload(2000000, 2000000)),
        ('payload of 4 MB declaring 14 million entries (zeros)', craft.declared_count_payload(14000000, 14000000)),
        ('2 million entries, the last named as the first in upper case',
         craft.many_entries_payload(2000000, clash=True)),
        ('PE of 131,070 languages under 2,000-character names',
         craft.pe_with_resources(craft.wide_resource_section(2, 65535, 2000))),
        ('PE of 131,070 languages under short names',
         craft.pe_with_resources(craft.wide_resource_section(2, 65535, 16))),
        ('PE of a resource tree 64 tables deep', craft.pe_with_resources(craft.deep_resource_section(64))),
    ]
    paths = []
    for index, (label, data) in enumerate(files):
        path = os.path.join(work, 'hostile-%d' % index)
        with open(path, 'wb') as out:
            out.write(data)
        paths.append(('%s (%.1f MB)' % (label, len(data) / 1e6), path))
    return paths


def hostile_rows(build, work):
    """Each read command on each hostile file, once, beside the same command
    on the demo installer (a sound one of 5 files)."""
    if not os.path.exists(GNU_TIME):
        print('| hostile files | (GNU time not installed: apt-get install time) | | |')
        return
    pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    demo = os.path.join(work, 'demo.exe')
    subprocess.run([pack, 'build', '-o', demo, '--launch', '', '--stub', os.path.join(build, 'i686', 'quendra-stub.exe'),
                    os.path.join(ROOT, 'samples', 'demo')], check=True, stdout=subprocess.DEVNULL)

    def command(name, path):
        out = os.path.join(work, 'hostile-out')
        shutil.rmtree(out, ignore_errors=True)
        return [pack, name] + (['-C', out] if name == 'extract' else []) + [path]
    baseline = {name: measured(command(name, demo)) for name in ('list', 'verify', 'extract')}
    for label, path in hostile_files(work):
        print("|   %s | | | |" % label, flush=True)
        for name in ('list', 'verify', 'extract'):
            seconds, memory = measured(command(name, path), check=False)
            row('%s, time' % name, seconds, 'demo installer', baseline[name][0], 's')
            row('%s, peak memory' % name, memory, 'demo installer', baseline[name][1], 'MB', 1)


NSIS_SCRIPT = '''Unicode true
Target amd64-unicode
SetCompressor /SOLID zlib
Name "Quendra"
OutFile "{output}"
RequestExecutionLevel user
AutoCloseWindow true
ShowInstDetails nevershow
Page instfiles
Section
  SetShellVarContext all
  SetOutPath "$TEMP\\Quendra"
{files}
  CreateShortCut "$DESKTOP\\Quendra.lnk" "$TEMP\\Quendra"
  CreateDirectory "$SMPROGRAMS\\Quendra"
  CreateShortCut "$SMPROGRAMS\\Quendra\\Quendra.lnk" "$TEMP\\Quendra"
SectionEnd
'''


def make_nsis_installer(corpus, names, work):
    output = os.path.join(work, 'nsis-setup.exe')
    files = '\n'.join('  File /a "%s"' % os.path.join(corpus, name) for name in names)
    script = os.path.join(work, 'setup.nsi')
    open(script, 'w').write(NSIS_SCRIPT.format(output=output, files=files))
    subprocess.run(['makensis', '-V1', script], check=True, stdout=subprocess.DEVNULL)
    return output


def build_installer(build, corpus, work):
    """The x86_64 stub with `corpus` packed into it, no launch file."""
    pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    stub = os.path.join(build, 'x86_64', 'quendra-stub.exe')
    installer = os.path.join(work, 'quendra-setup.exe')
    subprocess.run([pack, 'build', '-o', installer, '--launch', '', '--stub', stub, corpus], check=True,
                   stdout=subprocess.DEVNULL)
    return installer


def wine_rows(build, corpus, names, work, runs):
    installer = build_installer(build, corpus, work)
    nsis = make_nsis_installer(corpus, names, work) if shutil.which('makensis') else None
    session = WineSession(os.path.join(work, 'wine'))
    session.start()
    try:
        kinds = {'stub': [WINE64, windows_path(installer)]}
        if nsis:
            kinds['nsis-silent'] = [WINE64, windows_path(nsis), '/S']
            kinds['nsis-window'] = [WINE64, windows_path(nsis)]
        times = {kind: [] for kind in kinds}
        for _ in range(runs):
            for kind, command in kinds.items():  # alternated
                session.reset()
                started = time.monotonic()
                subprocess.run(command, env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=300)
                times[kind].append(time.monotonic() - started)
                if not os.path.exists(os.path.join(session.folder, names[-1])):
                    raise RuntimeError('%s did not extract the files' % kind)
    finally:
        session.close()
    floor = (8 + len(names)) * 0.1
    stub_time = statistics.median(times['stub'])
    if nsis:
        silent, window = statistics.median(times['nsis-silent']), statistics.median(times['nsis-window'])
        row('wine64 whole run, stub (window)', stub_time, 'NSIS with its window', window, 's')
        row('wine64 whole run, stub minus poll floor %.1f s' % floor, stub_time - floor, 'NSIS silent', silent, 's')
    else:
        print('| wine64 whole run, stub (window) | %.3f s | (makensis not installed) | |' % stub_time)


def i686_large_package_rows(build):
    """The shipped i686 stub under emulated 32-bit Wine, large-address aware:
    a 1,500 MB package (one file of zeros, as tools/measure_i686_limit.py
    makes it), beside a 500 MB one, time and peak working set."""
    import measure_i686_limit as limit
    options = limit.options_for(build)
    # In the build folder, not under /tmp (perhaps tmpfs): the 1,500 MB case writes about 3 GB.
    folder = tempfile.mkdtemp(prefix='i686-bench-', dir=build)
    session = WineSession(folder)
    try:
        session.start()
        figures = {}
        for size_mb in (500, 1500):
            started = time.monotonic()
            outcome = limit.measure(session, options, size_mb * limit.MB, 'zeros', folder)
            figures[size_mb] = (time.monotonic() - started, outcome)
    finally:
        session.close()
        shutil.rmtree(folder, ignore_errors=True)
    print('|   i686 stub, large-address aware, under emulated 32-bit Wine: 1500 MB: %s; 500 MB: %s | | | |'
          % (figures[1500][1], figures[500][1]))
    row('i686 stub, 1500 MB package of zeros, whole run', figures[1500][0], '500 MB package', figures[500][0], 's')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--only', choices=('large', 'hostile', 'wine', 'i686'), help='print only these rows')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    facts.use_build(os.path.join(build, 'native'))
    pack = os.path.join(build, 'native', 'packer', 'quendra-pack')
    work = tempfile.mkdtemp(prefix='quendra-bench-')
    try:
        cpu = next((line.split(':', 1)[1].strip() for line in open('/proc/cpuinfo') if line.startswith('model name')),
                   platform.machine())
        print('machine: %s, %d cores, %s' % (cpu, os.cpu_count(), platform.platform()))
        if args.only == 'large':
            print()
            large_package_rows(build, work)
            return
        if args.only == 'hostile':
            print()
            hostile_rows(build, work)
            return
        if args.only == 'i686':
            print()
            i686_large_package_rows(build)
            return
        corpus = os.path.join(work, 'corpus')
        names = make_corpus(corpus)
        if args.only == 'wine':
            print()
            wine_rows(build, corpus, names, work, args.runs)
            return
        print('package: %d files, %.1f MB (Wine DLLs and licence texts); medians of %d runs' %
              (len(names), sum(os.path.getsize(os.path.join(corpus, n)) for n in names) / 1e6, args.runs))
        print()
        bench = subprocess.run([os.path.join(build, 'native', 'bench', 'quendra_bench'), corpus], check=True,
                               capture_output=True, text=True).stdout
        print('\n'.join(line for line in bench.split('\n') if line.startswith('|')))
        packer_rows(pack, corpus, work, args.runs)
        size_rows(build)
        wine_rows(build, corpus, names, work, args.runs)
        large_package_rows(build, work)
        hostile_rows(build, work)
        i686_large_package_rows(build)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
