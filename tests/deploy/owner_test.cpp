/*
 * Tests resolveOwner, which maps a user name and a group name to a uid and gid and reports the
 * first unknown name. It also tests the buffer helpers behind such lookups. initialLookupBuffer
 * picks a starting size from a suggested one, and lookupGrowing retries a lookup with a buffer
 * that doubles on ERANGE up to a limit. The lookup tests rely on the host having root, a nobody
 * user with uid 65534, and a www-data group.
 */
#include "deploy/owner.h"

#include <grp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "deploy/deploy.h"

namespace strova {
namespace {

TEST(ResolveOwner, LooksUpTheNamedUserAndTheNamedGroup) {
  // The expected gid is read from the host's group database, not hard-coded.
  const struct group* wwwData = ::getgrnam("www-data");
  ASSERT_NE(wwwData, nullptr);

  auto owner = resolveOwner("root", "www-data");
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(owner->uid, 0u);
  EXPECT_EQ(owner->gid, wwwData->gr_gid);

  // The group is the one named, not the user's primary group.
  owner = resolveOwner("nobody", "root");
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(owner->uid, 65534u);
  EXPECT_EQ(owner->gid, 0u);
}

TEST(ResolveOwner, UnknownNames) {
  struct Case {
    const char* user;
    const char* group;
    const char* want;
  };
  const Case cases[] = {
      {"no-such-user", "www-data", "user: unknown user no-such-user"},
      {"root", "no-such-group", "group: unknown group no-such-group"},
      // The user is looked up first and ends the lookup.
      {"no-such-user", "no-such-group", "user: unknown user no-such-user"},
      // Numbers are names, not ids.
      {"0", "www-data", "user: unknown user 0"},
      {"root", "0", "group: unknown group 0"},
      {"", "www-data", "user: unknown user "},
  };
  for (const Case& c : cases) {
    auto owner = resolveOwner(c.user, c.group);
    ASSERT_FALSE(owner) << c.user << ":" << c.group;
    EXPECT_EQ(owner.error().message(), c.want);
  }
}

// Taken case by case: -1 gives 1024, a size up to 1048576 is kept, a larger one is capped at
// 1048576, and 0 also yields 1048576.
TEST(LookupBuffer, InitialSize) {
  EXPECT_EQ(initialLookupBuffer(-1), 1024u);
  EXPECT_EQ(initialLookupBuffer(4096), 4096u);
  EXPECT_EQ(initialLookupBuffer(1048576), 1048576u);
  EXPECT_EQ(initialLookupBuffer(1048577), 1048576u);
  EXPECT_EQ(initialLookupBuffer(0), 1048576u);
}

TEST(LookupBuffer, DoublesWhileTooSmall) {
  std::vector<char> buffer(1024);
  std::vector<size_t> sizes;
  Status st = lookupGrowing(buffer, [&](std::span<char> b) {
    sizes.push_back(b.size());
    // Returns ERANGE until the buffer reaches 4096, so the helper must try 1024, 2048 and 4096 and
    // stop at the first success.
    return b.size() < 4096 ? ERANGE : 0;
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(sizes, (std::vector<size_t>{1024, 2048, 4096}));
}

TEST(LookupBuffer, GivesUpBeyondTheLimit) {
  std::vector<char> buffer(1024);
  size_t largest = 0;
  Status st = lookupGrowing(buffer, [&](std::span<char> b) {
    largest = b.size();
    return ERANGE;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "internal buffer exceeds 1048576 bytes");
  // The last try uses exactly the 1048576-byte limit; the failure is reported after that try, not
  // before it.
  EXPECT_EQ(largest, 1048576u);
}

TEST(LookupBuffer, OtherFailuresInTheSystemsWords) {
  std::vector<char> buffer(1024);
  // Any code other than ERANGE ends the lookup at once, and its message is the system's text for
  // that errno.
  Status st = lookupGrowing(buffer, [](std::span<char>) { return EIO; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "input/output error");
}

}  // namespace
}  // namespace strova
