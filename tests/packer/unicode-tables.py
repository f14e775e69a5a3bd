#!/usr/bin/env python3
"""The packer's kept Unicode tables (packer/package/UnicodeTables.cpp) are
what make_unicode_tables.py makes from the UnicodeData.txt they name, byte
for byte: run on the host's Unicode Character Database, which must be the
same file (its SHA-256). A host with another version fails here, naming
both: the kept tables still build the same rule there, and are made anew
only to move to another version on purpose.

    unicode-tables.py PACKAGE_SOURCE_FOLDER UNICODE_FOLDER WORK_FOLDER
"""
import hashlib
import os
import re
import subprocess
import sys


def main():
    package, unicode_folder, work = sys.argv[1:4]
    kept = os.path.join(package, 'UnicodeTables.cpp')
    with open(kept, encoding='utf-8') as tables:
        head = tables.readline() + tables.readline()
    named = re.search(r'of Unicode (\S+)\n// \(SHA-256 ([0-9a-f]{64})\)', head)
    if not named:
        sys.exit('FAIL: %s does not name the UnicodeData.txt it was made from' % kept)
    version, digest = named.groups()
    with open(os.path.join(unicode_folder, 'UnicodeData.txt'), 'rb') as data:
        host = hashlib.sha256(data.read()).hexdigest()
    if host != digest:
        sys.exit('FAIL: the kept tables were made from UnicodeData.txt of Unicode %s (SHA-256 %s); this host has '
                 'another (SHA-256 %s) in %s: make them again with make_unicode_tables.py only to move to its '
                 'version' % (version, digest, host, unicode_folder))
    os.makedirs(work, exist_ok=True)
    made = os.path.join(work, 'UnicodeTables.cpp')
    subprocess.run([sys.executable, os.path.join(package, 'make_unicode_tables.py'), unicode_folder, made], check=True)
    with open(made, 'rb') as fresh, open(kept, 'rb') as tables:
        if fresh.read() != tables.read():
            sys.exit('FAIL: %s is not what make_unicode_tables.py makes from %s (edited by hand?)'
                     % (kept, unicode_folder))
    print('ok: the kept tables are those of Unicode %s' % version)


if __name__ == '__main__':
    main()
