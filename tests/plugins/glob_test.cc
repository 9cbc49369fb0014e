#include "plugins/glob.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool file_scope;  // file access admits dot names; the opener's path scope does not
  bool opener;
};

TEST(Glob, PathRules) {
  const Case cases[] = {
      // "*" stays within one component.
      {"/h/.morvex/*", "/h/.morvex/a", true, true},
      {"/h/.morvex/*", "/h/.morvex/a/b", false, false},
      // "**" spans any number of components, none included, but "dir/**" is not dir itself.
      {"/h/.morvex/**", "/h/.morvex/a/b/c", true, true},
      {"/h/.morvex/**", "/h/.morvex", false, false},
      {"/h/a/**/z", "/h/a/z", true, true},
      {"/h/a/**/z", "/h/a/b/c/z", true, true},
      {"/h/.morvex", "/h/.morvexfoo", false, false},
      // Dot names: matched by wildcards in the file scope, never in the opener's.
      {"/h/.morvex/**", "/h/.morvex/p/.git/HEAD", true, false},
      {"/h/files/*", "/h/files/.hidden", true, false},
      {"/h/a/**/z", "/h/a/.b/z", true, false},
      {"/h/.morvex/projects/*/files/*", "/h/.morvex/projects/p1/files/report.pdf", true, true},
      {"/h/.morvex/projects/*/files/*", "/h/.morvex/projects/p1/files/sub/report.pdf", false, false},
      // Letters A to Z fold; other characters match exactly.
      {"/h/.morvex/**", "/H/.MORVEX/x", true, true},
      {"/h/\xC3\xA9t\xC3\xA9", "/h/\xC3\x89T\xC3\x89", false, false},
      // Whole-path: no prefix match.
      {"/h/.claude.json", "/h/.claude.json.bak", false, false},
      {"/h/.claude.json", "/h/.claude.json", true, true},
      // Escaped folder names match only themselves.
      {"/t/a[[]1]/**", "/t/a[1]/x", true, true},
      {"/t/a[[]1]/**", "/t/a1/x", false, false},
      {"/t/st[*]r/**", "/t/st*r/x", true, true},
      {"/t/st[*]r/**", "/t/stXr/x", false, false},
      {"/t/q[?]/**", "/t/qa/x", false, false},
  };
  for (const auto& c : cases) {
    glob::Options files;
    glob::Options opener;
    opener.dot_names = false;
    EXPECT_EQ(glob::match(c.pattern, c.text, files), c.file_scope) << c.pattern << " vs " << c.text;
    EXPECT_EQ(glob::match(c.pattern, c.text, opener), c.opener) << c.pattern << " vs " << c.text << " (opener)";
  }
}

TEST(Glob, UrlRules) {
  glob::Options url;
  url.url = true;
  url.fold_case = false;
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a/b?c=d", true},
      {"http://x", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"ftp://x/y", false},
      {"HTTPS://example.com", false},
      {"javascript:alert(1)", false},
  };
  const char* allow[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (const auto& [text, admitted] : cases) {
    bool hit = false;
    for (const char* p : allow) hit = hit || glob::match(p, text, url);
    EXPECT_EQ(hit, admitted) << text;
  }
}

TEST(Glob, EscapeRoundTrips) {
  const char* names[] = {"/tmp/a[b]*c?d", "/plain/path", "/x/]["};
  for (const char* n : names) {
    std::string pattern = glob::escape(n);
    EXPECT_TRUE(glob::match(pattern, n)) << pattern;
  }
  std::string plain;
  EXPECT_TRUE(glob::literal("a[[]b[]][*]", &plain));
  EXPECT_EQ(plain, "a[b]*");
  EXPECT_FALSE(glob::literal("a*", &plain));
  EXPECT_FALSE(glob::literal("[ab]", &plain));
}

}  // namespace
