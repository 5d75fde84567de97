#include "cli/app.h"

namespace strova {

Result<int> runApp(std::span<const std::string_view>) {
  return fail("the command line is not built yet");
}

}  // namespace strova
