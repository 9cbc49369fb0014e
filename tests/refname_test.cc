#include "refname.h"

#include <gtest/gtest.h>

namespace {

TEST(Refname, GitsBranchRules) {
  struct Case {
    const char* value;
    const char* reason;  // nullptr when git takes it
  };
  const Case cases[] = {
      {"main", nullptr},
      {"feature/x", nullptr},
      {"origin/release-1.2", nullptr},
      {"PROJ-123", nullptr},
      {"morvex/a1b2c3d4-fix-login", nullptr},
      {"", "is empty"},
      {"-x", "starts with \"-\""},
      {"--upload-pack=evil", "starts with \"-\""},
      {"@", "is \"@\""},
      {"a..b", "holds \"..\""},
      {"a@{1}", "holds \"@{\""},
      {"a b", "holds a blank"},
      {"a\tb", "holds a control character"},
      {"a~1", "holds \"~\""},
      {"a^", "holds \"^\""},
      {"a:b", "holds \":\""},
      {"a?", "holds \"?\""},
      {"a*", "holds \"*\""},
      {"a[b", "holds \"[\""},
      {"a\\b", "holds \"\\\""},
      {"/a", "starts or ends with \"/\", or holds \"//\""},
      {"a/", "starts or ends with \"/\", or holds \"//\""},
      {"a//b", "starts or ends with \"/\", or holds \"//\""},
      {"a.", "ends with \".\""},
      {".a", "has a part that starts with \".\""},
      {"x/.a", "has a part that starts with \".\""},
      {"a.lock", "has a part that ends with \".lock\""},
      {"a.lock/b", "has a part that ends with \".lock\""},
  };
  for (const auto& c : cases) {
    auto r = refname::check("base", c.value);
    if (!c.reason) {
      EXPECT_TRUE(r) << c.value << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), std::string("base `") + c.value + "` cannot name a git branch: it " + c.reason + ".");
    }
  }
}

}  // namespace
