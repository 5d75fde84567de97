#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/fd.h"

namespace strova {

/// The backup directory that the cleanup moves entries into, each under its
/// path relative to the target. Directories below it are opened one by one
/// without following symbolic links, so that nothing planted there can send
/// a move elsewhere.
class BackupDir {
 public:
  /// `move` exactly as the user gave it; nothing is opened or created yet.
  explicit BackupDir(std::string_view move) : move_(move) {}

  /// Moves the entry `name` of the open directory `fromFd`, walked as
  /// `path`, to `move` joined with `relative` (a directory's trailing "/"
  /// falls away). Missing parents of the destination are created with
  /// permission 0700. An existing directory at the destination is never
  /// replaced; an existing non-directory is, by a non-directory. Fails with
  /// "could not create move base: ..." or "could not move to backup
  /// directory: rename <path> <destination>: ...".
  [[nodiscard]] Status moveEntry(int fromFd, const char* name, std::string_view path,
                                 std::string_view relative, bool isDir);

 private:
  [[nodiscard]] Result<int> openParent(std::string_view relativeParent);
  [[nodiscard]] Result<UniqueFd> openOrCreate(int at, std::string_view relativeDir,
                                              std::string_view name) const;

  std::string move_;
  UniqueFd root_;
  // The parent of the last destination: siblings share it.
  std::string cachedParent_;
  UniqueFd cachedFd_;
};

}  // namespace strova
