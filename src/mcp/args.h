/*
 * Declares the structs that tool arguments are decoded into, each carrying its own description:
 * `record` holds a name, and the static `fields()` ties JSON keys to member pointers. A member
 * left out of that tuple has no key, so a new argument needs both a member and an entry. Helper
 * and member type go together: `optional` is paired with std::optional members, so absence stays
 * visible, while `required` and `defaulted` are paired with plain ones. Members typed Json fix no
 * shape here. Shared structs must stand above the modules that import them, and changing one
 * changes it for each importer.
 */
#pragma once
/// The argument record of every tool, grouped by the module of the tools that use them. Field
/// order is declaration order: it is the order of the sequence form and of "unknown field"
/// messages. Records of the same name in two modules are separate types; one shape shared by
/// several modules is declared once here and brought into each module with `using`.
/// The project tools' records live beside those tools.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/decode.h"

namespace mcp {

using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

// The empty tuple gives a tool without arguments the same `record` and `fields()` interface as the
// rest.
struct Empty {
  static constexpr std::string_view record = "Empty";
  static auto fields() { return std::tuple<>(); }
};

// Imported by `documents`, `pages`, `tiles` and `sketches`. `library_files` declares its own
// NameArg with a second key, so a change here does not reach it.
struct NameArg {
  std::string name;
  static constexpr std::string_view record = "NameArg";
  static auto fields() { return std::tuple(required("name", &NameArg::name)); }
};

// The member is called `new_text` because `new` is a C++ keyword; the JSON key is still "new". So
// {"old": "a", "new": "b"} puts "a" in `old` and "b" in `new_text`.
struct Edit {
  std::string old;
  std::string new_text;
  static constexpr std::string_view record = "Edit";
  static auto fields() { return std::tuple(required("old", &Edit::old), required("new", &Edit::new_text)); }
};

/// Text edits of a document, page or tile at a revision.
struct EditArgs {
  std::string name;
  // Text, and required here, whereas the SetArgs records of `documents` and `pages` make it
  // optional and `sketches` uses an integer revision.
  std::string rev;
  // A vector keeps the edits in the order the call gave them, which matters when a later edit
  // touches text that an earlier one produced.
  std::vector<Edit> edits;
  static constexpr std::string_view record = "EditArgs";
  static auto fields() {
    return std::tuple(required("name", &EditArgs::name), required("rev", &EditArgs::rev),
                      required("edits", &EditArgs::edits));
  }
};

/// A reply to a comment on a document, page or sketch.
struct ReplyArgs {
  std::string comment;
  std::string body;
  static constexpr std::string_view record = "ReplyArgs";
  static auto fields() {
    return std::tuple(required("comment", &ReplyArgs::comment), required("body", &ReplyArgs::body));
  }
};

namespace tasks {

using mcp::Empty;

// No key is required. A filter that is not given stays nullopt, which is different from one given
// as an empty list, zero or false.
struct ListArgs {
  // Kept as raw Json, so the record does not settle which shapes a column filter may have; code
  // reading it must test the type first.
  std::optional<Json> column;
  std::optional<Strings> repos;
  Text feature;
  Text ticket;
  Text q;
  // Signed, so the type itself admits zero and negative numbers; the record sets neither a range
  // nor a default.
  std::optional<std::int64_t> limit;
  // Has three states: absent, false and true. Collapsing it with value_or merges the absent case
  // into one of the other two.
  std::optional<bool> archived;
  static constexpr std::string_view record = "ListArgs";
  static auto fields() {
    return std::tuple(optional("column", &ListArgs::column), optional("repos", &ListArgs::repos),
                      optional("feature", &ListArgs::feature), optional("ticket", &ListArgs::ticket),
                      optional("q", &ListArgs::q), optional("limit", &ListArgs::limit),
                      optional("archived", &ListArgs::archived));
  }
};

// For calls that may leave the id out; readers have to handle nullopt. RequiredId has the same key
// for calls that may not.
struct IdArg {
  Text id;
  static constexpr std::string_view record = "IdArg";
  static auto fields() { return std::tuple(optional("id", &IdArg::id)); }
};

// A plain string, so there is no absent state to test, though an empty string is still a possible
// value.
struct RequiredId {
  std::string id;
  static constexpr std::string_view record = "RequiredId";
  static auto fields() { return std::tuple(required("id", &RequiredId::id)); }
};

// Also the element type of action::LinksArgs, which is why `tasks` has to come before `action` in
// this header.
struct LinkArg {
  std::string kind;
  std::string name;
  static constexpr std::string_view record = "LinkArg";
  static auto fields() { return std::tuple(required("kind", &LinkArg::kind), required("name", &LinkArg::name)); }
};

// Title and body are the required part; the remaining members stay nullopt when not given, so a
// reader can tell "not mentioned" from "given but empty".
struct CreateArgs {
  std::string title;
  std::string body;
  std::optional<Strings> repos;
  Text ticket;
  Text feature;
  Text base;
  Text target;
  std::optional<Strings> startsAfter;
  std::optional<bool> start;
  // Nullopt means links were not mentioned, while an engaged optional holding an empty vector
  // means the call sent an empty list.
  std::optional<std::vector<LinkArg>> links;
  // The trailing underscore avoids a clash with the static `fields()` below; the JSON key is plain
  // "fields".
  std::optional<Json> fields_;
  Text repoComment;
  static constexpr std::string_view record = "CreateArgs";
  static auto fields() {
    return std::tuple(required("title", &CreateArgs::title), required("body", &CreateArgs::body),
                      optional("repos", &CreateArgs::repos), optional("ticket", &CreateArgs::ticket),
                      optional("feature", &CreateArgs::feature), optional("base", &CreateArgs::base),
                      optional("target", &CreateArgs::target), optional("startsAfter", &CreateArgs::startsAfter),
                      optional("start", &CreateArgs::start), optional("links", &CreateArgs::links),
                      optional("fields", &CreateArgs::fields_), optional("repoComment", &CreateArgs::repoComment));
  }
};

// Close to CreateArgs but not interchangeable with it: nothing is required, `tasks` and `branch`
// are added, `start` and `repoComment` are absent, and `ticket` and `feature` come after `target`.
// The positions in the sequence form therefore differ between the two.
struct UpdateArgs {
  Text id;
  // Independent of `id`: the record admits one, both or neither, so the choice of cards is not
  // settled by the types.
  std::optional<Strings> tasks;
  Text title;
  Text body;
  std::optional<Strings> repos;
  Text branch;
  Text base;
  Text target;
  Text ticket;
  Text feature;
  std::optional<Strings> startsAfter;
  std::optional<std::vector<LinkArg>> links;
  std::optional<Json> fields_;
  static constexpr std::string_view record = "UpdateArgs";
  static auto fields() {
    return std::tuple(optional("id", &UpdateArgs::id), optional("tasks", &UpdateArgs::tasks),
                      optional("title", &UpdateArgs::title), optional("body", &UpdateArgs::body),
                      optional("repos", &UpdateArgs::repos), optional("branch", &UpdateArgs::branch),
                      optional("base", &UpdateArgs::base), optional("target", &UpdateArgs::target),
                      optional("ticket", &UpdateArgs::ticket), optional("feature", &UpdateArgs::feature),
                      optional("startsAfter", &UpdateArgs::startsAfter), optional("links", &UpdateArgs::links),
                      optional("fields", &UpdateArgs::fields_));
  }
};

// One destination serves the whole list: {"tasks": ["a", "b"], "column": "ready"} names two cards
// and a single column.
struct MoveArgs {
  Strings tasks;
  std::string column;
  static constexpr std::string_view record = "MoveArgs";
  static auto fields() {
    return std::tuple(required("tasks", &MoveArgs::tasks), required("column", &MoveArgs::column));
  }
};

struct ReorderArgs {
  std::string id;
  // The initializer only gives the integer a defined value before decoding; the key is still
  // listed as required, so 0 is not a fallback for a missing position.
  std::int64_t position = 0;
  static constexpr std::string_view record = "ReorderArgs";
  static auto fields() {
    return std::tuple(required("id", &ReorderArgs::id), required("position", &ReorderArgs::position));
  }
};

// Each part is optional and raw Json, so a reader must check both that it is there and what type
// it has.
struct CompleteArgs {
  std::optional<Json> summary;
  std::optional<Json> howToTest;
  std::optional<Json> risks;
  static constexpr std::string_view record = "CompleteArgs";
  static auto fields() {
    return std::tuple(optional("summary", &CompleteArgs::summary), optional("howToTest", &CompleteArgs::howToTest),
                      optional("risks", &CompleteArgs::risks));
  }
};

// Hides mcp::ReplyArgs inside `tasks`. Both keys are required, but as Json, so a number or a list
// fits the member as well as a string does. Importing the shared record here as well would be a
// name conflict.
struct ReplyArgs {
  Json comment;
  Json body;
  static constexpr std::string_view record = "ReplyArgs";
  static auto fields() {
    return std::tuple(required("comment", &ReplyArgs::comment), required("body", &ReplyArgs::body));
  }
};

struct ChatName {
  std::string title;
  static constexpr std::string_view record = "ChatName";
  static auto fields() { return std::tuple(required("title", &ChatName::title)); }
};

}  // namespace tasks

namespace action {

using mcp::Empty;

// The id is optional so that one record suits calls that name a card and calls that do not.
struct DiffArgs {
  Text id;
  Text repo;
  std::optional<Json> since;
  static constexpr std::string_view record = "DiffArgs";
  static auto fields() {
    return std::tuple(optional("id", &DiffArgs::id), optional("repo", &DiffArgs::repo),
                      optional("since", &DiffArgs::since));
  }
};

// Besides `id`, every key is required. Since `id` is declared first, it also takes the first place
// in the sequence form, ahead of the required ones.
struct CommentArgs {
  Text id;
  std::string repo;
  std::string file;
  std::string context;
  // Required, yet typed Json, unlike the optional unsigned `line` in `documents` and
  // `repo_comments`; the member can hold a non-number, so test it before converting.
  Json line;
  std::string body;
  static constexpr std::string_view record = "CommentArgs";
  static auto fields() {
    return std::tuple(optional("id", &CommentArgs::id), required("repo", &CommentArgs::repo),
                      required("file", &CommentArgs::file), required("context", &CommentArgs::context),
                      required("line", &CommentArgs::line), required("body", &CommentArgs::body));
  }
};

// Both are plain strings listed as defaulted, so the default is empty text, and afterwards an
// omitted reason looks the same as an empty one.
struct ResolveArgs {
  std::string comment;
  std::string reason;
  static constexpr std::string_view record = "ResolveArgs";
  static auto fields() {
    return std::tuple(defaulted("comment", &ResolveArgs::comment), defaulted("reason", &ResolveArgs::reason));
  }
};

struct WindowArgs {
  std::string command;
  std::string name;
  static constexpr std::string_view record = "WindowArgs";
  static auto fields() {
    return std::tuple(required("command", &WindowArgs::command), required("name", &WindowArgs::name));
  }
};

// Has no id member, so the card cannot be named in the arguments and has to come from the call's
// context.
struct FieldsArgs {
  Text ticket;
  Text feature;
  Text base;
  std::optional<Json> fields_;
  static constexpr std::string_view record = "FieldsArgs";
  static auto fields() {
    return std::tuple(optional("ticket", &FieldsArgs::ticket), optional("feature", &FieldsArgs::feature),
                      optional("base", &FieldsArgs::base), optional("fields", &FieldsArgs::fields_));
  }
};

struct LinksArgs {
  // Required, but an empty list is a value too, distinct from leaving the key out.
  std::vector<tasks::LinkArg> links;
  static constexpr std::string_view record = "LinksArgs";
  static auto fields() { return std::tuple(required("links", &LinksArgs::links)); }
};

struct DecideArgs {
  // Listed as required, so false is just a defined starting value and not the verdict for a call
  // that omits it.
  bool open = false;
  // Defaulted to empty text independently of `open`; the record cannot express that one verdict
  // needs a reason and the other does not.
  std::string because;
  static constexpr std::string_view record = "DecideArgs";
  static auto fields() {
    return std::tuple(required("open", &DecideArgs::open), defaulted("because", &DecideArgs::because));
  }
};

struct FailArgs {
  std::string because;
  static constexpr std::string_view record = "FailArgs";
  static auto fields() { return std::tuple(defaulted("because", &FailArgs::because)); }
};

struct RememberArgs {
  std::string notes;
  static constexpr std::string_view record = "RememberArgs";
  static auto fields() { return std::tuple(required("notes", &RememberArgs::notes)); }
};

}  // namespace action

namespace documents {

using mcp::Edit;
using mcp::EditArgs;
using mcp::Empty;
using mcp::NameArg;
using mcp::ReplyArgs;

struct SetArgs {
  std::string name;
  std::string text;
  // Nullopt means the call stated no revision, which an empty string would not express.
  Text rev;
  static constexpr std::string_view record = "SetArgs";
  static auto fields() {
    return std::tuple(required("name", &SetArgs::name), required("text", &SetArgs::text),
                      optional("rev", &SetArgs::rev));
  }
};

struct CommentArgs {
  std::string document;
  Text context;
  // Unsigned, so a negative line has no representation here; files::Target uses signed numbers
  // instead.
  std::optional<std::uint64_t> line;
  std::string body;
  static constexpr std::string_view record = "CommentArgs";
  static auto fields() {
    return std::tuple(required("document", &CommentArgs::document), optional("context", &CommentArgs::context),
                      optional("line", &CommentArgs::line), required("body", &CommentArgs::body));
  }
};

struct NoteArgs {
  std::string text;
  static constexpr std::string_view record = "NoteArgs";
  static auto fields() { return std::tuple(required("text", &NoteArgs::text)); }
};

}  // namespace documents

namespace pages {

using mcp::Edit;
using mcp::EditArgs;
using mcp::Empty;
using mcp::NameArg;
using mcp::ReplyArgs;

/// New HTML for a page (or, in `tiles`, a tile).
struct SetArgs {
  // `tiles` imports this struct, so a key changed here changes that module's arguments too. The
  // `record` string "SetArgs" also occurs in `documents` and `sketches` and cannot serve as a
  // unique key.
  std::string name;
  std::string html;
  Text rev;
  static constexpr std::string_view record = "SetArgs";
  static auto fields() {
    return std::tuple(required("name", &SetArgs::name), required("html", &SetArgs::html),
                      optional("rev", &SetArgs::rev));
  }
};

struct CommentArgs {
  std::string name;
  std::string body;
  Text id;
  static constexpr std::string_view record = "CommentArgs";
  static auto fields() {
    return std::tuple(required("name", &CommentArgs::name), required("body", &CommentArgs::body),
                      optional("id", &CommentArgs::id));
  }
};

}  // namespace pages

namespace tiles {

using mcp::Edit;
using mcp::EditArgs;
using mcp::Empty;
using mcp::NameArg;
using pages::SetArgs;

}  // namespace tiles

namespace sketches {

using mcp::Empty;
using mcp::NameArg;
using mcp::ReplyArgs;

// The three lists and the positions are defaulted, so leaving one out and sending it empty give
// the same record; `rev` alone keeps absence visible.
struct SetArgs {
  std::string name;
  std::string title;
  std::vector<Json> nodes;
  std::vector<Json> edges;
  std::vector<Json> groups;
  Map positions;
  std::optional<std::int64_t> rev;
  static constexpr std::string_view record = "SetArgs";
  static auto fields() {
    return std::tuple(required("name", &SetArgs::name), required("title", &SetArgs::title),
                      defaulted("nodes", &SetArgs::nodes), defaulted("edges", &SetArgs::edges),
                      defaulted("groups", &SetArgs::groups), defaulted("positions", &SetArgs::positions),
                      optional("rev", &SetArgs::rev));
  }
};

// Separate from the shared mcp::EditArgs: the revision is an integer, and `ops` holds raw Json
// objects or other values instead of old and new text.
struct EditArgs {
  std::string name;
  std::int64_t rev = 0;
  std::vector<Json> ops;
  static constexpr std::string_view record = "EditArgs";
  static auto fields() {
    return std::tuple(required("name", &EditArgs::name), required("rev", &EditArgs::rev),
                      required("ops", &EditArgs::ops));
  }
};

// `node`, `from` and `to` are independent optionals: the record neither ties `from` to `to` nor
// rules out `node` beside them.
struct CommentArgs {
  std::string sketch;
  Text node;
  Text from;
  Text to;
  std::string body;
  static constexpr std::string_view record = "CommentArgs";
  static auto fields() {
    return std::tuple(required("sketch", &CommentArgs::sketch), optional("node", &CommentArgs::node),
                      optional("from", &CommentArgs::from), optional("to", &CommentArgs::to),
                      required("body", &CommentArgs::body));
  }
};

}  // namespace sketches

namespace library {

struct Move {
  std::string kind;
  std::string name;
  std::string folder;
  static constexpr std::string_view record = "Move";
  static auto fields() {
    return std::tuple(required("kind", &Move::kind), required("name", &Move::name), required("folder", &Move::folder));
  }
};

// With both lists defaulted, {"rev": "7"} alone fills a record with no folders and no moves.
struct EditArgs {
  std::string rev;
  Strings folders;
  std::vector<Move> moves;
  static constexpr std::string_view record = "EditArgs";
  static auto fields() {
    return std::tuple(required("rev", &EditArgs::rev), defaulted("folders", &EditArgs::folders),
                      defaulted("moves", &EditArgs::moves));
  }
};

using mcp::Empty;

}  // namespace library

namespace library_files {

using mcp::Empty;

struct NameArg {
  std::string name;
  Text pages;
  static constexpr std::string_view record = "NameArg";
  static auto fields() { return std::tuple(required("name", &NameArg::name), optional("pages", &NameArg::pages)); }
};

}  // namespace library_files

namespace files {

/// A place in a repo file; also the `file` link of a sketch box.
struct Target {
  std::string repo;
  std::string path;
  // Independent of `endLine`: the types admit an end without a start, or one that lies before it.
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> endLine;
  static constexpr std::string_view record = "Target";
  static auto fields() {
    return std::tuple(required("repo", &Target::repo), required("path", &Target::path), optional("line", &Target::line),
                      optional("endLine", &Target::endLine));
  }
};

}  // namespace files

namespace repo_comments {

struct ReadArgs {
  std::string repo;
  Text branch;
  Text path;
  static constexpr std::string_view record = "ReadArgs";
  static auto fields() {
    return std::tuple(required("repo", &ReadArgs::repo), optional("branch", &ReadArgs::branch),
                      optional("path", &ReadArgs::path));
  }
};

// Differs from ReadArgs in that `path` is required here and optional there, while `branch` may be
// left out of both.
struct AddArgs {
  std::string repo;
  Text branch;
  std::string path;
  std::string context;
  std::optional<std::uint64_t> line;
  std::string body;
  static constexpr std::string_view record = "AddArgs";
  static auto fields() {
    return std::tuple(required("repo", &AddArgs::repo), optional("branch", &AddArgs::branch),
                      required("path", &AddArgs::path), required("context", &AddArgs::context),
                      optional("line", &AddArgs::line), required("body", &AddArgs::body));
  }
};

}  // namespace repo_comments

}  // namespace mcp
