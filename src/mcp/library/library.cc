/*
 * Shows the Library, the folders that documents, sketches, pages and files are sorted into, and
 * proposes changes to it. library.json holds only folders and places; the items themselves come
 * from each kind's own list, and get_library joins the two by "kind:name". Its rev covers the raw
 * text of library.json, and edit_library requires that rev back before it checks the folders and
 * moves and files them as one proposal. ctx.library_edited allows one such proposal a turn.
 */
#include "mcp/library/library.h"

#include <array>
#include <cerrno>

#include "files.h"
#include "json_text.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/handshake.h"
#include "mcp/inside.h"
#include "mcp/library/library_files.h"
#include "mcp/library/library_schema.h"
#include "mcp/library/pages.h"
#include "mcp/sketches/sketches.h"
#include "mcp/text.h"

namespace mcp::library {

namespace {

// The kinds in the order every walk takes them, with the key their list answers under.
struct Kind {
  // Also the prefix of the item's key in library.json, as in "page:intro", and the word a move
  // uses for its kind.
  std::string_view name;
  std::string_view list_key;
  Result<Json> (*list)(Ctx&, const Json&);
  std::optional<std::string> (*known)(const Ctx&, std::string_view);
};
// The order here is the order of the items in get_library's answer. A new kind needs a row here
// and its name in kBadKind.
const std::array<Kind, 4> kinds = {{
    {"document", "documents", documents::list_documents, documents::known},
    {"sketch", "sketches", sketches::list_sketches, sketches::known},
    {"page", "pages", pages::list_pages, pages::known},
    {"file", "files", library_files::list_files, library_files::known},
}};

constexpr const char* kNothing = "Name a folder to make or an item to move. This changes nothing.";
constexpr const char* kTwice =
    "You already edited the Library this turn. The app has not written it yet, so this cannot read what you proposed. "
    "Send every folder and move in one call.";
constexpr const char* kStaleTail =
    ". Somebody has changed its folders since. Read it again with get_library and build on what is there now.";
constexpr const char* kBadFolder =
    "` cannot name a folder. A folder is names joined by /, none of them blank and none with a space at either end.";
constexpr const char* kBadKind = "` is not a kind of item. The kinds are document, sketch, page and file.";
constexpr const char* kNoFolderTail = ". Put it in folders to make it, or use \"\" for the top.";

const Kind* kind_named(std::string_view name) {
  for (const auto& k : kinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool has_kind_prefix(std::string_view key) {
  for (const auto& k : kinds) {
    // The size test keeps the index in range, and the colon test keeps a longer word out:
    // "pages:x" does not pass as "page".
    if (key.size() > k.name.size() && key.starts_with(k.name) && key[k.name.size()] == ':') return true;
  }
  return false;
}

void add_with_ancestors(std::set<std::string>& folders, std::string_view path) {
  for (auto& p : with_ancestors(path)) folders.insert(std::move(p));
}

}  // namespace

Result<std::string> raw(const Ctx& ctx) {
  auto text = inside::read(ctx.project, ctx.project / "library.json");
  if (!text) return Err(text.error());
  // A missing library.json reads as empty text. layout_of makes an empty layout of that, and it
  // still gets a rev, so the first edit goes through the same check as later ones.
  return *text ? std::move(**text) : std::string();
}

bool is_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Slashes at either end or side by side leave an empty segment, so "/a", "a/" and "a//b" are
    // refused. Blanks inside a name are fine: "a/b c" passes and "a/ b" does not.
    if (segment.empty() || trim(segment).size() != segment.size()) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Gives every folder on the way down, outermost first: "a/b/c" yields "a", "a/b" and "a/b/c".
std::vector<std::string> with_ancestors(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    out.emplace_back(path.substr(0, slash));
  out.emplace_back(path);
  return out;
}

// Reads what it can and never fails: text that is not a JSON object gives an empty layout, and
// single entries of the wrong type or with a bad path are skipped.
Layout layout_of(std::string_view text) {
  Layout layout;
  // Through the guarded reader: a file nested thousands deep costs the reader, not the server.
  Json file = json_text::parse_or_discarded(text);
  if (file.is_discarded() || !file.is_object()) return layout;
  if (auto places = file.find("places"); places != file.end() && places->is_object()) {
    for (auto it = places->begin(); it != places->end(); ++it) {
      if (!has_kind_prefix(it.key()) || !it->is_string()) continue;
      std::string folder = it->get<std::string>();
      if (!is_path(folder)) continue;
      // A folder named only by a place is added to the folders as well, so every place points at a
      // folder in the list. This has to happen before the string is moved away on the next line.
      add_with_ancestors(layout.folders, folder);
      layout.places[it.key()] = std::move(folder);
    }
  }
  if (auto folders = file.find("folders"); folders != file.end() && folders->is_array()) {
    for (const auto& f : *folders) {
      if (f.is_string() && is_path(f.get_ref<const std::string&>()))
        add_with_ancestors(layout.folders, f.get<std::string>());
    }
  }
  return layout;
}

Result<Json> get_library(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  auto text = raw(ctx);
  if (!text) return Err(text.error());
  Layout layout = layout_of(*text);
  Json items = Json::array();
  for (const auto& kind : kinds) {
    auto listed = kind.list(ctx, Json::object());
    // One kind that cannot be listed fails the whole answer, rather than leaving its items out
    // unnoticed.
    if (!listed) return Err(listed.error());
    auto list = listed->find(kind.list_key);
    if (list == listed->end() || !list->is_array()) continue;
    for (const auto& entry : *list) {
      // A field that is absent or not a string reads as empty.
      auto field = [&](const char* key) {
        return entry.is_object() && entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>()
                                                                                  : std::string();
      };
      std::string name = field("name");
      // An item without a place is at the top, shown as an empty folder. The walk starts from the
      // lists, so a place left behind by an item no longer listed does not appear.
      auto place = layout.places.find(std::string(kind.name) + ":" + name);
      items.push_back({{"kind", kind.name},
                       {"name", name},
                       {"title", field("title")},
                       {"folder", place == layout.places.end() ? std::string() : place->second}});
    }
  }
  // Braced lists are evaluated left to right, so the count is taken before items is moved from.
  // Keep it ahead of items.
  return Json{
      {"rev", rev_of(*text)}, {"folders", layout.folders}, {"count", items.size()}, {"items", std::move(items)}};
}

Result<Json> edit_library(Ctx& ctx, const Json& args) {
  auto a = decode<EditArgs>(args);
  if (!a) return Err(a.error());
  if (a->folders.empty() && a->moves.empty()) return Err(kNothing);
  if (ctx.library_edited) return Err(kTwice);
  auto text = raw(ctx);
  if (!text) return Err(text.error());
  std::string rev = rev_of(*text);
  if (rev != a->rev) return Err("The Library is at rev " + rev + ", and this was made on rev " + a->rev + kStaleTail);
  // Holds the folders a move may name: those already there and those made in this call, with their
  // ancestors. Making "a/b" therefore also permits a move to "a".
  std::set<std::string> known = layout_of(*text).folders;
  for (const auto& folder : a->folders) {
    if (!is_path(folder)) return Err("`" + folder + kBadFolder);
    add_with_ancestors(known, folder);
  }
  std::set<std::string> moved;
  Json moves = Json::array();
  for (const auto& move : a->moves) {
    const Kind* kind = kind_named(move.kind);
    if (!kind) return Err("`" + move.kind + kBadKind);
    if (auto missing = kind->known(ctx, move.name)) return Err(*missing);
    // The key includes the kind, so a page and a document of the same name can both be moved in
    // one call.
    if (!moved.insert(move.kind + ":" + move.name).second)
      return Err("The " + move.kind + " " + move.name + " is moved twice. Give it one folder.");
    // An empty folder means the top and needs no entry in the set.
    if (!move.folder.empty() && !known.contains(move.folder))
      return Err("There is no folder called " + move.folder + kNoFolderTail);
    moves.push_back({{"kind", move.kind}, {"name", move.name}, {"folder", move.folder}});
  }
  // These count the entries as passed, so a folder that already exists or is named twice is
  // counted too.
  std::string n = std::to_string(a->folders.size()), m = std::to_string(a->moves.size());
  // Both lists being empty was refused at the start, so the three wordings cover what is left.
  std::string summary = a->folders.empty() ? "Move " + m + " items in the Library."
                        : a->moves.empty() ? "Make " + n + " folders in the Library."
                                           : "Make " + n + " folders and move " + m + " items in the Library.";
  // The folders go out as the caller wrote them, without the ancestors worked out above, together
  // with the rev they were checked against.
  auto result = propose(ctx, tool::edit_library.name,
                        Json{{"rev", a->rev}, {"folders", a->folders}, {"moves", std::move(moves)}}, summary);
  // Filed or refused, the app may be applying it: a second edit this turn could not see it.
  ctx.library_edited = true;
  return result;
}

}  // namespace mcp::library
