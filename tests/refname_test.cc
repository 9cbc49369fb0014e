/*
 * Runs refname::check over a table of names, each paired with the reason it must be refused, or
 * with null when it is a valid branch name.
 */
#include "refname.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/temp.h"

namespace {

// The cases are shared with the web side's branch check.
TEST(Refname, GitsBranchRules) {
  auto table = nlohmann::json::parse(
      testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/refnames.json"));
  // An emptied table would let the loop pass with nothing checked.
  ASSERT_GT(table["cases"].size(), 20u);
  for (const auto& c : table["cases"]) {
    const std::string value = c["value"];
    auto r = refname::check("base", value);
    if (c["reason"].is_null()) {
      EXPECT_TRUE(r) << value << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << value;
      EXPECT_EQ(r.error(), "base `" + value + "` cannot name a git branch: it " + c["reason"].get<std::string>() + ".");
    }
  }
}

}  // namespace
