#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.h"

namespace strova {

/// One keep rule: a byte prefix of paths below the target.
struct rule {
  int64_t index = 0;  ///< line number in the manifest text; 0 for AddRule
  std::string prefix;
  bool negative = false;

  /// The prefix, with "!" in front for a negative rule.
  [[nodiscard]] std::string String() const;
};

/// The distinguished "not found" error of findStrovaKeepManifest.
extern const Error::Tag kStrovaKeepNotFound;
/// ".strova-keep not found", recognised with `is(kStrovaKeepNotFound)`.
[[nodiscard]] Error errStrovaKeepNotFound();

/// The keep manifest: prefix rules kept in precedence order (longest prefix
/// first; negative before positive on equal length; then by line number).
class Manifest {
 public:
  /// Parses a manifest text. Fails with "empty negative path at line N" or
  /// an error ending in "token too long" for a line over 65,535 bytes.
  [[nodiscard]] static Result<Manifest> NewManifest(std::string_view data);

  /// Adds one rule line, untrimmed, as line 0. A "#" line adds nothing. On
  /// failure the manifest is unchanged.
  [[nodiscard]] Status AddRule(std::string_view line);

  /// True when the governing rule of `path` keeps it.
  [[nodiscard]] bool Matches(std::string_view path) const;
  /// True when some rule's prefix is longer than `path` and begins with it.
  [[nodiscard]] bool HasSubmatch(std::string_view path) const;
  /// One sentence naming the rule that keeps `path`.
  [[nodiscard]] std::string ExplainMatch(std::string_view path) const;

  [[nodiscard]] const std::vector<rule>& rules() const { return rules_; }

 private:
  [[nodiscard]] Status addRule(int64_t i, std::string_view line);
  void sortRules();
  [[nodiscard]] std::pair<rule, bool> match(std::string_view path) const;
  /// The governing rule of `path` without a copy; nullptr when none fits.
  [[nodiscard]] const rule* governing(std::string_view path) const;

  std::vector<rule> rules_;

  friend struct ManifestTestPeer;  // lets the unit tests ask match() itself
};

/// Reads `.strova-keep` from the archive at `path` and parses it. A missing
/// member gives errStrovaKeepNotFound(); other errors pass unchanged.
[[nodiscard]] Result<Manifest> findStrovaKeepManifest(std::string_view path);

}  // namespace strova
