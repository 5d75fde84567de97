// Reads every entry of an archive with ArchivePass, the way the deployment
// does, and prints what it saw and how long it took.
//
//   archive_bench ARCHIVE [skip|read|copy]
//     skip  next() only: every entry's content is inflated and discarded
//     read  readChunk() over every entry's content (the extraction's path)
//     copy  read() into a 64 KiB buffer over every entry's content

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace {

enum class Mode { kSkip, kRead, kCopy };

struct Totals {
  long entries = 0;
  long long bytes = 0;
};

strova::Result<long long> drain(strova::ArchivePass& pass, Mode mode, std::vector<char>& buffer) {
  long long bytes = 0;
  for (;;) {
    if (mode == Mode::kRead) {
      strova::Result<std::string_view> chunk = pass.readChunk();
      if (!chunk) return std::unexpected(chunk.error());
      if (chunk->empty()) return bytes;
      bytes += static_cast<long long>(chunk->size());
    } else {
      strova::Result<size_t> n = pass.read(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return bytes;
      bytes += static_cast<long long>(*n);
    }
  }
}

strova::Result<Totals> run(const char* path, Mode mode) {
  strova::Result<strova::ArchivePass> pass = strova::ArchivePass::open(path);
  if (!pass) return std::unexpected(pass.error());
  std::vector<char> buffer(64 * 1024);
  Totals totals;
  for (;;) {
    strova::Result<const strova::Header*> hdr = pass->next();
    if (!hdr) return std::unexpected(hdr.error());
    if (*hdr == nullptr) break;
    ++totals.entries;
    if (mode == Mode::kSkip) continue;
    strova::Result<long long> bytes = drain(*pass, mode, buffer);
    if (!bytes) return std::unexpected(bytes.error());
    totals.bytes += *bytes;
  }
  if (strova::Status st = pass->closeGzip(); !st) return std::unexpected(st.error());
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view modeName = argc > 2 ? argv[2] : "skip";
  if (argc < 2 || argc > 3 || (modeName != "skip" && modeName != "read" && modeName != "copy")) {
    std::fprintf(stderr, "usage: archive_bench ARCHIVE [skip|read|copy]\n");
    return 2;
  }
  const Mode mode = modeName == "skip"   ? Mode::kSkip
                    : modeName == "read" ? Mode::kRead
                                         : Mode::kCopy;
  const auto start = std::chrono::steady_clock::now();
  strova::Result<Totals> totals = run(argv[1], mode);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!totals) {
    std::fprintf(stderr, "archive_bench: %s\n", totals.error().message().c_str());
    return 1;
  }
  std::printf("%s: %ld entries, %lld content bytes read, %.3f s\n", std::string(modeName).c_str(),
              totals->entries, totals->bytes, took.count());
  return 0;
}
