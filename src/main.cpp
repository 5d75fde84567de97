/*
 * Runs the app on the arguments after the program name; on error its message goes to standard
 * error and the exit status is 1.
 */
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "sys/output.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  if (argc > 1) args.assign(argv + 1, argv + argc);

  auto status = strova::runApp(args);
  if (!status) {
    std::string line = status.error().message();
    line.push_back('\n');
    (void)strova::writeAll(2, line);
    return 1;
  }
  return *status;
}
