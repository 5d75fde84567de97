/*
 * Runs a deployment in a fixed order. It first requires an archive and a target and cleans the
 * target path. prepare then checks that the target is a directory, resolves the owner and reads
 * the archive's keep manifest, adding each ignore value as a rule. Only after all of this does
 * cleanup walk the target with that manifest. Once cleanup succeeds, the archive is opened again
 * for extraction with the owner and the same ignore values. Any failure returns at once, so a bad
 * owner or manifest leaves the disk unchanged, and a failed cleanup prevents extraction.
 */
#include "deploy/deploy.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "archive/archive.h"
#include "deploy/cleanup.h"
#include "deploy/extract.h"
#include "manifest/manifest.h"
#include "sys/path.h"

namespace strova {
namespace {

struct Prepared {
  Owner owner;
  Manifest manifest;
};

// Everything before anything on disk changes: the target, the owner and the
// manifest with the ignore values added.
Result<Prepared> prepare(const DeployRequest& request, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return fail(sysError("stat", target, errno).wrap("could not stat target"));
  }
  if (!S_ISDIR(st.st_mode)) return fail("target does not look like a directory");

  Result<Owner> resolved = resolveOwner(request.username, request.groupname);
  if (!resolved) return fail(resolved.error().wrap("failed to resolve user/group"));

  Result<Manifest> manifest = findStrovaKeepManifest(request.archive);
  if (!manifest) {
    // The not-found error is passed up without the wrap prefix; any other scan error is wrapped.
    if (manifest.error().is(kStrovaKeepNotFound)) return fail(manifest.error());
    return fail(manifest.error().wrap("failed to scan for .strova-keep in archive"));
  }
  for (const std::string& value : request.ignore) {
    // Values are added in request order, and the first one that fails to become a rule stops the
    // deployment.
    if (Status added = manifest->AddRule(value); !added) {
      return fail(added.error().wrap("failed to add custom ignore rule"));
    }
  }
  return Prepared{*resolved, std::move(*manifest)};
}

}  // namespace

Status deployArchive(const DeployRequest& request) {
  if (request.archive.empty()) return fail("archive not given");
  if (request.target.empty()) return fail("target not given");
  // The one cleaned path is used for the directory check, the cleanup and the extraction alike.
  const std::string target = cleanPath(request.target);

  Result<Prepared> prepared = prepare(request, target);
  if (!prepared) return fail(prepared.error());

  if (Status cleaned =
          cleanup(target, prepared->manifest, request.quiet, request.dryRun, request.move);
      !cleaned) {
    return fail(cleaned.error().wrap("failed to cleanup target"));
  }

  // The manifest scan does not leave this pass open, so the archive is opened afresh for
  // extraction.
  Result<ArchivePass> pass = ArchivePass::open(request.archive);
  if (!pass) return fail(pass.error());
  return extractArchive(*pass, {.target = target,
                                .owner = prepared->owner,
                                .ignore = request.ignore,
                                .quiet = request.quiet,
                                .dryRun = request.dryRun,
                                .out = 1});
}

}  // namespace strova
