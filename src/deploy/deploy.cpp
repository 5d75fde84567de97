#include "deploy/deploy.h"

#include <sys/stat.h>

#include <cerrno>

#include "sys/path.h"

namespace strova {

Status deployArchive(const DeployRequest& request) {
  if (request.archive.empty()) return fail("archive not given");
  if (request.target.empty()) return fail("target not given");
  const std::string target = cleanPath(request.target);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return fail(sysError("stat", target, errno).wrap("could not stat target"));
  }
  if (!S_ISDIR(st.st_mode)) return fail("target does not look like a directory");
  return fail("deployment is not built yet");
}

}  // namespace strova
