#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

/// The entry libFuzzer calls with each input; the replay program calls it
/// with each saved input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace strova::fuzz {

/// Ends the run with a report when a property of the code under test does
/// not hold, so that the fuzzer keeps the input that broke it.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace strova::fuzz
