/*
 * Pins how stored content is named, read, listed and fingerprinted, and how comment files are
 * searched. The readers separate three outcomes: an error when something is there but cannot be
 * read, an empty value when nothing is there, and the content itself. That is why many checks
 * dereference twice, once for the result and once for the optional inside it.
 */
#include "mcp/content.h"

#include <gtest/gtest.h>

#include "mcp/library/documents.h"
#include "mcp/library/pages.h"
#include "mcp/project_fixture.h"
#include "mcp/sketches/sketches.h"
#include "mcp/library/tiles.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;

// The web's contentRev runs the same table.
TEST(RevOf, SharedCases) {
  Json cases = Json::parse(testkit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/rev_cases.json"));
  // Guards against a fixture cut down so far that the loop proves little.
  ASSERT_GE(cases.size(), 6u);
  for (const auto& c : cases) EXPECT_EQ(mcp::rev_of(c["text"].get<std::string>()), c["rev"]) << c["name"];
}

// A name is bounded by the files it makes: each with its temporary sibling must fit 255 bytes, or the app fails
// to write what the tool accepted. The longest name passes the bound and meets the next check (the empty body).
TEST(ContentNames, BoundedByTheFilesTheyMake) {
  // The four tools share one signature, so a plain function pointer can hold each. The body field
  // names the argument that tool takes its content in, which differs between them.
  struct Case {
    Result<Json> (*tool)(mcp::Ctx&, const Json&);
    std::string kind;
    std::size_t most;
    const char* body;
  };
  // The bounds leave 21 of the 255 bytes for what is added to a document, page or sketch name, and
  // 26 for a tile. Longer file suffixes would have to lower these numbers.
  const Case cases[] = {
      {mcp::documents::set_document, "document", 234, "text"},
      {mcp::pages::set_page, "page", 234, "html"},
      {mcp::sketches::set_sketch, "sketch", 234, "title"},
      {mcp::tiles::set_tile, "tile", 229, "html"},
  };
  for (const auto& c : cases) {
    fixture::Project p;
    auto named = [&](std::size_t n) {
      Json a = {{"name", std::string(n, 'a')}, {c.body, ""}};
      if (c.kind == "sketch") a["nodes"] = Json::array();
      return p.run(c.tool, a);
    };
    auto refusal = [&](std::size_t n) {
      return "A " + c.kind + "'s name takes " + std::to_string(c.most) + " characters at most, and this one has " +
             std::to_string(n) + ": it is what its files are called.";
    };
    // Both sides of the edge are tried: for a tile, 230 characters are refused and 229 get past
    // the name check. The refusal quotes the length given, so its whole text is compared.
    EXPECT_EQ(named(5000), refusal(5000));
    EXPECT_EQ(named(c.most + 1), refusal(c.most + 1));
    EXPECT_EQ(named(c.most).find("characters at most"), std::string::npos) << c.kind;
  }
}

TEST(ReadText, MissingEmptyAndNotUtf8) {
  testkit::TempDir dir;
  EXPECT_FALSE(mcp::read_text(dir.path(), dir.path() / "none.md")->has_value());
  testkit::write_file(dir.path() / "ok.md", "caf\xc3\xa9");
  EXPECT_EQ(**mcp::read_text(dir.path(), dir.path() / "ok.md"), "caf\xc3\xa9");
  // Latin-1: the rev would describe bytes nobody read, so the read fails instead.
  testkit::write_file(dir.path() / "latin1.md", "caf\xe9");
  // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and here the file
  // ends right after it.
  auto bad = mcp::read_text(dir.path(), dir.path() / "latin1.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (dir.path() / "latin1.md").string() + ": stream did not contain valid UTF-8");
}

TEST(NamesIn, FilesEndingInTheExtension) {
  testkit::TempDir dir;
  EXPECT_TRUE(mcp::names_in(dir.path(), dir.path() / "docs", ".md")->empty()) << "a missing folder has none";
  for (const char* f : {"b.md", "a.md", ".md", "notes.txt", "c.md.bak"})
    testkit::write_file(dir.path() / "docs" / f, "x");
  // A folder whose name ends in the extension must not be listed as a document.
  fs::create_directories(dir.path() / "docs" / "old.md");
  // Names come back sorted, although b.md was written first. A file called just ".md" gives the
  // empty name, and c.md.bak does not end in the extension.
  EXPECT_EQ(*mcp::names_in(dir.path(), dir.path() / "docs", ".md"), (std::vector<std::string>{"", "a", "b"}));
  testkit::write_file(dir.path() / "plain", "x");
  // A path that exists but is no folder is an error, unlike the missing folder above, which is
  // simply empty.
  auto not_folder = mcp::names_in(dir.path(), dir.path() / "plain", ".md");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().rfind((dir.path() / "plain").string() + ": ", 0), 0u) << not_folder.error();
}

TEST(ReadComments, AsStoredOrNone) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    const char* comments;
  } cases[] = {
      {"missing file", nullptr, "[]"},
      {"no comments key", R"({"other": 1})", "[]"},
      {"comments not a list", R"({"comments": {"id": "a"}})", "[]"},
      {"not an object", "[1]", "[]"},
      {"as stored", R"({"comments": [{"id": "a1b2c3d4", "extra": true}, 7]})", R"([{"id":"a1b2c3d4","extra":true},7])"},
  };
  for (const auto& c : cases) {
    // Each case gets its own file, so the one with no text finds nothing at its path.
    fs::path file = dir.path() / (std::string(c.name) + ".json");
    if (c.text) testkit::write_file(file, c.text);
    auto got = mcp::read_comments(dir.path(), file);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->dump(), c.comments) << c.name;
  }
  // Valid JSON of the wrong shape reads as no comments, but text that does not parse is an error
  // naming the file.
  testkit::write_file(dir.path() / "broken.json", "{");
  auto broken = mcp::read_comments(dir.path(), dir.path() / "broken.json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind((dir.path() / "broken.json").string() + ": ", 0), 0u);
}

TEST(CommentHolder, TopLevelIdsOnly) {
  testkit::TempDir dir;
  fs::path comments = dir.path() / "comments";
  EXPECT_FALSE(*mcp::comment_holder(dir.path(), comments, "a1")) << "no folder, no holder";
  testkit::write_file(comments / "plan.json", R"({"comments": [{"id": "a1", "replies": [{"id": "r1"}]}]})");
  testkit::write_file(comments / "notes.txt", R"({"comments": [{"id": "n1"}]})");
  // The holder is given as the file's name without its extension.
  EXPECT_EQ(**mcp::comment_holder(dir.path(), comments, "a1"), "plan");
  // r1 exists only as a reply inside a1, and replies are not searched.
  EXPECT_FALSE(*mcp::comment_holder(dir.path(), comments, "r1"));
  EXPECT_FALSE(*mcp::comment_holder(dir.path(), comments, "n1")) << "only .json files hold comments";
  testkit::write_file(comments / "zz.json", "not json");
  // No dereference here: the call itself has to fail. No readable file holds "zz", so answering
  // "no holder" would hide that one file could not be searched.
  EXPECT_FALSE(mcp::comment_holder(dir.path(), comments, "zz"));
}

}  // namespace
