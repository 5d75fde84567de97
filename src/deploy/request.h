#pragma once

#include <string>
#include <vector>

namespace strova {

/// A deployment as the command line asks for it; nothing here is validated.
struct DeployRequest {
  std::string archive;
  std::string target;
  std::string username = "root";
  std::string groupname = "www-data";
  bool quiet = false;
  bool dryRun = false;
  std::string move;                 ///< backup directory; empty means delete
  std::vector<std::string> ignore;  ///< entry-name prefixes left alone
};

}  // namespace strova
