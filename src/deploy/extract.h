#pragma once

#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "deploy/deploy.h"
#include "sys/error.h"

namespace strova {

/// True when `storedName` begins byte for byte with one of `ignore`; no
/// side is cleaned and no element boundary is needed.
[[nodiscard]] bool isIgnored(std::string_view storedName, std::span<const std::string> ignore);

/// How the entries of an archive pass are placed.
struct ExtractOptions {
  std::string_view target;  ///< the cleaned target directory
  Owner owner;
  std::span<const std::string> ignore;
  bool quiet = false;
  bool dryRun = false;
  int out = 1;  ///< where the status lines go
};

/// Extracts every entry of `pass` below the target: a C or I line for each
/// (the member ".strova-keep" passed over silently), directories with mode
/// 0550, everything else as a regular file with its mode AND 0555, all
/// owned by the owner. Nothing is created through a symbolic link that
/// leads out of the target, and nothing that exists is overwritten. A dry
/// run only writes the lines. After the last entry the gzip layer's verdict
/// is returned; the first failure ends the extraction.
[[nodiscard]] Status extractArchive(ArchivePass& pass, const ExtractOptions& options);

}  // namespace strova
