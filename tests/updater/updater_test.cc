/*
 * Covers the updater's decisions that need no update server: how versions are ordered, which
 * addresses are refused, which file is replaced, and how a package is put in place. The minisign
 * test feeds the key and signature parsers hand-built base64 of filler bytes, so it checks layout
 * and error messages, not a real signature. Failures are compared by their text, so rewording a
 * message in the updater means changing it here too. The install test uses real files in a
 * temporary folder.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base64.h"
#include "support/temp.h"
#include "updater/minisign.h"

namespace {

namespace fs = std::filesystem;

TEST(Updater, ComparesSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Numbers compare as numbers, so 0.31.10 beats 0.31.9 and rc.2 comes before rc.10. A pre-release
  // ranks below its release, a numeric identifier below a word, and build metadata is ignored.
  // Text that is no full semantic version, such as "0.32" or "01.0.0" with its leading zero, ranks
  // below a valid one, and two such texts are equal.
  for (const Case& c : std::initializer_list<Case>{
           {"0.32.0", "0.31.0", 1},
           {"0.31.0", "0.31.0", 0},
           {"0.31.10", "0.31.9", 1},
           {"1.0.0", "0.99.99", 1},
           {"0.32.0-rc.1", "0.32.0", -1},
           {"0.32.0-rc.2", "0.32.0-rc.10", -1},
           {"0.32.0-alpha", "0.32.0-1", 1},
           {"0.32.0-rc", "0.32.0-rc.1", -1},
           {"0.32.0+build.5", "0.32.0", 0},
           {"0.32", "0.31.0", -1},
           {"01.0.0", "0.1.0", -1},
           {"junk", "junk", 0},
       }) {
    EXPECT_EQ(updater::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// The default build's host never resolves: the check answers at once, without a lookup.
TEST(Updater, HostsUnderInvalidAreNeverLookedUp) {
  // The three addresses cover an ordinary host, upper case with a trailing dot, and a host
  // followed by a port.
  for (const char* url :
       {"https://updates.morvex.invalid/updates/latest.json", "https://INVALID./x", "https://a.b.invalid:8443/x"}) {
    updater::Config c;
    c.endpoints = {url};
    c.current_version = "0.31.0";
    auto start = std::chrono::steady_clock::now();
    auto got = updater::check(c);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), "no update service is set for this build");
    // The time limit would expose a lookup that waits on the network even if the final message
    // were the same.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // No endpoints at all gives the same answer as a host under .invalid.
  updater::Config none;
  EXPECT_EQ(updater::check(none).error(), "no update service is set for this build");
  // Plain http is refused unless a test asked for loopback, and then only to 127.0.0.1.
  updater::Config http;
  http.endpoints = {"http://example.org/updates/latest.json"};
  EXPECT_EQ(updater::check(http).error(), "update addresses must use https: http://example.org/updates/latest.json");
  // The flag alone does not open up http: example.org is not loopback, so the message stays the
  // same.
  http.loopback_http = true;
  EXPECT_EQ(updater::check(http).error(), "update addresses must use https: http://example.org/updates/latest.json");
}

TEST(Updater, SettingsAndTarget) {
  auto c =
      updater::from_settings({{"endpoints", {"https://u.example/updates/latest.json"}}, {"pubkey", "a2V5"}}, "0.31.0");
  EXPECT_EQ(c.endpoints, std::vector<std::string>{"https://u.example/updates/latest.json"});
  EXPECT_EQ(c.pubkey, "a2V5");
  EXPECT_EQ(c.current_version, "0.31.0");
  EXPECT_FALSE(c.loopback_http);
  // Not an AppImage: this copy cannot replace itself.
  auto t = updater::target(c);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "this copy of Morvex cannot replace itself: only an AppImage updates in place");
  // A target set in the config is returned as given, and the AppImage condition no longer applies.
  c.target = "/some/file";
  EXPECT_EQ(*updater::target(c), "/some/file");
}

TEST(Updater, InstallRenamesOverTheTargetKeepingItsMode) {
  testkit::TempDir dir("upd");
  fs::path target = dir.path() / "Morvex.AppImage";
  testkit::write_file(target, "old");
  // 0750 is set explicitly on the old file so that the result can't match merely through the
  // default mode of a newly written file.
  chmod(target.c_str(), 0750);
  testkit::write_file(dir.path() / "new", "new package");
  ASSERT_TRUE(updater::install(dir.path() / "new", target));
  EXPECT_EQ(testkit::read_file(target), "new package");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask 07777 strips the file type bits from st_mode and keeps the permission and special
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  std::vector<std::string> names;
  // The listing proves two things: the source package "new" is still there after the install, and
  // no temporary file remains. Directory order is unspecified, hence the sort.
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Morvex.AppImage", "new"}));
  // A target folder that cannot be written: an error, nothing left behind.
  auto bad = updater::install(dir.path() / "new", dir.path() / "missing" / "x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("could not put the update in place: ")) << bad.error();
}

TEST(Minisign, RefusesWhatIsNoKeyOrSignature) {
  using namespace updater::minisign;
  // The decoded key is 42 bytes: the tag "Ed", an 8-byte key id and 32 bytes of key. That is why
  // key_id[0] is 'k' below.
  std::string key_line = base64::encode("Ed" + std::string(8, 'k') + std::string(32, 'p'));
  auto key = parse_key("untrusted comment: minisign public key\n" + key_line + "\n");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id[0], 'k');
  // The bare base64 line is accepted too, without the comment line above it.
  EXPECT_TRUE(parse_key(key_line));
  // The last case decodes to the right 42 bytes, so only its tag "Xx" can get it refused.
  for (const std::string& bad : {std::string(""), std::string("untrusted comment: x\nnot base64\n"),
                                 base64::encode("Xx" + std::string(40, 'a'))})
    EXPECT_EQ(parse_key(bad).error(), kBadKey);
  // A signature is 74 bytes: a tag, the 8-byte key id and 64 bytes of signature. The tag "ED" in
  // capitals is what sets prehashed.
  std::string sig = base64::encode("ED" + std::string(8, 'k') + std::string(64, 's'));
  std::string global = base64::encode(std::string(64, 'g'));
  auto parsed = parse_signature("untrusted comment: s\n" + sig + "\ntrusted comment: version:0.32.0\n" + global + "\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "version:0.32.0");
  // In turn: the trusted comment and global signature are absent, the third line lacks its
  // "trusted comment: " prefix, and the signature line decodes to 64 bytes instead of 74.
  for (const std::string& bad :
       {std::string("untrusted comment: s\n" + sig + "\n"),
        std::string("untrusted comment: s\n" + sig + "\ncomment: x\n" + global + "\n"),
        std::string("untrusted comment: s\n" + global + "\ntrusted comment: x\n" + global + "\n")})
    EXPECT_EQ(parse_signature(bad).error(), kBadSignatureFile);
  // Another key id: refused before any byte is read.
  auto other = *key;
  other.key_id[0] = 'z';
  // The path names no file, so reading it first would give a different error from kWrongKey.
  EXPECT_EQ(verify(other, *parsed, "/nonexistent").error(), kWrongKey);
}

}  // namespace
