#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buildinfo/timestamp.h"
#include "sys/error.h"

namespace strova {

/// One pull request that a build covers.
struct BuildInfoPullRequest {
  std::string Title;       ///< "title"
  std::string CommitHash;  ///< "commit_hash"

  bool operator==(const BuildInfoPullRequest&) const = default;
};

/// What an archive's ".buildinfo" says about the build that made it.
struct BuildInfo {
  std::string UUID;                                ///< "uuid"
  std::optional<Timestamp> Date;                   ///< "datetime"
  std::string Owner;                               ///< "owner"
  std::string Repository;                          ///< "repository"
  std::string Branch;                              ///< "branch"
  std::string Tag;                                 ///< "tag"
  std::string CommitHash;                          ///< "commit_hash"
  std::vector<BuildInfoPullRequest> PullRequests;  ///< "pull_requests"

  bool operator==(const BuildInfo&) const = default;
};

/// Decodes a JSON object (or null) into a fresh BuildInfo. Keys match a
/// field's key exactly, else without regard to case; unknown keys are
/// skipped; a repeated key is decoded again; null leaves a text or the date
/// as it was and empties the list. Fails, with nothing returned, on:
/// - malformed JSON: "unexpected end of JSON input" or
///   "invalid character 'c' ...", found before any field is decoded;
/// - a "datetime" that is not null or an RFC 3339 string:
///   "parsing time "<text>": <reason>", at once;
/// - a value of the wrong kind: "json: cannot unmarshal <kind> into field
///   BuildInfo.<key> of type <type>" (or "into value of type BuildInfo"),
///   the first one, after the rest was decoded.
[[nodiscard]] Result<BuildInfo> decodeBuildInfo(std::string_view json);

}  // namespace strova
