// The shell's fixed configuration, the asset scheme, the navigation policy and the bridge's sender
// check: everything that decides what a page may load or call, without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "assets.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/outbox.h"
#include "shell/scheme.h"
#include "shell/window.h"
#include "support/temp.h"
#include "utf8.h"

namespace shell {
namespace {

using json = nlohmann::ordered_json;

// Frames only from the legal pages; workers only from the app's own scripts; images, media and fonts only from the app
// itself (and what it makes), so a remote image in agent text is never fetched; connections only to the app and the
// build's relay, and the relays the person lists (added as each page is served).
// The relay is a build setting: one host, after the app's own scheme.
std::string csp() {
  // The connect-src value is taken from the configuration, as it depends on the build, and is
  // merely checked for its shape; the other directives are written out so that a change to them
  // fails the tests. It comes last, so a test can append a relay to the whole text.
  std::string connect;
  for (const auto& [directive, sources] : context::get().security.csp)
    if (directive == "connect-src") connect = sources;
  // The scheme and its space are 8 characters, so a search from index 8 finds a space just when a
  // second host follows.
  EXPECT_EQ(connect.rfind("morvex: ", 0), 0u) << connect;
  EXPECT_EQ(connect.find(' ', 8), std::string::npos) << connect;
  return "frame-src morvex://app/legal/; worker-src morvex://app/assets/; img-src morvex: data: blob:; media-src "
         "morvex: data: blob:; font-src morvex: data:; "
         "connect-src " +
         connect;
}

// Pins the values the window and the package are built from, so a changed setting has to be
// changed here too.
TEST(ShellContext, HoldsTheConfiguredWindowPackageAndPolicy) {
  context::Context c = context::inner();
  EXPECT_EQ(c.package.product_name, "morvex");
  EXPECT_EQ(c.package.version, "0.31.0");
  EXPECT_EQ((std::tuple{c.package.major, c.package.minor, c.package.patch}), (std::tuple{0, 31, 0}));
  EXPECT_EQ(c.package.description, "Local kanban board that runs Claude Code sessions");
  ASSERT_EQ(c.windows.size(), 1u);
  const context::WindowConfig* main = context::window(c, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "morvex");
  EXPECT_EQ((std::tuple{main->width, main->height, main->min_width, main->min_height}),
            (std::tuple{1280, 820, 720, 480}));
  EXPECT_FALSE(main->drag_drop);
  EXPECT_FALSE(main->zoom_hotkeys);
  // A name without a configured window gives null, not a default window.
  EXPECT_EQ(context::window(c, "panel"), nullptr);
  // Without a list of relays the header is the built-in policy alone.
  EXPECT_EQ(context::csp_header(c.security), csp());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_FALSE(c.security.global_api);
}

TEST(ShellContext, ListedSealedRelaysJoinConnectSrcAndNothingElseDoes) {
  using nlohmann::json;
  // One table with the page's relay filter: a relay the page uses is one the policy lets it reach.
  const json table =
      json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/relays.json"));
  // A lower bound, so that an emptied table cannot pass by having nothing to check.
  ASSERT_GE(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    // A null source marks a relay that must add nothing to the policy.
    const json& source = c.at("source");
    const std::vector<std::string> want =
        source.is_null() ? std::vector<std::string>{} : std::vector{source.get<std::string>()};
    EXPECT_EQ(context::relay_origins(json{{"relays", {c.at("relay")}}}), want) << c.at("relay");
  }
  // In the first case the https address becomes wss and keeps its port but loses its path. The
  // third entry has the same origin as the first and is dropped, and 7 and null are skipped.
  // Settings of the wrong shape, such as a text in place of the list, give no origins and no
  // error.
  const std::vector<std::pair<json, std::vector<std::string>>> cases = {
      // One source per origin, in list order; what is not a text is skipped.
      {json::parse(
           R"({"relays": ["wss://relay.example.org", "https://r2.example.org:8443/room/", "wss://relay.example.org/x", 7, null, "ws://localhost:9"]})"),
       {"wss://relay.example.org", "wss://r2.example.org:8443", "ws://localhost:9"}},
      {json::parse(R"({"relays": "wss://one.example.org"})"), {}},
      {json::parse(R"([1, 2])"), {}},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(context::relay_origins(settings), want) << settings.dump();
  context::Context c = context::inner();
  // The relay is added behind the built-in sources of connect-src and changes no other directive.
  const std::string header = context::csp_header(c.security, {"wss://relay.example.org"});
  EXPECT_EQ(header, csp() + " wss://relay.example.org");
}

// Pixels are stored row by row in four bytes with alpha last. The middle, (16, 16), is pixel 528
// and its alpha byte 2115; the last corner, (31, 31), has byte 4095, the end of the 4096.
TEST(ShellContext, DefaultIconIsTheLogoAt32Pixels) {
  // Rounded corners are transparent, the middle of the mark is opaque.
  auto alpha = [](int x, int y) { return context::kDefaultIcon[(y * context::kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(sizeof context::kDefaultIcon, 4096u);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // The middle of the top edge is opaque, so the transparency belongs to the corners and not to a
  // margin.
  EXPECT_EQ(alpha(16, 0), 255);
}

TEST(ShellContext, PluginSettingsAreThoseOfFileAccessAndUpdater) {
  context::Context c = context::inner();
  EXPECT_EQ(context::plugin_settings(c, "fs"), json({{"requireLiteralLeadingDot", false}}));
  // Just the two ends of the address and the length of the key are pinned, not their full texts.
  const json& updater = context::plugin_settings(c, "updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  // A plugin without settings gives a null value and not an error.
  EXPECT_TRUE(context::plugin_settings(c, "opener").is_null());
}

// The path / stands for the index page, and a query or fragment is ignored. An address without any
// path, another host and a path with two dots are refused as missing; the dots are not resolved to
// the index page.
TEST(AssetScheme, ServesEmbeddedFilesUnderThePolicy) {
  struct Case {
    const char* uri;
    int status;
    const char* type;
  };
  for (const Case& c : {
           Case{"morvex://app/index.html", 200, "text/html"},
           Case{"morvex://app/", 200, "text/html"},
           Case{"morvex://app/index.html?x=1#top", 200, "text/html"},
           Case{"morvex://app/morvex-logo.svg", 200, "image/svg+xml"},
           Case{"morvex://app/nope.html", 404, "text/plain"},
           Case{"morvex://app/../index.html", 404, "text/plain"},
           Case{"morvex://other/index.html", 404, "text/plain"},
           Case{"morvex://app", 404, "text/plain"},
       }) {
    AssetResponse r = serve_asset(c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    // The rows that are not found stop here; the policy is checked on what is really served.
    if (c.status != 200) continue;
    // One header exactly, so anything added to the answers has to be added here as well.
    ASSERT_EQ(r.headers.size(), 1u) << c.uri;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Security-Policy", csp()}));
  }
  EXPECT_NE(serve_asset("morvex://app/").body.find("<div id=\"root\">"), std::string::npos);
}

// Walks the embedded files instead of naming scripts, whose names may change with a build. The
// count at the end keeps the test from passing when no script is found.
TEST(AssetScheme, ServesTheModuleScriptsAsJavaScript) {
  // A module script or a dynamic import of another type is refused by WebKit.
  int scripts = 0;
  for (const assets::Entry& e : assets::all()) {
    std::string path = e.path;
    if (!path.ends_with(".js")) continue;
    scripts++;
    // Entry paths begin with a slash, so the origin is joined to them without one.
    AssetResponse r = serve_asset(std::string(kAppOrigin) + path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/javascript") << path;
  }
  EXPECT_GT(scripts, 3);
}

TEST(AssetScheme, TestBuildsAnswerTheNamedFilesAsMissing) {
  // The value is a list of paths parted by commas, and may name a file that does not exist.
  setenv("MORVEX_TEST_MISSING", "/morvex-logo.svg,/nope.js", 1);
  AssetResponse logo = serve_asset("morvex://app/morvex-logo.svg");
  AssetResponse page = serve_asset("morvex://app/index.html");
  // Unset before the checks, so that later requests are served normally.
  unsetenv("MORVEX_TEST_MISSING");
#ifdef MORVEX_TEST_HOOKS
  // Builds without the test hooks ignore the variable, so the same request succeeds there.
  EXPECT_EQ(logo.status, 404);
#else
  EXPECT_EQ(logo.status, 200);
#endif
  EXPECT_EQ(page.status, 200);
  // The file is back at once, which shows that the variable is read for each request and its
  // answer not remembered.
  EXPECT_EQ(serve_asset("morvex://app/morvex-logo.svg").status, 200);
}

// Decoded files are kept for the whole process, so the test first records which were not kept yet.
// It then prepares the page, checks the files the page names, and last checks that the others are
// still not kept after being served.
TEST(AssetScheme, ThePagesFilesAreDecodedBeforeTheyAreAskedForAndOnceOnly) {
  // What another page or an earlier test of this process kept stays as it was.
  std::vector<const assets::Entry*> before;
  for (const assets::Entry& e : assets::all())
    if (!assets::kept(e)) before.push_back(&e);
  prepare_page("index.html");
  // The index page is itself kept by prepare_page; its text is then searched for the files it
  // names.
  const std::string index = *assets::kept(*assets::find("/index.html"));
  std::vector<std::string> named;
  // Collects the attribute values that start with a slash. In src="/a.js" the match is at 3, the
  // path starts at 5 and the next quote is at 10, so the length is 10 - 3 - 2 = 5. The search goes
  // on from that closing quote.
  for (std::size_t at = 0; (at = index.find("=\"/", at)) != std::string::npos; at = index.find('"', at + 2))
    named.push_back(index.substr(at + 2, index.find('"', at + 2) - at - 2));
  ASSERT_GT(named.size(), 3u) << index;
  for (const std::string& path : named) {
    const assets::Entry* entry = assets::find(path);
    ASSERT_NE(entry, nullptr) << path;
    auto held = assets::kept(*entry);
    ASSERT_NE(held, nullptr) << path;
    // Compares the pointers and not the texts: keeping a file that is already held must hand back
    // the same copy and not decode it again.
    EXPECT_EQ(assets::keep(*entry), held) << path;
    // inflate gives a fresh decoding to hold the kept copy against.
    EXPECT_EQ(*held, *assets::inflate(*entry)) << path;
    EXPECT_EQ(serve_asset(std::string(kAppOrigin) + path).body, *held) << path;
  }
  // What the page loads later (the lazily loaded views, the fonts) comes once: decoded for its request, not kept.
  int later = 0;
  for (const assets::Entry* e : before) {
    // Leaves out the files the page names and the page itself, which prepare_page has kept.
    if (std::find(named.begin(), named.end(), e->path) != named.end() || std::string(e->path) == "/index.html")
      continue;
    later++;
    EXPECT_EQ(serve_asset(std::string(kAppOrigin) + e->path).body, *assets::inflate(*e)) << e->path;
    // Checked after the request, because serving the file is what could have kept it.
    EXPECT_EQ(assets::kept(*e), nullptr) << e->path;
  }
  EXPECT_GT(later, 3);
}

// Each step changes the settings file in one way and asks for the page again. A change of size or
// time must be noticed, while an unchanged size and time must not cause another read.
TEST(AssetScheme, ThePolicyFollowsEachChangeOfTheListedRelaysAndReadsAnUnchangedFileOnce) {
  testkit::TempDir dir;
  // Copied into a string, since the pointer from getenv may not stay valid once setenv changes the
  // variable.
  const std::string home = std::getenv("MORVEX_HOME");
  setenv("MORVEX_HOME", dir.path().c_str(), 1);
  const std::filesystem::path file = std::filesystem::canonical(dir.path()) / "active.json";
  auto connect = [] { return serve_asset("morvex://app/index.html").headers.at(0).second; };
  // As the page writes settings: a new file renamed over the old one.
  auto replace = [&](const std::string& relay) {
    testkit::write_file(dir.path() / "active.json.tmp", R"({"relays": [")" + relay + R"("]})");
    std::filesystem::rename(dir.path() / "active.json.tmp", file);
  };

  // No settings file yet, which gives the built-in policy.
  EXPECT_EQ(connect(), csp());
  replace("wss://one.example.org");
  EXPECT_EQ(connect(), csp() + " wss://one.example.org");
  replace("wss://two.example.org");
  EXPECT_EQ(connect(), csp() + " wss://two.example.org");

  // The same file, size and time to the scheme: not read again for each request.
  const auto written = std::filesystem::last_write_time(file);
  {
    // Written in place and not renamed, so it stays the same file, and "six" is as long as "two",
    // so the size stays too. The block closes the stream before the time is set back; a later
    // flush would change the time again.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << R"({"relays": ["wss://six.example.org"]})";
  }
  std::filesystem::last_write_time(file, written);
  // The old relay is still in the header although the content differs, which proves that the file
  // was not read.
  EXPECT_EQ(connect(), csp() + " wss://two.example.org");
  // Moving nothing but the time is enough to have the new content read.
  std::filesystem::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(connect(), csp() + " wss://six.example.org");

  std::filesystem::remove(file);
  // Removing the file takes its relays out of the policy again, so nothing remembered outlives it.
  EXPECT_EQ(connect(), csp());
  testkit::write_file(file, "not json");
  // A file that does not parse adds no relay, and the page is still served.
  EXPECT_EQ(connect(), csp());
  // The other tests of this process use the earlier folder, so it is put back.
  setenv("MORVEX_HOME", home.c_str(), 1);
}

// The main frame is held to the stricter rule: it may show the app's own pages, while inner frames
// may also show inline, blank and blob documents. A blob counts by the origin after its prefix, so
// one made by another site or another host of the scheme is refused in both.
TEST(NavigationPolicy, KeepsFramesOnTheInterfaceAndInlineDocuments) {
  struct Case {
    const char* uri;
    bool any_frame;
    bool main_frame;
  };
  for (const Case& c : {
           Case{"morvex://app/index.html", true, true},
           Case{"morvex://app/legal/terms.html", true, true},
           Case{"about:srcdoc", true, false},
           Case{"about:blank", true, false},
           Case{"blob:morvex://app/0f1e2d3c-aaaa-bbbb-cccc-000000000000", true, false},
           Case{"blob:https://example.com/0f1e2d3c", false, false},
           Case{"blob:morvex://other/0f1e2d3c", false, false},
           Case{"http://127.0.0.1:1420/", false, false},
           Case{"https://example.com/", false, false},
           Case{"file:///etc/passwd", false, false},
           Case{"data:text/html,<p>x</p>", false, false},
           Case{"morvex://other/index.html", false, false},
           Case{"", false, false},
       }) {
    EXPECT_EQ(navigation_allowed(c.uri), c.any_frame) << c.uri;
    EXPECT_EQ(main_frame_allowed(c.uri), c.main_frame) << c.uri;
  }
}

// What the bridge's script posts, owning its texts; `read` views it as the bridge reads it.
struct Posted {
  std::optional<std::string> call, href;
  std::optional<bool> top;
  std::optional<std::string> body = std::nullopt;
  // The message views the texts held here, so the Posted must outlive it. In the calls below the
  // temporary lives until the end of the full expression, which covers accept. Fields that are not
  // set stay unset, so a missing one differs from an empty one.
  bridge::Message read() const {
    bridge::Message m;
    if (call) m.call = *call;
    if (href) m.href = *href;
    m.top = top;
    if (body) m.body = *body;
    return m;
  }
};

// A JSON string is posted as it stands and anything else is dumped. That is how the tests send a
// call that is not JSON, such as {nope, without quotes around it.
Posted message(json call, std::string href = "morvex://app/index.html", std::optional<bool> top = true) {
  return {call.is_string() ? call.get<std::string>() : call.dump(), href, top};
}

TEST(BridgeSenderCheck, AcceptsOnlyCallsFromTheTopFrameOfOurPage) {
  const std::string page = "morvex://app/index.html";
  const json good = {{"id", "a-1"}, {"cmd", "machine_os"}, {"args", {{"x", 1}}}};
  // The first argument is the page the view shows, and the href in the message is the frame that
  // posted it; both have to be the app's.
  auto call = bridge::accept(page, message(good).read());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "a-1");
  EXPECT_EQ(call->cmd, "machine_os");
  EXPECT_EQ(call->args, json({{"x", 1}}));

  // Arguments left out or null are an empty object.
  auto bare = bridge::accept(page, message({{"id", "a-2"}, {"cmd", "dock_hide"}, {"args", nullptr}}).read());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());

  struct Case {
    const char* what;
    std::string view;
    Posted message;
  };
  // Each row breaks a condition of an accepted call, and the answer is no call at all. A call
  // without a usable id belongs here, since there is nothing to address a reply to.
  for (const Case& c : {
           Case{"view shows another page", "http://127.0.0.1/", message(good)},
           Case{"view has no page", "", message(good)},
           Case{"frame of another origin", page, message(good, "http://evil.example/")},
           Case{"inline frame", page, message(good, "about:srcdoc")},
           Case{"not the top frame", page, message(good, page, false)},
           Case{"top not a boolean", page, message(good, page, std::nullopt)},
           Case{"call not JSON", page, message(json("{nope"))},
           Case{"call not an object", page, message(json("[1]"))},
           Case{"id missing", page, message({{"cmd", "x"}})},
           Case{"id a number", page, message({{"id", 1}, {"cmd", "x"}})},
           Case{"call missing", page, Posted{std::nullopt, page, true}},
           Case{"href missing", page, Posted{good.dump(), std::nullopt, true}},
       }) {
    EXPECT_FALSE(bridge::accept(c.view, c.message.read())) << c.what;
  }
}

// A malformed call of our own page is refused with the decoder's sentence, so its promise settles.
TEST(BridgeSenderCheck, RefusesMalformedCallsThatCanBeAnswered) {
  struct Case {
    json call;
    std::string error;
  } cases[] = {
      {{{"id", "1"}}, "invalid command name: invalid type: null, expected a string"},
      {{{"id", "1"}, {"cmd", 5}}, "invalid command name: invalid type: integer `5`, expected a string"},
      {{{"id", "1"}, {"cmd", "x"}, {"args", json::array({1})}},
       "invalid args for command `x`: invalid type: sequence, expected a map"},
      {{{"id", "1"}, {"cmd", "x"}, {"args", "a"}},
       "invalid args for command `x`: invalid type: string \"a\", expected a map"},
  };
  for (const auto& c : cases) {
    auto call = bridge::accept("morvex://app/index.html", message(c.call).read());
    ASSERT_TRUE(call) << c.call.dump();
    EXPECT_EQ(call->id, "1");
    EXPECT_EQ(call->error, c.error);
  }
}

// A call's raw body becomes the argument it names, byte for byte; one that cannot is refused with an answer.
TEST(BridgeSenderCheck, PutsARawBodyIntoTheArgumentItNames) {
  const std::string page = "morvex://app/index.html";
  // The "body" key names the argument that receives the raw text, here "data", next to the "path"
  // passed in the usual way.
  const json write = {
      {"id", "w-1"}, {"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", "/x"}}}, {"body", "data"}};
  // The length is given because the literal would otherwise end at the NUL. The large text is all
  // quotes, which would each need an escape inside JSON.
  const std::string nul("a\0b", 3), big(2'000'000, '"');
  // The bytes ED A0 80 encode half of a surrogate pair, which UTF-8 does not allow, so they are
  // refused like any other bad byte. A body without a name to put it under is refused too.
  struct Case {
    const char* what;
    json call;
    std::string body;
    std::string error;  // "" when the body is taken
  } cases[] = {
      {"text", write, "{\n  \"a\": \"\u00e9\u2028\"\n}\n", ""},
      {"empty", write, "", ""},
      {"NUL", write, nul, ""},
      {"large", write, big, ""},
      {"replaces the argument",
       {{"id", "w-1"}, {"cmd", "x"}, {"args", {{"data", "old"}}}, {"body", "data"}},
       "new",
       ""},
      {"no arguments", {{"id", "w-1"}, {"cmd", "x"}, {"body", "data"}}, "t", ""},
      {"not UTF-8", write, "bad \xff byte", bridge::kBodyNotText},
      {"a lone surrogate's bytes", write, "\xed\xa0\x80", bridge::kBodyNotText},
      {"no name", {{"id", "w-1"}, {"cmd", "x"}, {"args", json::object()}}, "t", bridge::kNoBodyName},
      {"name not a text", {{"id", "w-1"}, {"cmd", "x"}, {"body", 1}}, "t", bridge::kNoBodyName},
  };
  for (const auto& c : cases) {
    auto call = bridge::accept(page, Posted{c.call.dump(), page, true, c.body}.read());
    // Even a refused body yields a call, with its id, so that the reply can reach the page.
    ASSERT_TRUE(call) << c.what;
    EXPECT_EQ(call->id, "w-1") << c.what;
    EXPECT_EQ(call->error, c.error) << c.what;
    if (c.error.empty()) {
      // Read from the arguments as an ordinary string, which replaces an older value of that name.
      EXPECT_EQ(call->args["data"].get<std::string>(), c.body) << c.what;
    }
  }
  // The sender is checked first, body or not.
  EXPECT_FALSE(bridge::accept(page, Posted{write.dump(), "about:srcdoc", true, "t"}.read()));
}

// A GVariant string must be valid UTF-8 and cannot contain a NUL, so both are checked on the raw
// text before it is parsed back.
TEST(Outbox, DeliveryTextIsOneJsonTextAGVariantStringCanHoldEvenWithBrokenUtf8) {
  std::vector<json> batch = {
      {{"channel", 7}, {"message", "a\"b</script>\u2028"}},
      {{"reply", "x-1"}, {"ok", std::string("bad \xff byte")}},
      {{"event", "e"}, {"payload", std::string("nul\0inside", 10)}},
  };
  std::string text = Outbox::delivery_text(batch);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_TRUE(utf8::valid(text));
  json back = json::parse(text);
  EXPECT_EQ(back[0]["message"], "a\"b</script>\u2028");
  // The bad byte has become the replacement character, so this text is altered for good.
  EXPECT_EQ(back[1]["ok"], "bad \xEF\xBF\xBD byte");
  // The NUL survives the round trip, as JSON can write it as an escape. The length of 10 counts it
  // between the two words.
  EXPECT_EQ(back[2]["payload"], std::string("nul\0inside", 10));
}

}  // namespace
}  // namespace shell
