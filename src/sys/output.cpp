/*
 * Writes byte runs to descriptors until all are written. Errors become messages for FdWriter, and
 * StatusLines ignores them.
 */
#include "sys/output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace strova {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest of the view for the next pass of the loop.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status FdWriter::write(std::string_view bytes) {
  if (int err = writeAll(fd_, bytes); err != 0) return fail(sysError("write", name_, err));
  return {};
}

void StatusLines::write(char code, std::string_view path) const {
  if (quiet_) return;
  // Paths are short; the line is built on the stack unless it is not.
  std::array<char, 512> small;
  // The path gets five more bytes: code, blank, two quotes and newline. Path "ab" gives the 7
  // bytes "C 'ab'\n", and paths up to 507 bytes fit the array.
  const size_t size = path.size() + 5;
  if (size <= small.size()) {
    small[0] = code;
    small[1] = ' ';
    small[2] = '\'';
    path.copy(small.data() + 3, path.size());
    small[size - 2] = '\'';
    small[size - 1] = '\n';
    (void)writeAll(fd_, std::string_view(small.data(), size));
    return;
  }
  std::string line;
  line.reserve(size);
  line.push_back(code);
  line.append(" '").append(path).append("'\n");
  (void)writeAll(fd_, line);
}

}  // namespace strova
