#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/fd.h"

namespace strova {

/// Flags for opening a directory below another one: never through a
/// symbolic link, so that a walk stays inside the tree it started in.
inline constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// unlinkat(dirFd, name, flags) counting an entry that is already gone as
/// removed. Returns 0 or the errno of the failure.
[[nodiscard]] int unlinkGone(int dirFd, const char* name, int flags);

/// The names of one directory, read whole with getdents64.
class DirListing {
 public:
  /// Replaces the listing with every name of the open directory `fd`
  /// except "." and "..". Returns 0 or the errno of the failed read.
  [[nodiscard]] int read(int fd);

  /// Whether the open directory `fd` can be listed, found by reading its
  /// first few names and dropping them: the cost does not grow with the
  /// directory. Returns 0 or the errno of the failed read.
  [[nodiscard]] static int probe(int fd);

  /// Puts the names into ascending byte-wise order.
  void sortByName();

  [[nodiscard]] size_t size() const { return entries_.size(); }
  /// The i-th name, NUL-terminated, valid until the next `read`.
  [[nodiscard]] const char* name(size_t i) const { return names_.data() + entries_[i].offset; }
  /// The i-th entry's type as the directory reported it (DT_DIR,
  /// DT_UNKNOWN...).
  [[nodiscard]] unsigned char type(size_t i) const { return entries_[i].type; }

 private:
  struct Entry {
    uint32_t offset;
    uint16_t length;
    unsigned char type;
  };
  [[nodiscard]] std::string_view view(const Entry& e) const {
    return {names_.data() + e.offset, e.length};
  }

  std::string names_;
  std::vector<Entry> entries_;
};

/// A chain of open directories from a starting directory down to the one
/// being worked on, each opened through its parent. At most `openLevels`
/// of them stay open; a closed one is reopened through ".." of its child
/// when the walk comes back up, and must then be the same directory.
class DirChain {
 public:
  static constexpr size_t kOpenLevels = 64;
  /// What `pop` returns when ".." is no longer the directory walked down.
  static constexpr int kMoved = -1;

  explicit DirChain(size_t openLevels = kOpenLevels) : openLevels_(openLevels) {}

  /// Makes `dir`, a directory opened through the current top, the top.
  void push(UniqueFd dir);

  /// Closes the top and makes its parent the top again. Returns 0, the
  /// errno of reopening the parent, or kMoved.
  [[nodiscard]] int pop();

  [[nodiscard]] int top() const { return levels_.back().fd.get(); }
  [[nodiscard]] size_t depth() const { return levels_.size(); }
  [[nodiscard]] bool empty() const { return levels_.empty(); }
  /// Drops every level.
  void clear();

 private:
  struct Level {
    UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  size_t openLevels_;
  // Levels [firstOpen_, size) are open, the ones below are closed.
  size_t firstOpen_ = 0;
  std::vector<Level> levels_;
};

/// The failure `err` of DirChain::pop, met while going back up from the
/// directory walked as `childPath`: "directory <childPath> was moved during
/// the walk" or "open <childPath>/..: <reason>".
[[nodiscard]] Error dirChainError(int err, std::string_view childPath);

}  // namespace strova
