/*
 * Checks how a keep manifest is parsed into rules and how those rules answer questions about
 * paths. Whole texts go through Manifest::NewManifest, via parse and parseError, and single lines
 * go through AddRule. The resulting rule list is ordered longest prefix first, and the first rule
 * whose prefix begins a path governs it; a negative rule makes the answer false. HasSubmatch asks
 * instead whether a path is a proper beginning of any rule's prefix, negative ones included.
 * ManifestTestPeer reaches the private match, so the tests can see which rule governed and not
 * only the final answer.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace strova {

// Exposes the private Manifest::match, which returns the governing rule and whether the path is
// kept; when no rule applies, that rule has an empty String() and index 0.
struct ManifestTestPeer {
  static std::pair<rule, bool> match(const Manifest& m, std::string_view path) {
    return m.match(path);
  }
};

namespace {

// Expects success but still returns an empty Manifest on failure, so the rest of the test can run
// after one bad fixture.
Manifest parse(std::string_view text) {
  auto m = Manifest::NewManifest(text);
  EXPECT_TRUE(m.has_value()) << m.error().message();
  return m ? *std::move(m) : Manifest{};
}

// Returns the parse error message, or an empty string after a failed expectation if the text
// parsed.
std::string parseError(std::string_view text) {
  auto m = Manifest::NewManifest(text);
  EXPECT_FALSE(m.has_value()) << "parsed: " << text.substr(0, 40);
  return m ? std::string() : m.error().message();
}

// The rules as text, "index:String", in list order.
std::vector<std::string> ruleList(const Manifest& m) {
  std::vector<std::string> out;
  for (const rule& r : m.rules())
    out.push_back(std::to_string(r.index) + ":" + r.String());
  return out;
}

TEST(Manifest, ExampleRulesInPrecedenceOrder) {
  Manifest m = parse(testing::kExampleManifest);
  EXPECT_EQ(ruleList(m), (std::vector<std::string>{"2:config/local.yml", "4:!logs/tmp/",
                                                   "5:uploads", "3:logs/", "7:.env"}));
}

TEST(Manifest, ExampleQuestions) {
  struct Case {
    const char* path;
    bool hasSubmatch;
    const char* governing;  // String() of the governing rule, "" for none
    int64_t line;
    bool matches;
  };
  // 'config/' is governed by nothing, yet it begins 'config/local.yml'. 'upload' begins 'uploads'.
  // 'logs/' is governed by 'logs/' and also begins the longer '!logs/tmp/'. Prefixes compare
  // bytes, so 'uploads-old/' and 'config/local.yml.bak' are covered too.
  const Case cases[] = {
      {"config/", true, "", 0, false},
      {"config/local.yml", false, "config/local.yml", 2, true},
      {"config/local.yml.bak", false, "config/local.yml", 2, true},
      {"config/default.yml", false, "", 0, false},
      {"logs/", true, "logs/", 3, true},
      {"logs/app.log", false, "logs/", 3, true},
      {"logs/tmp/", false, "!logs/tmp/", 4, false},
      {"uploads/", false, "uploads", 5, true},
      {"uploads-old/", false, "uploads", 5, true},
      {"upload", true, "", 0, false},
      {".env.local", false, ".env", 7, true},
      {"README.md", false, "", 0, false},
  };
  Manifest m = parse(testing::kExampleManifest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(m.HasSubmatch(c.path), c.hasSubmatch);
    auto [r, kept] = ManifestTestPeer::match(m, c.path);
    EXPECT_EQ(r.String(), c.governing);
    EXPECT_EQ(r.index, c.line);
    EXPECT_EQ(kept, c.matches);
    EXPECT_EQ(m.Matches(c.path), c.matches);
  }
}

// A path governed by a negative rule is explained the same way as a path that no rule covers.
TEST(Manifest, ExplainMatch) {
  Manifest m = parse(testing::kExampleManifest);
  EXPECT_EQ(m.ExplainMatch("logs/app.log"), "The rule matched 'logs/' line 3.");
  EXPECT_EQ(m.ExplainMatch("logs/tmp/"), "The rule did not match any line.");
  EXPECT_EQ(m.ExplainMatch("README.md"), "The rule did not match any line.");
}

TEST(Manifest, RuleOfEachLine) {
  struct Case {
    const char* line;
    const char* prefix;
    bool negative;
  };
  // AddRule strips one leading '!', cleans the rest lexically and puts back a trailing '/' if the
  // line had one. So '/' cleans to '/' and becomes '//', and './' becomes './', while 'foo/.' ends
  // in '.' and gets none. A second '!' or a '#' after the '!' stays part of the prefix.
  const Case cases[] = {
      {"logs/", "logs/", false},
      {"./logs//", "logs/", false},
      {"!logs/tmp/", "logs/tmp/", true},
      {"config/./app.yml", "config/app.yml", false},
      {"a/b/../c/", "a/c/", false},
      {"foo/.", "foo", false},
      {"/etc/app", "/etc/app", false},
      {"/", "//", false},
      {"! uploads", " uploads", true},
      {"!!x", "!x", true},
      {"!#x", "#x", true},
      {"*.log", "*.log", false},
      {"a/../../b/", "../b/", false},
      {"/../x", "/x", false},
      {".", ".", false},
      {"./", "./", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Manifest m;
    ASSERT_TRUE(m.AddRule(c.line).has_value());
    ASSERT_EQ(m.rules().size(), 1u);
    EXPECT_EQ(m.rules()[0].prefix, c.prefix);
    EXPECT_EQ(m.rules()[0].negative, c.negative);
    EXPECT_EQ(m.rules()[0].index, 0);
  }
}

TEST(Manifest, ParseErrorsNameTheLine) {
  EXPECT_EQ(parseError("!"), "empty negative path at line 1");
  EXPECT_EQ(parseError("# comment\n\n!\n"), "empty negative path at line 3");
  // Lines end at '\n', with a '\r' before it dropped, and are trimmed before the check, so the
  // fourth line '  !  \t' counts as a bare '!'.
  EXPECT_EQ(parseError("a\r\n\r\n#x\r\n  !  \t\r\nb\n"), "empty negative path at line 4");
  // Parsing stops at the first bad line.
  EXPECT_EQ(parseError("!\n!\n"), "empty negative path at line 1");
}

TEST(Manifest, NoRules) {
  // A line whose first character is '#' is a comment even when '!' follows it, and blank or
  // white-space-only lines add nothing.
  for (const char* text : {"", "\n", "# only\n\n   \t\n#!x", "\r\n\r\n"}) {
    Manifest m = parse(text);
    EXPECT_TRUE(m.rules().empty()) << text;
    EXPECT_FALSE(m.Matches("a"));
    EXPECT_FALSE(m.HasSubmatch(""));
    EXPECT_EQ(m.ExplainMatch("a"), "The rule did not match any line.");
  }
}

TEST(Manifest, CrlfEqualsLf) {
  const std::string lf = testing::kExampleManifest;
  std::string crlf;
  for (char ch : lf)
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(ruleList(parse(crlf)), ruleList(parse(lf)));
  // A last line without "\n" loses its "\r" too.
  EXPECT_EQ(ruleList(parse("logs/\r")), std::vector<std::string>{"1:logs/"});
}

TEST(Manifest, ByteOrderMarkStaysInFirstRule) {
  // The byte order mark is not stripped and stays in the first rule's prefix. So only the second
  // line covers 'logs/a', and a manifest with the first line alone covers nothing.
  Manifest m = parse("\xEF\xBB\xBFlogs/\nlogs/\n");
  EXPECT_EQ(ruleList(m), (std::vector<std::string>{"1:\xEF\xBB\xBFlogs/", "2:logs/"}));
  EXPECT_EQ(m.ExplainMatch("logs/a"), "The rule matched 'logs/' line 2.");
  EXPECT_FALSE(parse("\xEF\xBB\xBFlogs/").Matches("logs/a"));
}

TEST(Manifest, TrimsWhiteSpaceAroundLines) {
  // Blanks at both ends are trimmed: the multi-byte ones in this text as well as space, tab,
  // vertical tab and form feed. The list then follows prefix length: ' uploads' 8, 'cache/' 6,
  // 'logs/' 5.
  Manifest m = parse(" \tlogs/\xC2\xA0\n\xE3\x80\x80!cache/ \v\f\n! uploads\n");
  EXPECT_EQ(ruleList(m), (std::vector<std::string>{"3:! uploads", "2:!cache/", "1:logs/"}));
  EXPECT_TRUE(m.Matches("logs/a"));
  // The blank after "!" stays: that rule fits no path cleanup asks.
  EXPECT_FALSE(m.HasSubmatch("uploads"));
  // With no rule covering 'uploads/x', it is dropped just as an unlisted path is.
  EXPECT_FALSE(m.Matches("uploads/x"));
}

TEST(Manifest, LineLengthLimit) {
  // 65535 bytes is the longest accepted line, and the '\r' of a '\r\n' ending counts toward it.
  // 65534 bytes plus '\r' parse; 65535 plus '\r' fail, with or without a following '\n'.
  const std::string limit(65535, 'a');
  const std::string over(65536, 'a');
  EXPECT_EQ(ruleList(parse(limit)), std::vector<std::string>{"1:" + limit});
  EXPECT_EQ(ruleList(parse(limit + "\n")), std::vector<std::string>{"1:" + limit});
  EXPECT_EQ(ruleList(parse("x\n" + limit.substr(1) + "\r\n")),
            (std::vector<std::string>{"2:" + limit.substr(1), "1:x"}));

  // Errors come in line order, so an over-long line is reported before a bare '!' after it, just
  // as a bare '!' before one wins below.
  for (const std::string& text : {over, over + "\n", "x\n" + limit + "\r\ny\n",
                                  "x\n" + limit + "\r", "ok\n" + over + "\n!\n"}) {
    std::string message = parseError(text);
    EXPECT_TRUE(message.ends_with("token too long")) << message;
  }
  // A bad rule before the long line is reported first.
  EXPECT_EQ(parseError("!\n" + over), "empty negative path at line 1");
}

TEST(Manifest, NegativeBeatsPositiveOnTheSamePrefix) {
  // For equal prefixes the negative rule comes first whatever the line order, so it governs.
  for (const char* text : {"cache/\n!cache/\n", "!cache/\ncache/\n"}) {
    Manifest m = parse(text);
    EXPECT_FALSE(m.Matches("cache/x")) << text;
    EXPECT_EQ(m.rules().front().String(), "!cache/") << text;
  }
}

TEST(Manifest, LongerPositiveBelowNegativeGoverns) {
  // Length decides before polarity. The longer 'cache/keep/' governs its subtree although it comes
  // below the negative rule, which still governs the rest of 'cache/'.
  Manifest m = parse("!cache/\ncache/keep/\n");
  EXPECT_TRUE(m.Matches("cache/keep/"));
  EXPECT_TRUE(m.Matches("cache/keep/a"));
  EXPECT_FALSE(m.Matches("cache/other"));
  EXPECT_TRUE(m.HasSubmatch("cache/"));
}

TEST(Manifest, DuplicatePrefixNamesTheEarlierLine) {
  Manifest m = parse("x\nlogs\nlogs\n");
  EXPECT_EQ(m.ExplainMatch("logs/"), "The rule matched 'logs' line 2.");
  ASSERT_TRUE(m.AddRule("logs").has_value());
  EXPECT_EQ(m.ExplainMatch("logs/"), "The rule matched 'logs' line 0.");
}

TEST(Manifest, PrefixesAreBytesNotPatterns) {
  // Rules are literal byte prefixes: '*' is no wildcard, case matters and '/etc' does not cover
  // 'etc'. The rule '.' covers any path starting with a dot but not one that merely contains one.
  Manifest m = parse("logs\n*.log\nData/\n/etc\n../up\n.\n");
  for (const char* kept : {"logs/", "logs.txt", "logs-archive/", "*.log", "*.logx", ".env"})
    EXPECT_TRUE(m.Matches(kept)) << kept;
  for (const char* dropped : {"app.log", "data/", "etc", "etc/", "up", "x/.env"})
    EXPECT_FALSE(m.Matches(dropped)) << dropped;
}

TEST(Manifest, HasSubmatchProperBeginningsOnly) {
  // Only proper beginnings count. The empty path begins every prefix, while 'logs/' itself and
  // anything longer are under the rule, not above it.
  Manifest m = parse("logs/\n");
  for (const char* below : {"", "l", "logs"})
    EXPECT_TRUE(m.HasSubmatch(below)) << below;
  for (const char* not_below : {"logs/", "logs/a", "m", "logs."})
    EXPECT_FALSE(m.HasSubmatch(not_below)) << not_below;
  // A negative prefix counts as well, so 'logs/' sits above '!logs/tmp/'.
  EXPECT_TRUE(parse("!logs/tmp/\n").HasSubmatch("logs/"));
}

TEST(Manifest, AddRule) {
  Manifest m = parse("logs/\n");
  // Comment lines are accepted and add no rule.
  for (const char* line : {"#x", "# logs/tmp/"}) {
    EXPECT_TRUE(m.AddRule(line).has_value()) << line;
    EXPECT_EQ(ruleList(m), std::vector<std::string>{"1:logs/"});
  }
  for (const char* line : {"", "!"}) {
    auto added = m.AddRule(line);
    ASSERT_FALSE(added.has_value()) << line;
    EXPECT_EQ(added.error().message(), "empty negative path at line 0");
    EXPECT_EQ(ruleList(m), std::vector<std::string>{"1:logs/"});
  }
  // Taken as passed: no trimming, so leading blanks are part of the prefix.
  ASSERT_TRUE(m.AddRule("  a").has_value());
  ASSERT_TRUE(m.AddRule("!logs/tmp/").has_value());
  // A lone blank is a valid one-byte prefix. Rules added this way all get index 0 yet still sort
  // by prefix length.
  ASSERT_TRUE(m.AddRule(" ").has_value());
  EXPECT_EQ(ruleList(m), (std::vector<std::string>{"0:!logs/tmp/", "1:logs/", "0:  a", "0: "}));
  // 'a' is not covered, because the prefix kept its two leading blanks.
  EXPECT_FALSE(m.Matches("a"));
  EXPECT_TRUE(m.Matches("  a/b"));
  EXPECT_EQ(m.ExplainMatch("  ab"), "The rule matched '  a' line 0.");
  // The longer negative prefix governs here over the shorter 'logs/'.
  EXPECT_FALSE(m.Matches("logs/tmp/x"));
}

}  // namespace
}  // namespace strova
