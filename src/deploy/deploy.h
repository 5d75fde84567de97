#pragma once

#include <sys/types.h>

#include <string_view>

#include "deploy/request.h"
#include "sys/error.h"

namespace strova {

/// Cleans the target against the archive's keep manifest and extracts the
/// archive into it, writing status lines to standard output.
[[nodiscard]] Status deployArchive(const DeployRequest& request);

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

/// Looks the user and then the group up by name.
[[nodiscard]] Result<Owner> resolveOwner(std::string_view username, std::string_view groupname);

}  // namespace strova
