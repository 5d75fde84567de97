/*
 * Reads the archive's ".buildinfo" member, decodes it and writes only its UUID. A lookup that
 * succeeds but finds no member becomes the error "EOF".
 */
#include "buildinfo/uuid.h"

#include "archive/archive.h"
#include "buildinfo/buildinfo.h"

namespace strova {

Status buildinfoUUID(std::string_view path, Writer& w) {
  Result<std::optional<std::string>> member = findMember(path, ".buildinfo");
  if (!member) return fail(member.error());
  if (!*member) return fail("EOF");
  Result<BuildInfo> info = decodeBuildInfo(**member);
  if (!info) return fail(info.error());
  return w.write(info->UUID);
}

}  // namespace strova
