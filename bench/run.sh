#!/usr/bin/env bash
# strova against the shell pipelines it replaces, on the same machine and the
# same archives, measured side by side in one run. Run as root on Debian 12:
#
#   make bench            or   bench/run.sh [scenario...]
#
# Scenarios: extract redeploy cleanup buildinfo memory (default: all).
# Environment: PAIRS (rounds, default 7), SMALL_FILES (50000), BIG_COUNT (32)
# and BIG_MIB (32) size the corpora, STROVA names a prebuilt binary, BENCH_MNT
# the tmpfs mount point (/tmp/strova-bench), TMPFS_SIZE its size (8g),
# RESULTS the directory for results.md and results.svg (bench/; set it to
# elsewhere to keep the committed results).
#
# Every timed extraction and removal happens on a tmpfs, so that a disk that
# discards on delete does not time itself. Each round runs strova and then
# each command it is compared with; preparing targets and dropping trees
# happen between the timed commands. A ratio below 1 means strova is faster.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/bench/cache
results=${RESULTS:-$root/bench}
pairs=${PAIRS:-7}
small_files=${SMALL_FILES:-50000}
big_count=${BIG_COUNT:-32}
big_mib=${BIG_MIB:-32}
mnt=${BENCH_MNT:-/tmp/strova-bench}
tmpfs_size=${TMPFS_SIZE:-8g}
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(extract redeploy cleanup buildinfo memory)

if ((EUID != 0)); then
  echo "bench/run.sh runs as root: it mounts a tmpfs and extracts with owners" >&2
  exit 2
fi

# --- tools -------------------------------------------------------------------

install_missing() {
  local -A packages=([bsdtar]=libarchive-tools [igzip]=isal [/usr/bin/time]=time
    [python3]=python3 [gzip]=gzip [tar]=tar [cmake]=cmake)
  local want=()
  for tool in "${!packages[@]}"; do
    command -v "$tool" >/dev/null || want+=("${packages[$tool]}")
  done
  if ((${#want[@]})); then
    echo "installing ${want[*]} ..." >&2
    apt-get update -qq && apt-get install -y -qq "${want[@]}" >/dev/null
  fi
}

build_strova() {
  if [[ -n ${STROVA:-} ]]; then
    strova=$(realpath "$STROVA")
    return
  fi
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build-bench" --target strova -j "$(nproc)" >/dev/null
  strova=$root/build-bench/src/strova
}

# --- corpora -----------------------------------------------------------------

# corpus NAME ARGS...: bench/cache/NAME.tar and NAME.tar.gz, built once.
corpus() {
  local name=$1
  shift
  local tarball=$cache/$name.tar
  [[ -s $tarball.gz && -s $tarball ]] && return
  echo "building the $name corpus (once) ..." >&2
  mkdir -p "$cache"
  local stage=$cache/$name-stage base
  base=$(python3 "$root/bench/corpus.py" "$name" "$stage" "$cache/$name.list" "$@")
  tar -cf "$tarball.part" -C "$stage" .strova-keep .buildinfo -C "$base" \
    --null --no-recursion --hard-dereference -T "$cache/$name.list"
  gzip -6 -c "$tarball.part" >"$tarball.gz.part"
  mv "$tarball.part" "$tarball"
  mv "$tarball.gz.part" "$tarball.gz"
}

# Releases without content: the keep manifest alone (cleanup), and with the
# build information (buildinfo).
small_archives() {
  [[ -s $cache/keep-only.tar.gz && -s $cache/tiny.tar.gz ]] && return
  local stage=$cache/smallfiles-stage
  tar -C "$stage" -czf "$cache/keep-only.tar.gz" .strova-keep
  tar -C "$stage" -czf "$cache/tiny.tar.gz" .strova-keep .buildinfo
}

describe() {
  local name=$1 tarball=$cache/$1.tar
  local files dirs
  files=$(tar -tvf "$tarball" | grep -c '^-')
  dirs=$(tar -tvf "$tarball" | grep -c '^d')
  printf '%s: %d files, %d directories, %d MB of tar, %d MB gzip -6\n' "$name" "$files" "$dirs" \
    $(($(stat -c %s "$tarball") / 1000000)) $(($(stat -c %s "$tarball.gz") / 1000000))
}

# --- the tmpfs ---------------------------------------------------------------

mounted_here=0
mount_tmpfs() {
  mkdir -p "$mnt"
  if ! mountpoint -q "$mnt"; then
    mount -t tmpfs -o "size=$tmpfs_size" tmpfs "$mnt"
    mounted_here=1
  fi
}
unmount_tmpfs() {
  if ((mounted_here)); then umount "$mnt" && rmdir "$mnt"; fi
}

# --- timing ------------------------------------------------------------------

# Microseconds that "$@" takes; a failing command ends the benchmark.
micros() {
  local t0=${EPOCHREALTIME/./} t1
  if ! "$@" >/dev/null 2>"$mnt/stderr"; then
    echo "failed: $*" >&2
    cat "$mnt/stderr" >&2
    exit 1
  fi
  t1=${EPOCHREALTIME/./}
  echo $((t1 - t0))
}

# "median min max" of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

rows=$mnt/rows.tsv

# Lets the kernel finish what copying a tree in set off before the clock runs.
settle() { sleep 0.1; }

# compare SCENARIO CORPUS LABEL TARGET PREP A B...: each round prepares and
# times A, then each B; the round's ratio is A over the largest B (the floor
# takes two). Records the median, min and max ratio and the median times.
compare() {
  local scenario=$1 corpus=$2 label=$3 goal=$4 prep=$5 a=$6
  shift 6
  local bs=("$@") ratios=() ta=() tb=()
  for cmd in "$a" "${bs[@]}"; do # warm-up, untimed
    $prep
    "$cmd" >/dev/null 2>&1
  done
  for ((round = 0; round < ${rounds:-$pairs}; round++)); do
    local t_a t_b=0 t
    $prep
    settle
    t_a=$(micros "$a")
    for cmd in "${bs[@]}"; do
      $prep
      settle
      t=$(micros "$cmd")
      ((t > t_b)) && t_b=$t
    done
    ta+=("$t_a")
    tb+=("$t_b")
    ratios+=("$(awk -v a="$t_a" -v b="$t_b" 'BEGIN { printf "%.4f", a / b }')")
  done
  local r ma mb
  r=$(printf '%s\n' "${ratios[@]}" | stats)
  ma=$(printf '%s\n' "${ta[@]}" | stats | awk '{ printf "%.1f", $1 / 1000 }')
  mb=$(printf '%s\n' "${tb[@]}" | stats | awk '{ printf "%.1f", $1 / 1000 }')
  read -r median min max <<<"$r"
  printf '%-10s %-10s %-34s strova %8s ms  them %8s ms  ratio %s (%s-%s)  target %s\n' \
    "$scenario" "$corpus" "$label" "$ma" "$mb" "$median" "$min" "$max" "$goal" >&2
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$corpus" "$label" "$ma" "$mb" \
    "$median" "$min" "$max" "$goal" >>"$rows"
}

# --- commands ----------------------------------------------------------------
# They act on $archive, $tarball and $target, set per corpus.

run_strova() { "$strova" "$archive" "$target"; }
run_tar_gzip() { tar -xzf "$archive" -C "$target"; }
run_tar_igzip() { tar -I igzip -xf "$archive" -C "$target"; }
run_bsdtar() { bsdtar -xzf "$archive" -C "$target"; }
run_igzip_only() { igzip -dc "$archive" >/dev/null; }
run_tar_plain() { tar -xf "$tarball" -C "$target"; }

# What the operator would script: remove what is not kept, unpack, and give
# the owner and the read-only modes that strova gives.
release_names=()
run_pipeline() {
  local name gone=() made=()
  for name in "${release_names[@]}"; do gone+=("$target/$name"); done
  rm -rf "${gone[@]}"
  tar -xzf "$archive" -C "$target"
  for name in .strova-keep "${release_names[@]}"; do made+=("$target/$name"); done
  chown -R root:www-data "${made[@]}"
  chmod -R a-w "${made[@]}"
}
run_strova_cleanup() { "$strova" "$cache/keep-only.tar.gz" "$target"; }
run_rm() {
  local name gone=()
  for name in "${release_names[@]}"; do gone+=("$target/$name"); done
  rm -rf "${gone[@]}"
}

# Targets live on the tmpfs and nowhere else.
drop_target() {
  [[ $target == "$mnt"/* ]] || { echo "refusing to remove $target" >&2; exit 1; }
  rm -rf "$target"
}
fresh_target() {
  drop_target
  mkdir "$target"
}
# The previous release in place, with what the keep manifest protects.
previous_release() {
  drop_target
  cp -a "$template" "$target"
}

# template CORPUS: the release as strova leaves it, plus uploads and logs.
make_template() {
  template=$mnt/template-$1
  if [[ ! -d $template ]]; then
    mkdir "$template"
    "$strova" --quiet "$archive" "$template"
    mkdir "$template/uploads" "$template/logs"
    for ((i = 0; i < 2000; i++)); do echo "upload $i" >"$template/uploads/u$i.txt"; done
    seq 100000 >"$template/logs/app.log"
  fi
  mapfile -t release_names < <(ls -A "$template" | grep -vx -e uploads -e logs)
}

use_corpus() {
  archive=$cache/$1.tar.gz
  tarball=$cache/$1.tar
  target=$mnt/target
  cat "$archive" "$tarball" >/dev/null # into the page cache
}

# --- scenarios ---------------------------------------------------------------

scenario_extract() {
  local c
  for c in smallfiles bigfiles; do
    use_corpus "$c"
    compare extract "$c" "tar -xzf" 0.5 fresh_target run_strova run_tar_gzip
    compare extract "$c" "tar -I igzip -xf" 0.8 fresh_target run_strova run_tar_igzip
    compare extract "$c" "bsdtar -xzf" - fresh_target run_strova run_bsdtar
    compare extract "$c" "floor: max(igzip -dc, tar -xf .tar)" 1.15 fresh_target run_strova \
      run_igzip_only run_tar_plain
  done
  drop_target
}

scenario_redeploy() {
  local c
  for c in smallfiles bigfiles; do
    use_corpus "$c"
    make_template "$c"
    compare redeploy "$c" "rm -rf + tar -xzf + chown + chmod" 0.5 previous_release run_strova \
      run_pipeline
  done
  drop_target
}

# A removal is short and at the mercy of the kernel's page freeing: three
# times the rounds.
scenario_cleanup() {
  local c rounds=$((3 * pairs))
  for c in smallfiles bigfiles; do
    use_corpus "$c"
    make_template "$c"
    compare cleanup "$c" "rm -rf" 1.0 previous_release run_strova_cleanup run_rm
  done
  drop_target
}

# Milliseconds for the build uuid of each archive; the tiny archive holds
# nothing but the two members, so its ratio shows what the archive's size adds.
scenario_buildinfo() {
  local c rounds=$((3 * pairs))
  for c in smallfiles bigfiles; do
    archive=$cache/$c.tar.gz
    compare buildinfo "$c" "strova on a release of 2 members" - true run_buildinfo run_buildinfo_tiny
  done
}
run_buildinfo() { "$strova" --buildinfo uuid "$archive"; }
run_buildinfo_tiny() { "$strova" --buildinfo uuid "$cache/tiny.tar.gz"; }

# Peak resident set of strova, in KiB, over an extraction and a redeploy.
scenario_memory() {
  local c kib worst
  for c in smallfiles bigfiles; do
    use_corpus "$c"
    make_template "$c"
    worst=0
    for prep in fresh_target previous_release; do
      $prep
      kib=$(/usr/bin/time -f %M "$strova" --quiet "$archive" "$target" 2>&1 >/dev/null)
      ((kib > worst)) && worst=$kib
    done
    kib=$(/usr/bin/time -f %M "$strova" --buildinfo uuid "$archive" 2>&1 >/dev/null)
    ((kib > worst)) && worst=$kib
    echo "memory     $c peak RSS $worst KiB" >&2
    printf 'memory\t%s\tpeak RSS over extract, redeploy, build uuid\t%s\t-\t-\t-\t-\t16\n' "$c" \
      "$(awk -v k="$worst" 'BEGIN { printf "%.1f", k / 1024 }')" >>"$rows"
  done
  drop_target
}

# --- report ------------------------------------------------------------------

write_results() {
  local md=$results/results.md
  {
    echo "| Machine | |"
    echo "|---|---|"
    echo "| CPU | $(nproc) x $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') |"
    echo "| Memory | $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) |"
    echo "| Kernel | $(uname -r) |"
    echo "| Date | $(date -u +%Y-%m-%d) |"
    echo "| Rounds | $pairs per comparison, $((3 * pairs)) for cleanup and build uuid; targets on tmpfs |"
    echo "| Load average | $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end |"
    for c in smallfiles bigfiles; do
      echo "| Corpus | $(describe "$c") |"
    done
    echo
    echo "| Scenario | Corpus | Compared with | strova (ms) | them (ms) | Ratio: median (min-max) | Target | Met |"
    echo "|---|---|---|---:|---:|---|---|---|"
    awk -F '\t' '{
      met = "-"
      if ($9 != "-") {
        v = $6 + 0
        if ($1 == "memory") met = $4 < $9 ? "yes" : "no"
        else met = v <= $9 ? "yes" : "no"
      }
      if ($1 == "memory")
        printf "| %s | %s | %s | | | %s MiB | < %s MiB | %s |\n", $1, $2, $3, $4, $9, met
      else if ($1 == "buildinfo")
        printf "| %s | %s | %s | %s | %s | %s (%s-%s) | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, "< 20 ms", ($4 < 20 ? "yes" : "no")
      else
        printf "| %s | %s | %s | %s | %s | %s (%s-%s) | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, ($9 == "-" ? "-" : "<= " $9), met
    }' "$rows"
  } >"$md"
  python3 "$root/bench/chart.py" "$rows" "$results/results.svg"
  echo "wrote $md and $results/results.svg" >&2
}

# --- main --------------------------------------------------------------------

install_missing
build_strova
corpus smallfiles "$small_files"
corpus bigfiles "$big_count" "$big_mib"
small_archives
describe smallfiles >&2
describe bigfiles >&2
mount_tmpfs
trap unmount_tmpfs EXIT
rm -rf "${mnt:?}"/*
: >"$rows"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for s in "${scenarios[@]}"; do
  "scenario_$s"
done
mkdir -p "$results"
write_results
