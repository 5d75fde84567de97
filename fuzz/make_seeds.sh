#!/usr/bin/env bash
# Writes the starting inputs of the fuzz targets into corpus/ (run from
# anywhere). Inputs the fuzzers found later are kept beside these by name.
# The pax sparse forms name a header after tar's process id, so those few
# seeds differ from run to run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
release=$here/../examples/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$corpus"/{fuzz_archive,fuzz_buildinfo,fuzz_manifest,fuzz_options,fuzz_path}

# Archives: each tar dialect the reader knows, a few entry kinds, and the
# gzip header's optional parts.
tree=$work/tree
mkdir -p "$tree/d/sub"
cp "$release/.strova-keep" "$release/.buildinfo" "$tree/"
printf 'hello\n' >"$tree/d/file.txt"
printf 'x' >"$tree/d/sub/$(printf 'n%.0s' {1..120})"
ln -s ../file.txt "$tree/d/sub/link"
ln "$tree/d/file.txt" "$tree/d/hard"
mkfifo "$tree/d/fifo"
head -c 3000 /dev/zero | tr '\0' 'a' >"$tree/d/holes"
truncate -s 20000 "$tree/d/holes"
printf 'z' >>"$tree/d/holes"

tarball() { # name, tar options...
  local name=$1
  shift
  tar -C "$tree" -b1 --owner=0 --group=0 --mtime=@0 --sort=name "$@" -cf "$work/$name.tar" .buildinfo .strova-keep d
  gzip -9n <"$work/$name.tar" >"$corpus/fuzz_archive/$name"
}
tarball ustar --format=ustar --exclude=d/sub
tarball gnu --format=gnu
tarball pax --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime,comment:=hi
tarball v7 --format=v7 --exclude=d/sub --exclude=d/fifo
tarball sparse-gnu --format=gnu --sparse --exclude=d/sub
tarball sparse-pax-0.1 --format=posix --sparse --sparse-version=0.1 --pax-option=exthdr.name=%d/PaxHeaders/%f --exclude=d/sub
tarball sparse-pax-1.0 --format=posix --sparse --sparse-version=1.0 --pax-option=exthdr.name=%d/PaxHeaders/%f --exclude=d/sub
cat "$corpus/fuzz_archive/ustar" "$corpus/fuzz_archive/v7" >"$corpus/fuzz_archive/two-members"

# Plain tar streams, which the target compresses itself: small trees, the
# end-of-archive blocks left off (the data ending there ends it too).
small=$work/small
mkdir -p "$small/d"
printf 'logs/\n!logs/tmp/\n' >"$small/.strova-keep"
printf 'hi\n' >"$small/d/$(printf 'n%.0s' {1..120})"
ln -s ../x "$small/d/link"
truncate -s 65536 "$small/sparse"
rawtar() { # name, tar options...
  local name=$1
  shift
  tar -C "$small" -b1 --owner=0 --group=0 --mtime=@0 --sort=name "$@" -cf - .strova-keep d sparse |
    python3 -c 'import sys; d = sys.stdin.buffer.read()
while d.endswith(bytes(512)): d = d[:-512]
sys.stdout.buffer.write(d)' >"$corpus/fuzz_archive/$name"
}
rawtar raw-ustar --format=ustar --exclude=sparse --exclude="d/n*"
rawtar raw-gnu --format=gnu --exclude=sparse
rawtar raw-pax --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime,comment:=hi --exclude=sparse
rawtar raw-sparse-gnu --format=gnu --sparse --exclude=d --exclude=.strova-keep
rawtar raw-sparse-pax --format=posix --sparse --sparse-version=1.0 --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime --exclude=d --exclude=.strova-keep
rawtar raw-sparse-pax-0.0 --format=posix --sparse --sparse-version=0.0 --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime --exclude=d --exclude=.strova-keep

# Header forms GNU tar does not write for small trees: base-256 numbers,
# a pax size record, a global header, and an old GNU sparse map running
# on into an extension block.
python3 - "$corpus/fuzz_archive" <<'PY'
import sys
out = sys.argv[1]

def header(name, size, typeflag=b"0", magic=b"ustar\x0000", fields=()):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b"0000644\0"
    b[124:136] = b"%011o\0" % size
    b[156:157] = typeflag
    b[257:265] = magic
    for offset, value in fields:
        b[offset:offset + len(value)] = value
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\0 " % sum(b)
    return bytes(b)

def padded(data):
    return data + bytes(-len(data) % 512)

def record(key, value):
    body = b" %s=%s\n" % (key, value)
    n = len(body) + 1
    while len(b"%d" % n) + len(body) != n:
        n += 1
    return b"%d" % n + body

base256 = header(b"b256", 3, fields=((108, b"\x80" + bytes(6) + b"\x01"),
                                     (124, b"\x80" + bytes(10) + b"\x03")))
with open(out + "/raw-base256", "wb") as f:
    f.write(base256 + padded(b"abc"))

pax = record(b"size", b"5") + record(b"path", b"from/pax")
glob = record(b"comment", b"global")
with open(out + "/raw-pax-size", "wb") as f:
    f.write(header(b"g", len(glob), b"g") + padded(glob) +
            header(b"x", len(pax), b"x") + padded(pax) + header(b"f", 0) + padded(b"hello"))

runs = [(i * 10, 1) for i in range(6)]
gnu = b"ustar  \0"
fields = [(386 + 24 * i, b"%011o\0%011o\0" % run) for i, run in enumerate(runs[:4])]
fields += [(482, b"\x01"), (483, b"%011o\0" % 60)]
extension = bytearray(512)
for i, run in enumerate(runs[4:]):
    extension[24 * i:24 * i + 24] = b"%011o\0%011o\0" % run
with open(out + "/raw-sparse-extended", "wb") as f:
    f.write(header(b"sparse", 6, b"S", gnu, fields) + bytes(extension) + padded(b"abcdef"))
PY
python3 - "$work/ustar.tar" "$corpus/fuzz_archive/header-parts" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
header = b"\x1f\x8b\x08\x1e" + struct.pack("<I", 0) + b"\x00\xff"  # FHCRC|FEXTRA|FNAME|FCOMMENT
header += struct.pack("<H", 4) + b"ab\x00\x00" + b"name.tar\x00" + b"comment\x00"
header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
open(sys.argv[2], "wb").write(header + body + struct.pack("<II", zlib.crc32(data), len(data)))
PY

# Build information.
cp "$release/.buildinfo" "$corpus/fuzz_buildinfo/release"
printf 'null' >"$corpus/fuzz_buildinfo/null"
printf '{"UUID":"a\\u00e9\\ud83d\\ude00\\n","uuid":null,"DateTime":"1999-12-31T23:59:60.5+01:00","x":[1,-2.5e3,true,{"y":[]}]}\n' \
  >"$corpus/fuzz_buildinfo/escapes"
printf '{"pull_requests":[null,{"Title":"t","COMMIT_HASH":"c"}],"tag":"\xff\xfe","\xc5\xbfx":1}' \
  >"$corpus/fuzz_buildinfo/pulls"

# Manifests: the text, then NUL-separated rules and paths to ask about.
{
  cat "$release/.strova-keep"
  printf '\r\n  \xc2\xa0!cache/\t\n\ncache/keep/\n/\n!!x\n'
  printf '\0static/\0logs/tmp/\0#c\0uploads-old/\0!\0config/\0upload'
} >"$corpus/fuzz_manifest/release"
printf '#a\n\n!\n' >"$corpus/fuzz_manifest/empty-negative"

# Command lines, one argument per NUL-separated piece.
args() { # name, arguments...
  local name=$1
  shift
  printf '%s\0' "$@" | head -c -1 >"$corpus/fuzz_options/$name"
}
args deploy --dry-run --ignore x,y --ignore z --user=alice --group www a b
args two-forms -h --help --bogus
args dash-dash --move --quiet --dry-run=False -- -odd.tar.gz /srv/app
args bad-boolean --dry-run=yes a
args help-command help -h x -- --help
args needs-argument --user

# Targets and entry names, split at the first NUL.
printf '/srv/app\0a/../../x' >"$corpus/fuzz_path/climb"
printf './a//b/.\0/../c/./d/' >"$corpus/fuzz_path/relative"
printf '/\0../etc/passwd' >"$corpus/fuzz_path/root"
