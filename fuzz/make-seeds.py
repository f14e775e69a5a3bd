#!/usr/bin/env python3
"""Writes small seed inputs for each fuzz target into OUT/<target>/.

Usage: make-seeds.py OUT PACKER SAMPLES [--stub STUB]... [--image PE]...
PACKER is the native quendra-pack, SAMPLES a small flat folder, each STUB a
Quendra stub that installers are packed into, each PE another small Windows
executable (the packer refuses it as a stub) for the PE round trip, which
also repacks the installers packed into the stubs.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import craft  # noqa: E402


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pack(packer, *arguments):
    subprocess.run([packer, *arguments], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("packer")
    parser.add_argument("samples")
    parser.add_argument("--stub", action="append", default=[])
    parser.add_argument("--image", action="append", default=[])
    options = parser.parse_args()
    out, packer, samples, stubs = options.out, options.packer, options.samples, options.stub
    launch = sorted(os.listdir(samples))[0]
    with tempfile.TemporaryDirectory() as scratch:
        payload_path = os.path.join(scratch, "payload")
        pack(packer, "payload", "-o", payload_path, "--launch", launch, samples)
        payload = open(payload_path, "rb").read()
        installers = []
        for index, stub in enumerate(stubs):
            installer = os.path.join(scratch, f"installer{index}.exe")
            pack(packer, "build", "-o", installer, "--launch", launch, "--stub", stub, samples)
            installers.append(open(installer, "rb").read())
    package = zlib.decompress(payload)

    write(f"{out}/file_inflater", "payload", payload)
    write(f"{out}/file_inflater", "stored", zlib.compress(b"stored block " * 20, 0))
    with_dictionary = zlib.compressobj(zdict=b"preset dictionary")
    write(f"{out}/file_inflater", "dictionary", with_dictionary.compress(b"x") + with_dictionary.flush())
    write(f"{out}/package_worker", "complete", b"\xff" + package)
    write(f"{out}/package_worker", "cancelled", b"\x09" + package)
    write(f"{out}/packer_inspect", "payload", payload)
    write(f"{out}/packer_inspect", "package", package)
    for index, installer in enumerate(installers):
        write(f"{out}/packer_inspect", f"installer{index}", installer)
    for index, image in enumerate(stubs + options.image):
        write(f"{out}/pe_round_trip", f"stub{index}", open(image, "rb").read())
    for index, installer in enumerate(installers):
        write(f"{out}/pe_round_trip", f"installer{index}", installer)
    # Hostile files, small enough for the fuzzers' inputs: a table that
    # claims far more entries than follow, entries whose last name clashes
    # with the first, resource trees wide, long-named and deep.
    hostile = {
        "declared-count": craft.declared_count_payload(14000000, 100),
        "clash": craft.many_entries_payload(300, clash=True),
        "wide-resources": craft.pe_with_resources(craft.wide_resource_section(2, 4000, 16)),
        "long-resource-names": craft.pe_with_resources(craft.wide_resource_section(1, 4, 300)),
        "deep-resources": craft.pe_with_resources(craft.deep_resource_section(16)),
    }
    for name, data in hostile.items():
        write(f"{out}/packer_inspect", name, data)
        if data[:2] == b"MZ":
            write(f"{out}/pe_round_trip", name, data)
    for index, name in enumerate(["setup.exe", "Read me.txt", "\u00e9t\u00e9.txt", "\u0416.txt", "nul.txt", "a.",
                                  "\u00e9\u00df.txt", "\u4e2d\u6587\U0001f600.txt"]):
        write(f"{out}/name_rules", f"name{index}", bytes([index]) + name.encode())


if __name__ == "__main__":
    main()
