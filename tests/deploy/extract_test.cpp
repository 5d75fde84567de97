#include "deploy/extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strova {
namespace {

TEST(IsIgnored, BytePrefixesOfTheStoredName) {
  struct Case {
    std::vector<std::string> ignore;
    const char* name;
    bool want;
  };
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

}  // namespace
}  // namespace strova
