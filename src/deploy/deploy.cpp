#include "deploy/deploy.h"

#include <sys/stat.h>

#include <cerrno>

#include "archive/archive.h"
#include "deploy/cleanup.h"
#include "deploy/extract.h"
#include "manifest/manifest.h"
#include "sys/path.h"

namespace strova {
namespace {

// Everything before anything on disk changes: the request, the target, the
// owner and the manifest with the ignore values added.
Result<Manifest> prepare(const DeployRequest& request, const std::string& target, Owner& owner) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return fail(sysError("stat", target, errno).wrap("could not stat target"));
  }
  if (!S_ISDIR(st.st_mode)) return fail("target does not look like a directory");

  Result<Owner> resolved = resolveOwner(request.username, request.groupname);
  if (!resolved) return fail(resolved.error().wrap("failed to resolve user/group"));
  owner = *resolved;

  Result<Manifest> manifest = findStrovaKeepManifest(request.archive);
  if (!manifest) {
    if (manifest.error().is(kStrovaKeepNotFound)) return manifest;
    return fail(manifest.error().wrap("failed to scan for .strova-keep in archive"));
  }
  for (const std::string& value : request.ignore) {
    if (Status added = manifest->AddRule(value); !added) {
      return fail(added.error().wrap("failed to add custom ignore rule"));
    }
  }
  return manifest;
}

}  // namespace

Status deployArchive(const DeployRequest& request) {
  if (request.archive.empty()) return fail("archive not given");
  if (request.target.empty()) return fail("target not given");
  const std::string target = cleanPath(request.target);

  Owner owner;
  Result<Manifest> manifest = prepare(request, target, owner);
  if (!manifest) return fail(manifest.error());

  if (Status cleaned = cleanup(target, *manifest, request.quiet, request.dryRun, request.move);
      !cleaned) {
    return fail(cleaned.error().wrap("failed to cleanup target"));
  }

  Result<ArchivePass> pass = ArchivePass::open(request.archive);
  if (!pass) return fail(pass.error());
  return extractArchive(*pass, {.target = target,
                                .owner = owner,
                                .ignore = request.ignore,
                                .quiet = request.quiet,
                                .dryRun = request.dryRun,
                                .out = 1});
}

}  // namespace strova
