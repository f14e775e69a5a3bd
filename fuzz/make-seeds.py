#!/usr/bin/env python3
"""Writes small seed inputs for each fuzz target into OUT/<target>/.

Usage: make-seeds.py OUT PACKER SAMPLES [PE...]
PACKER is the native quendra-pack, SAMPLES a small flat folder, each PE a
small Windows executable to use as a stub.
"""
import os
import subprocess
import sys
import tempfile
import zlib


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pack(packer, *arguments):
    subprocess.run([packer, *arguments], check=True, stdout=subprocess.DEVNULL)


def main():
    out, packer, samples, *stubs = sys.argv[1:]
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
    for index, stub in enumerate(stubs):
        write(f"{out}/pe_round_trip", f"stub{index}", open(stub, "rb").read())
    for index, name in enumerate(["setup.exe", "Read me.txt", "\u00e9t\u00e9.txt", "\u0416.txt", "nul.txt", "a."]):
        write(f"{out}/name_rules", f"name{index}", bytes([index]) + name.encode())


if __name__ == "__main__":
    main()
