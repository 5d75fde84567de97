#!/usr/bin/env bash
# Compares one pass over a large archive (every entry read, content
# discarded) with plain decompression by igzip. Builds a Release tree in
# build-bench/ and a corpus of about 300 MB compressed in bench/cache/ (kept
# between runs).
#
#   bench/archive.sh [runs]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/bench/cache
corpus=$cache/corpus.tar.gz
runs=${1:-5}
# Uncompressed bytes of files to take; gzip -6 makes about 300 MB of them.
corpus_bytes=${CORPUS_BYTES:-1100000000}

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-bench" --target archive_bench -j2 >/dev/null
bench=$root/build-bench/bench/archive_bench

if [[ ! -s $corpus ]]; then
  mkdir -p "$cache"
  echo "building the corpus (once) ..." >&2
  find /usr/share /usr/lib -xdev -type f -readable -print0 2>/dev/null |
    sort -z |
    xargs -0 stat --printf '%s\t%n\0' 2>/dev/null |
    awk -v RS='\0' -v ORS='\0' -v limit="$corpus_bytes" -F '\t' \
      'total < limit { total += $1; print substr($0, length($1) + 2) }' \
      >"$cache/files"
  tar --null -T "$cache/files" -cf - 2>/dev/null | gzip -6 >"$corpus.part"
  mv "$corpus.part" "$corpus"
  rm -f "$cache/files"
fi

echo "corpus: $(du -h "$corpus" | cut -f1) compressed, $(igzip -dc "$corpus" | wc -c) bytes of tar"
cat "$corpus" >/dev/null  # warm the page cache

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" \
    "igzip -dc $corpus > /dev/null" \
    "$bench $corpus skip" \
    "$bench $corpus read" \
    "$bench $corpus copy"
else
  best() {
    local best=
    for ((i = 0; i < runs; i++)); do
      local t0 t1
      t0=$(date +%s.%N)
      "$@" >/dev/null
      t1=$(date +%s.%N)
      best=$(echo "$t0 $t1 ${best:-999999}" | awk '{ d = $2 - $1; print (d < $3 ? d : $3) }')
    done
    echo "$best"
  }
  echo "best of $runs runs (seconds):"
  echo "  igzip -dc      $(best sh -c "igzip -dc '$corpus' > /dev/null")"
  echo "  bench skip     $(best "$bench" "$corpus" skip)"
  echo "  bench read     $(best "$bench" "$corpus" read)"
  echo "  bench copy     $(best "$bench" "$corpus" copy)"
fi
"$bench" "$corpus" read
