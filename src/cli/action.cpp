#include "cli/action.h"

#include <string>

#include "buildinfo/uuid.h"
#include "deploy/deploy.h"
#include "sys/output.h"

namespace strova {
namespace {

// A missing position yields an empty string, so building a request never fails on a short argument
// list.
std::string positional(const ParsedArgs& args, size_t i) {
  const auto all = args.positionals();
  return i < all.size() ? std::string(all[i]) : std::string();
}

}  // namespace

std::optional<std::string_view> buildinfoUUIDPath(const ParsedArgs& args) {
  // Any other value, including the empty default when the option is absent, selects deployment.
  if (args.text("buildinfo") != "uuid") return std::nullopt;
  return args.positionals().empty() ? std::string_view() : args.positionals().front();
}

DeployRequest deployRequest(const ParsedArgs& args) {
  DeployRequest request{
      .archive = positional(args, 0),
      .target = positional(args, 1),
      .username = std::string(args.text("user")),
      .groupname = std::string(args.text("group")),
      .quiet = args.isOn("quiet"),
      .dryRun = args.isOn("dry-run"),
      .move = std::string(args.text("move")),
      .ignore = {},
  };
  for (std::string_view entry : args.list("ignore"))
    request.ignore.emplace_back(entry);
  return request;
}

Status appAction(const ParsedArgs& args) {
  if (auto path = buildinfoUUIDPath(args)) {
    // The UUID goes to file descriptor 1; a write failure comes back as this function's status.
    FdWriter out(1, "/dev/stdout");
    return buildinfoUUID(*path, out);
  }
  return deployArchive(deployRequest(args));
}

}  // namespace strova
