#!/usr/bin/env bash
# Times strova's target cleanup against rm -rf on copies of the same tree on
# a tmpfs (a disk that discards on delete would time the disk). Needs root
# for the mount.
#   bench/cleanup.sh [path to cleanup_bench] [rounds]
# FILES (default 100000) files are spread over 20 x 50 directories, with a
# 40-level chain of directories in each top directory.
set -euo pipefail

bench=${1:-build/bench/cleanup/cleanup_bench}
rounds=${2:-5}
files=${FILES:-100000}
if [[ ! -x $bench ]]; then
  echo "cleanup_bench not found at $bench; build it with the bench targets" >&2
  exit 2
fi

mnt=$(mktemp -d /tmp/strova-bench-XXXXXX)
mount -t tmpfs -o size=4g tmpfs "$mnt"
trap 'umount "$mnt"; rmdir "$mnt"' EXIT

python3 - "$mnt/tree" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
per_dir = max(1, files // 1000)
for top in range(20):
    for sub in range(50):
        d = os.path.join(root, "top%02d" % top, "sub%02d" % sub)
        os.makedirs(d)
        for f in range(per_dir):
            with open(os.path.join(d, "file%05d.txt" % f), "w") as out:
                out.write("x")
    deep = os.path.join(root, "top%02d" % top, *["deep"] * 40)
    os.makedirs(deep)
    os.symlink("/etc", os.path.join(deep, "link"))
PY
echo "tree: $(find "$mnt/tree" -type f | wc -l) files, $(find "$mnt/tree" -type d | wc -l) directories"

# "round N  tool  wall W s  cpu C s" from bash's "real user sys".
report() {
  awk -v r="$1" -v t="$2" '{ printf "round %d  %-7s wall %6.3f s  cpu %6.3f s\n", r, t, $1, $2 + $3 }' <<<"$3"
}

# Interleaved rounds, so that both tools see the same state of the machine.
TIMEFORMAT='%R %U %S'
for ((i = 1; i <= rounds; i++)); do
  cp -a "$mnt/tree" "$mnt/a"
  cp -a "$mnt/tree" "$mnt/b"
  report "$i" "rm -rf" "$( { time rm -rf "$mnt/a"; } 2>&1 )"
  report "$i" "strova" "$( { time "$bench" "$mnt/b" >/dev/null; } 2>&1 )"
  if [[ -n $(ls -A "$mnt/b") ]]; then
    echo "strova left entries behind" >&2
    exit 1
  fi
  rmdir "$mnt/b"
done
