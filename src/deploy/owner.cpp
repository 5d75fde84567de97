/*
 * Resolves a user name and a group name to numeric ids with the reentrant passwd and group
 * lookups, each run through lookupGrowing on one shared buffer. The user is resolved first, and
 * any failure there returns before the group is looked up. A lookup that succeeds but finds no
 * entry is reported as an unknown user or group.
 */
#include "deploy/owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "deploy/deploy.h"

namespace strova {

// For example, -1 gives 1024, 4096 stays 4096, and 0, any other negative or 2097152 all give
// kMaxLookupBuffer.
size_t initialLookupBuffer(long recommended) {
  if (recommended == -1) return 1024;
  if (recommended <= 0 || static_cast<size_t>(recommended) > kMaxLookupBuffer) {
    return kMaxLookupBuffer;
  }
  return static_cast<size_t>(recommended);
}

Result<Owner> resolveOwner(std::string_view username, std::string_view groupname) {
  Owner owner;
  const std::string userName(username);
  std::vector<char> buffer(initialLookupBuffer(::sysconf(_SC_GETPW_R_SIZE_MAX)));
  passwd pw{};
  passwd* pwFound = nullptr;
  Status looked = lookupGrowing(buffer, [&](std::span<char> b) {
    return ::getpwnam_r(userName.c_str(), &pw, b.data(), b.size(), &pwFound);
  });
  if (!looked) return fail(looked.error().wrap("user: lookup username " + userName));
  if (pwFound == nullptr) return fail("user: unknown user " + userName);
  owner.uid = pw.pw_uid;

  const std::string groupName(groupname);
  // The buffer restarts at the group's recommended size and does not keep the size that the user
  // lookup grew it to.
  buffer.assign(initialLookupBuffer(::sysconf(_SC_GETGR_R_SIZE_MAX)), '\0');
  struct group gr {};
  struct group* grFound = nullptr;
  looked = lookupGrowing(buffer, [&](std::span<char> b) {
    return ::getgrnam_r(groupName.c_str(), &gr, b.data(), b.size(), &grFound);
  });
  // The lookup failure says "user:" for the group too; scripts match it.
  if (!looked) return fail(looked.error().wrap("user: lookup groupname " + groupName));
  if (grFound == nullptr) return fail("group: unknown group " + groupName);
  owner.gid = gr.gr_gid;
  return owner;
}

}  // namespace strova
