#include "deploy/cleanup.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string>

#include "deploy/backup_dir.h"
#include "deploy/dir_tree.h"
#include "deploy/remove_tree.h"

namespace strova {
namespace {

// Every directory is entered through a descriptor of its parent and every
// entry is examined, removed or moved by name relative to one, so that
// whoever can write inside the target cannot swap a directory for a link
// and steer the walk outside. Walked paths only appear in messages.
class Cleaner {
 public:
  Cleaner(std::string_view target, const Manifest& manifest, bool quiet, bool dryRun,
          std::string_view move, int out)
      : target_(target), manifest_(manifest), lines_(out, quiet), dryRun_(dryRun), move_(move) {
    if (!move_.empty()) backup_.emplace(move_);
  }

  [[nodiscard]] Status run();

 private:
  struct Frame {
    DirListing listing;
    size_t next = 0;
    size_t prefixLen = 0;  // the walked path of the directory and "/"
  };
  enum class Opened { ok, vanished, notDirectory };

  [[nodiscard]] Status checkMove() const;
  [[nodiscard]] Status openTarget();
  [[nodiscard]] Status visit(const char* name);
  [[nodiscard]] Result<Opened> openDir(int dirFd, const char* name, UniqueFd& dir);
  [[nodiscard]] Result<bool> list(int dir, bool entered);
  [[nodiscard]] char decide(bool isDir);
  [[nodiscard]] Status act(int dirFd, const char* name, bool isDir);
  [[nodiscard]] Status goUp();
  [[nodiscard]] Frame& frameAt(size_t level);

  std::string_view target_;
  const Manifest& manifest_;
  StatusLines lines_;
  bool dryRun_;
  std::string_view move_;
  std::optional<BackupDir> backup_;
  TreeRemover remover_;
  std::string path_;
  size_t relativeOffset_ = 0;  // where `relative` begins in `path_`
  DirChain chain_;
  std::deque<Frame> frames_;
};

Status Cleaner::run() {
  if (!move_.empty()) {
    if (Status s = checkMove(); !s) return s;
  }
  if (Status s = openTarget(); !s) return s;
  while (!chain_.empty()) {
    Frame& frame = frames_[chain_.depth() - 1];
    if (frame.next == frame.listing.size()) {
      if (Status s = goUp(); !s) return s;
      continue;
    }
    const char* name = frame.listing.name(frame.next++);
    path_.resize(frame.prefixLen);
    path_.append(name);
    if (Status s = visit(name); !s) return s;
  }
  return {};
}

Status Cleaner::checkMove() const {
  const std::string move(move_);
  struct stat st {};
  if (::stat(move.c_str(), &st) != 0) return fail(sysError("stat", move, errno));
  if (!S_ISDIR(st.st_mode)) return fail("move target " + move + " is not a directory");
  return {};
}

// The target itself is never judged: a target that is gone or is not a
// directory (a symbolic link to one included) leaves nothing to walk.
Status Cleaner::openTarget() {
  const std::string target(target_);
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? Status() : fail(sysError("lstat", target, errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};
  UniqueFd dir(::open(target.c_str(), kDirOpenFlags));
  if (!dir) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return {};
    return fail(sysError("open", target, err));
  }
  Frame& root = frameAt(0);
  if (int err = root.listing.read(dir.get()); err != 0) {
    return err == ENOENT ? Status() : fail(sysError("readdir", target, err));
  }
  root.listing.sortByName();
  root.next = 0;
  // For "/" the names follow the one "/", for "." they stand alone.
  path_ = target_ == "." ? "" : target_ == "/" ? "/" : target + "/";
  root.prefixLen = relativeOffset_ = path_.size();
  chain_.push(std::move(dir));
  return {};
}

Status Cleaner::visit(const char* name) {
  const int dirFd = chain_.top();
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status() : fail(sysError("lstat", path_, errno));
  }
  bool isDir = S_ISDIR(st.st_mode);
  UniqueFd dir;
  if (isDir) {
    Result<Opened> opened = openDir(dirFd, name, dir);
    if (!opened) return fail(std::move(opened.error()));
    if (*opened == Opened::vanished) return {};
    isDir = *opened == Opened::ok;
  }
  const char code = decide(isDir);
  if (isDir) {
    Result<bool> listed = list(dir.get(), code == 'S');
    if (!listed) return fail(std::move(listed.error()));
    if (!*listed) return {};
  }
  lines_.write(code, path_);
  if (code == 'S' && isDir) {
    path_.push_back('/');
    Frame& child = frameAt(chain_.depth());
    child.next = 0;
    child.prefixLen = path_.size();
    chain_.push(std::move(dir));
    return {};
  }
  if (code != 'D' || dryRun_) return {};
  dir.reset();
  return act(dirFd, name, isDir);
}

Result<Cleaner::Opened> Cleaner::openDir(int dirFd, const char* name, UniqueFd& dir) {
  dir.reset(::openat(dirFd, name, kDirOpenFlags));
  if (dir) return Opened::ok;
  const int err = errno;
  if (err == ENOENT) return Opened::vanished;
  // Replaced by a file or a link since its status was taken.
  if (err == ENOTDIR || err == ELOOP) return Opened::notDirectory;
  return fail(sysError("open", path_, err));
}

// A directory is listed before its decision is reported, so one that cannot
// be listed ends the cleanup whatever the manifest says about it. Only a
// directory that is entered is read whole and put in order; for a kept or a
// removed one the first names show that it can be listed, so that a kept
// directory of a million uploads costs no more than an empty one. Gives
// false when the directory has vanished meanwhile.
Result<bool> Cleaner::list(int dir, bool entered) {
  int err = 0;
  if (entered) {
    Frame& child = frameAt(chain_.depth());
    err = child.listing.read(dir);
    if (err == 0) child.listing.sortByName();
  } else {
    err = DirListing::probe(dir);
  }
  if (err == 0) return true;
  if (err == ENOENT) return false;
  return fail(sysError("readdir", path_, err));
}

char Cleaner::decide(bool isDir) {
  const size_t length = path_.size();
  if (isDir) path_.push_back('/');
  const std::string_view relative = std::string_view(path_).substr(relativeOffset_);
  char code = 'D';
  if (manifest_.HasSubmatch(relative)) {
    code = 'S';
  } else if (manifest_.Matches(relative)) {
    code = isDir ? 'R' : 'M';
  }
  path_.resize(length);
  return code;
}

Status Cleaner::act(int dirFd, const char* name, bool isDir) {
  if (backup_) {
    return backup_->moveEntry(dirFd, name, path_, std::string_view(path_).substr(relativeOffset_),
                              isDir);
  }
  if (Status s = remover_.remove(dirFd, name, isDir, path_); !s) {
    return fail(s.error().wrap("failed to remove " + path_));
  }
  return {};
}

Status Cleaner::goUp() {
  const size_t depth = chain_.depth();
  if (int err = chain_.pop(); err != 0) {
    // Only a level below the target is ever reopened through "..".
    const std::string_view child =
        std::string_view(path_).substr(0, frames_[depth - 1].prefixLen - 1);
    return fail(dirChainError(err, child));
  }
  return {};
}

Cleaner::Frame& Cleaner::frameAt(size_t level) {
  while (frames_.size() <= level)
    frames_.emplace_back();
  return frames_[level];
}

}  // namespace

Status cleanup(std::string_view target, const Manifest& manifest, bool quiet, bool dryRun,
               std::string_view move, int out) {
  Cleaner cleaner(target, manifest, quiet, dryRun, move, out);
  return cleaner.run();
}

}  // namespace strova
