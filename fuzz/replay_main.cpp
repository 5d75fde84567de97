// Runs a fuzz target over saved inputs: each argument is a file, or a
// directory whose files are all run. Built when the fuzzer runtime is not.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // The whole file is read into memory; the target's return value is ignored.
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

bool runPath(const std::string& path, int& count) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot stat %s\n", path.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    // Every file that is attempted is counted, even one that fails to open.
    ++count;
    return runFile(path);
  }
  std::vector<std::string> names;
  // A directory that cannot be opened adds nothing and is not reported as a failure.
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // Sorting fixes the order across runs, since readdir gives none.
  std::sort(names.begin(), names.end());
  bool ok = true;
  // The recursive call comes before `&& ok` so that later files still run after one fails.
  for (const std::string& name : names) ok = runPath(path + "/" + name, count) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool ok = true;
  int count = 0;
  for (int i = 1; i < argc; ++i) ok = runPath(argv[i], count) && ok;
  std::printf("replayed %d inputs\n", count);
  // Fails when any path failed or when no input was found at all.
  return ok && count > 0 ? 0 : 1;
}
