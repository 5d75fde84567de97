#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>

#include "archive/gzip_reader.h"
#include "archive/tar_reader.h"
#include "sys/fd.h"

namespace strova {

struct ArchivePass::Impl {
  Impl(UniqueFd f, GzipReader g) : file(std::move(f)), gz(std::move(g)), tar(gz) {}

  UniqueFd file;
  GzipReader gz;
  TarReader tar;  // reads from gz, so it comes after it
};

ArchivePass::ArchivePass(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchivePass::ArchivePass(ArchivePass&&) noexcept = default;
ArchivePass& ArchivePass::operator=(ArchivePass&&) noexcept = default;
ArchivePass::~ArchivePass() = default;

namespace {

// Decoding ahead pays when the reader has work of its own between reads,
// such as creating files, and the archive takes more than one read. A
// lookup usually stops near the front, where smaller buffers waste less
// reading and decoding.
GzipBufferSizes buffersFor(Decoding decoding, int fd) {
  if (decoding == Decoding::kInline) return {.input = size_t{64} << 10, .output = size_t{64} << 10};
  GzipBufferSizes sizes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) < sizes.input) {
    sizes.input = static_cast<size_t>(st.st_size) + 1;
    return sizes;
  }
  sizes.ahead = 4;
  return sizes;
}

}  // namespace

Result<ArchivePass> ArchivePass::open(std::string_view path, Decoding decoding) {
  std::string pathText(path);
  UniqueFd file(::open(pathText.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(sysError("open", path, errno));
  // Only a hint: the file is read once, front to back.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Result<GzipReader> gz =
      GzipReader::open(file.get(), std::move(pathText), buffersFor(decoding, file.get()));
  if (!gz) return fail(gz.error());
  return ArchivePass(std::make_unique<Impl>(std::move(file), std::move(*gz)));
}

Result<const Header*> ArchivePass::next() {
  return impl_->tar.next();
}

Result<size_t> ArchivePass::read(std::span<char> buffer) {
  return impl_->tar.read(buffer);
}

Result<std::string_view> ArchivePass::readChunk() {
  return impl_->tar.readChunk();
}

Status ArchivePass::closeGzip() {
  return impl_->gz.close();
}

namespace {

// The whole content of the current entry, in a buffer that starts small
// and grows as far as memory allows.
Result<std::string> readWhole(ArchivePass& pass) {
  std::string content;
  try {
    content.reserve(512);
    for (;;) {
      Result<std::string_view> chunk = pass.readChunk();
      if (!chunk) return fail(chunk.error());
      if (chunk->empty()) return content;
      content.append(*chunk);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail("member too large: " + errnoText(ENOMEM));
}

}  // namespace

Result<std::optional<std::string>> findMember(std::string_view path, std::string_view name) {
  Result<ArchivePass> pass = ArchivePass::open(path, Decoding::kInline);
  if (!pass) return fail(pass.error());
  for (;;) {
    Result<const Header*> hdr = pass->next();
    if (!hdr) return fail(hdr.error());
    if (*hdr == nullptr) return std::nullopt;
    if ((*hdr)->name != name) continue;
    Result<std::string> content = readWhole(*pass);
    if (!content) return fail(content.error());
    return std::move(*content);
  }
}

}  // namespace strova
