/*
 * Reads the archive's .strova-keep member and parses it. An absent member, unlike a read failure,
 * becomes the tagged not-found error.
 */
#include "archive/archive.h"
#include "manifest/manifest.h"

namespace strova {

Result<Manifest> findStrovaKeepManifest(std::string_view path) {
  auto text = findMember(path, ".strova-keep");
  if (!text) return fail(text.error());
  if (!*text) return fail(errStrovaKeepNotFound());
  return Manifest::NewManifest(**text);
}

}  // namespace strova
