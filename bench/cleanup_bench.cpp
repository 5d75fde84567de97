// Removes everything below a directory with strova's cleanup (no keep
// rules, quiet) and prints the wall-clock and CPU seconds it took.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "deploy/cleanup.h"

namespace {

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cleanup_bench <directory>\n");
    return 2;
  }
  auto manifest = strova::Manifest::NewManifest("");
  if (!manifest) return 1;
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  strova::Status s = strova::cleanup(argv[1], *manifest, true, false, "");
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  std::printf("%.3f %.3f\n", wall.count(), cpuSeconds() - cpu0);
  return 0;
}
