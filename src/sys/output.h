#pragma once

#include <string_view>

#include "sys/error.h"

namespace strova {

/// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns
/// the errno of the failed write, or 0.
int writeAll(int fd, std::string_view bytes);

/// A byte sink: one operation that writes a run of bytes and fails unless
/// all of them were written.
class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual Status write(std::string_view bytes) = 0;
};

/// A Writer over a descriptor; a failure reads "write <name>: <reason>".
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string_view name) : fd_(fd), name_(name) {}
  [[nodiscard]] Status write(std::string_view bytes) override;

 private:
  int fd_;
  std::string_view name_;
};

/// The one-letter status lines ("C '<path>'\n"), written to a descriptor at
/// once, one write per line, each before the action it reports. With
/// `quiet` nothing is written. A failed write is ignored: the decisions are
/// made whether or not anybody reads them.
class StatusLines {
 public:
  StatusLines(int fd, bool quiet) : fd_(fd), quiet_(quiet) {}

  void write(char code, std::string_view path) const;

 private:
  int fd_;
  bool quiet_;
};

}  // namespace strova
