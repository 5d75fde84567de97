/*
 * Tests two parts of extraction: isIgnored, which matches each ignore entry as a raw byte prefix
 * of the stored entry name, and extractArchive, which writes exact final modes and owners even
 * when the target carries a default ACL. The second test builds the ACL's binary attribute by hand
 * and sets it on a fresh target. It then packs a small gzipped tar, opens it with
 * ArchivePass::open and extracts it. Last, it compares a snapshot of the resulting tree.
 */
#include "deploy/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace strova {
namespace {

TEST(IsIgnored, BytePrefixesOfTheStoredName) {
  struct Case {
    std::vector<std::string> ignore;
    const char* name;
    bool want;
  };
  // These cases show that names are neither normalised nor case-folded: "./conf" and "a/../b"
  // match only names that begin with those exact bytes, and "Conf" misses "conf". A match by any
  // one entry of the list is enough, and an empty list ignores nothing.
  const Case cases[] = {
      {{"conf"}, "conf/", true},        {{"conf"}, "config.ini", true},
      {{"conf"}, "conference/x", true}, {{"conf"}, "con", false},
      {{"conf"}, "./conf", false},      {{"./conf"}, "conf", false},
      {{"static/"}, "static/", true},   {{"static/"}, "static/a.css", true},
      {{"static/"}, "static", false},   {{"a/../b"}, "b", false},
      {{"a/../b"}, "a/../b/c", true},   {{"#x"}, "#xy", true},
      {{"Conf"}, "conf", false},        {{"x", "conf"}, "conf", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isIgnored(c.name, c.ignore), c.want) << c.name;
  }
}

// A default ACL "user::rwx group::r-x other::---" in the binary form that
// the kernel takes for system.posix_acl_default.
std::string defaultAcl() {
  std::string acl;
  // Appends value little-endian in exactly the given number of bytes, so put(2, 4) adds the bytes
  // 02 00 00 00.
  auto put = [&acl](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // version
  // Three entries in the order the comment above names them, each a 2-byte tag, a 2-byte
  // permission and a 4-byte id of all ones.
  for (auto [tag, perm] : {std::pair{0x01u, 7u}, {0x04u, 5u}, {0x20u, 0u}}) {
    put(tag, 2);
    put(perm, 2);
    put(UINT32_MAX, 4);
  }
  return acl;
}

// Creation takes its permissions from a default ACL in place of the umask;
// the final modes must not depend on either.
TEST(ExtractArchive, ModesAreExactUnderADefaultAcl) {
  testing::TempDir dir;
  const std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  const std::string acl = defaultAcl();
  // Skips instead of failing where the file system refuses the attribute, and reports errno.
  if (::setxattr(target.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs here: " << errno;
  }
  const std::string archive = dir / "a.tar.gz";
  testing::writeFile(archive, testing::gzipBytes(testing::tarBytes({
                                  {"d/", '5', 0755, "", ""},
                                  {"d/f", '0', 0644, "f", ""},
                                  {"g", '0', 0755, "g", ""},
                              })));
  Result<ArchivePass> pass = ArchivePass::open(archive);
  ASSERT_TRUE(pass);
  Status st =
      extractArchive(*pass, {.target = target, .owner = {0, 0}, .ignore = {}, .quiet = true});
  ASSERT_TRUE(st) << st.error().message();
  // Write bits are gone from every archived mode: 0644 becomes 0444, the file g goes from 0755 to
  // 0555, and the directory d from 0755 to 0550. Owner {0, 0} shows as root:root.
  EXPECT_EQ(testing::treeSnapshot(target),
            "/d d 0550 root:root\n"
            "/d/f f 0444 root:root\n"
            "/g f 0555 root:root\n");
}

}  // namespace
}  // namespace strova
