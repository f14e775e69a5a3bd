"""The packages the tests run: entries with distinct stored times, the
launch probe, real files of the repository. Well-formed packages are made by
the packer; the raw builder makes only what the packer does not write."""
import os
import time
from typing import List, NamedTuple, Optional

import package as pkg
import suite

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BASE_TIME_NS = 1620284889 * 10**9  # 2021-05-06 07:08:09 UTC
LAUNCH = 'probe.exe'


class Built(NamedTuple):
    payload: bytes
    entries: List[pkg.Entry]  # in the order the package stores them
    failing: Optional[int] = None  # the entry the stub fails on, if one


def stamped(name, data, i, future_access=False):
    """An entry with distinct stored times, to 100 ns."""
    write_ns = BASE_TIME_NS + i * 86400 * 10**9 + (i * 1234567 % 10**7) * 100
    access_ns = write_ns + 3 * 3600 * 10**9 + i * 100
    if future_access:
        # Starting the launch file reads it; an access time after the change
        # time and within a day is left alone under relatime.
        access_ns = (time.time_ns() + 12 * 3600 * 10**9) // 100 * 100
    return pkg.Entry(name, data, creation=pkg.filetime_from_unix_ns(write_ns - 10 * 86400 * 10**9),
                     access=pkg.filetime_from_unix_ns(access_ns),
                     write=pkg.filetime_from_unix_ns(write_ns))


def probe_bytes():
    with open(suite.OPTIONS.probe, 'rb') as f:
        return f.read()


# Sources of a few layers, the icon; found by name wherever the tree keeps them.
REPOSITORY_FILES = ('ProgressWindow.cpp', 'ProgressView.cpp', 'messages.h', 'ExtractionWorker.cpp',
                    'PackageFormat.cpp', 'FileInflater.cpp', 'stub.rc', 'quendra.ico')
NOT_SOURCES = {'build', 'out', 'tests'}


def find_in_repository(name):
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith('.')
                               and not (folder == ROOT and d in NOT_SOURCES))
        if name in files:
            return os.path.join(folder, name)
    raise FileNotFoundError('%s: not in the repository %s' % (name, ROOT))


def repository_files():
    """Real files of a few hundred KB: sources, the icon and the stub itself."""
    files = []
    for name in REPOSITORY_FILES:
        with open(find_in_repository(name), 'rb') as f:
            files.append((name, f.read()))
    with open(suite.OPTIONS.stub, 'rb') as f:
        files.append(('stub-copy.exe', f.read()))
    return files


def complete_entries():
    files = repository_files()
    files.insert(3, (LAUNCH, probe_bytes()))
    return [stamped(name, data, i, future_access=name == LAUNCH)
            for i, (name, data) in enumerate(files)]


def small_entries(count=4):
    """Small distinct files, the probe among them as 'probe.exe'."""
    entries = [stamped('file%d.txt' % i, (b'file %d\n' % i) * (200 + i), i) for i in range(count)]
    entries[1] = stamped(LAUNCH, probe_bytes(), 1, future_access=True)
    return entries


def percent(done, total):
    return int(done / total * 100.0)


# ---- packages ----------------------------------------------------------------

def packed(entries, launch=LAUNCH):
    """The packer's package of `entries`, launching `launch`."""
    payload, stored = suite.packer().pack(entries, launch)
    return Built(payload, stored)


def hand_built(entries, launch=LAUNCH, trailing=b'', failing=None):
    """The raw builder's package of `entries` as given, then `trailing`."""
    return Built(pkg.payload(pkg.raw_package(entries, launch) + trailing), entries, failing)


def well_formed():
    return packed(small_entries()).payload


def zero_size_at(k, count=4):
    """Entry k stored with size 0 (the packer refuses empty files)."""
    entries = small_entries(count)
    entries[k] = pkg.Entry(entries[k].name, b'', size=0)
    return hand_built(entries, failing=k)


def named_at(k, name, count=4):
    """Entry k named `name`, which the packer refuses (an unsafe name)."""
    entries = small_entries(count)
    entries[k] = pkg.Entry(name, b'x' * 100)
    return hand_built(entries, failing=k)


def short_data_at(k, count=4):
    """The package cut one byte before the end of entry k's data."""
    entries = small_entries(count)
    whole = pkg.raw_package(entries, LAUNCH)
    end_of_k = pkg.HEADER_SIZE + pkg.ENTRY_SIZE * count + sum(len(e.data) for e in entries[:k + 1])
    return Built(pkg.payload(whole[:end_of_k - 1]), entries, k)
