#!/usr/bin/env python3
"""Writes the member list of a benchmark corpus for GNU tar.

  corpus.py smallfiles STAGE LIST [FILES]
  corpus.py bigfiles   STAGE LIST [COUNT] [MIB]

STAGE receives the release's own members (.strova-keep, .buildinfo) and, for
bigfiles, the generated files. LIST receives the NUL-separated names for
`tar -C BASE --null --no-recursion -T LIST`, every directory before what it
holds; the base directory (/usr or STAGE) is printed on standard output.
"""
import json
import os
import sys

KEEP_RULES = "# kept between releases\nuploads/\nlogs/\n"

# Trees of small text files on every Debian 12 host, in the order they are
# taken from; those that are missing are passed over.
SMALL_ROOTS = [
    "lib/python3.11",
    "include",
    "share/perl",
    "share/vim",
    "share/cmake-3.25",
    "share/doc",
    "share/zoneinfo",
    "share/i18n",
    "share/mime",
    "share/man",
    "share/locale",
    "lib/python3",
    "share",
]


def write_members(stage):
    os.makedirs(stage, exist_ok=True)
    with open(os.path.join(stage, ".strova-keep"), "w") as f:
        f.write(KEEP_RULES)
    info = {
        "uuid": "5f0c6a52-3d0e-4f7a-9a61-1c2b3d4e5f60",
        "datetime": "2024-05-01T12:00:00Z",
        "owner": "bench",
        "repository": "bench/release",
        "branch": "main",
        "commit_hash": "0123456789abcdef0123456789abcdef01234567",
    }
    with open(os.path.join(stage, ".buildinfo"), "w") as f:
        json.dump(info, f)


def small_files(base, limit):
    """Regular files below the roots (paths relative to base), sorted."""
    chosen, seen = [], set()
    for root in SMALL_ROOTS:
        top = os.path.join(base, root)
        if not os.path.isdir(top):
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                full = os.path.join(dirpath, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                rel = os.path.relpath(full, base)
                if rel in seen or not os.access(full, os.R_OK):
                    continue
                seen.add(rel)
                chosen.append(rel)
                if len(chosen) == limit:
                    return sorted(chosen)
    return sorted(chosen)


def with_directories(files):
    """Every ancestor directory (trailing "/") before the files below it."""
    out, made = [], set()
    for rel in files:
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in made:
                made.add(d)
                out.append(d)
        out.append(rel)
    return out


def big_files(stage, count, mib):
    """`count` files of `mib` MiB cut from the host's shared libraries, each
    starting elsewhere in the pool so that no two are alike."""
    lib = "/usr/lib/x86_64-linux-gnu"
    pool = sorted(
        os.path.join(lib, n)
        for n in os.listdir(lib)
        if ".so" in n and os.path.isfile(os.path.join(lib, n)) and not os.path.islink(os.path.join(lib, n))
    )
    size = mib << 20
    names = []
    os.makedirs(os.path.join(stage, "data"), exist_ok=True)
    for i in range(count):
        rel = "data/blob%03d.bin" % i
        names.append(rel)
        path = os.path.join(stage, rel)
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        left, at = size, (i * 37) % len(pool)
        with open(path + ".part", "wb") as out:
            while left > 0:
                with open(pool[at % len(pool)], "rb") as src:
                    chunk = src.read(left)
                out.write(chunk)
                left -= len(chunk)
                at += 1
        os.rename(path + ".part", path)
    return ["data"] + names


def main():
    kind, stage, listing = sys.argv[1:4]
    write_members(stage)
    if kind == "smallfiles":
        limit = int(sys.argv[4]) if len(sys.argv) > 4 else 50000
        base = "/usr"
        members = with_directories(small_files(base, limit))
    elif kind == "bigfiles":
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 32
        mib = int(sys.argv[5]) if len(sys.argv) > 5 else 32
        base = stage
        members = big_files(stage, count, mib)
    else:
        sys.exit("unknown corpus " + kind)
    with open(listing, "wb") as f:
        for line in members:
            f.write(line.encode("utf-8", "surrogateescape") + b"\0")
    print(base)


if __name__ == "__main__":
    main()
