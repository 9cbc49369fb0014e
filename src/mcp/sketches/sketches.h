#pragma once
/// Sketches on the MCP side: reading `sketches/<name>.json`, the validator that every sketch an
/// agent sends passes, the simulation of edit ops that finds a bad op before it is proposed, and
/// the sketch tools. The server never writes a sketch or its comments: the app does.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::sketches {

/// The word lists, in the order the schemas offer them and the sentences name them.
inline constexpr std::array<std::string_view, 8> SKETCH_COLORS = {"red",  "orange", "yellow", "green",
                                                                  "teal", "blue",   "purple", "pink"};
inline constexpr std::array<std::string_view, 3> LINE_STYLES = {"solid", "dashed", "dotted"};
inline constexpr std::array<std::string_view, 3> HEAD_STYLES = {"end", "both", "none"};

/// `sketches/<name>.json` in the project folder (the name is not checked).
fs::path file(const fs::path& project, std::string_view name);
/// The sketches' names in byte order; a missing folder has none.
Result<std::vector<std::string>> names(const fs::path& project);
/// The file as a JSON object, not validated.
Result<Json> read(const fs::path& project, std::string_view name);
/// Nothing when the sketch exists or this turn drew it, else the no-such sentence.
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
/// "This project has no sketch called <name>. It has: …" (or "It has none.").
std::string no_such(const fs::path& project, std::string_view name);
/// The "comments" list of `sketches/comments/<name>.json`; empty when there is none.
Result<Json> comments(const fs::path& project, std::string_view name);

/// The sketch parts of a file's value, under the given name.
SetArgs parts(std::string_view name, const Json& value);
/// The parts with `link` taken out of every box's data: a link whose target has gone since it
/// was set must not block edits.
SetArgs unlinked(SetArgs parts);
/// The checked form {name, title, nodes, edges, groups, positions}, or the first failure.
Result<Json> checked(const Ctx& ctx, const SetArgs& parts);
/// A box's link normalised, or why it cannot be opened.
Result<Json> link(const Ctx& ctx, const Json& link, std::string_view box);

/// One op's name and the fields it takes.
struct Op {
  std::string_view name;
  std::vector<std::string_view> fields;
};
/// The op of that name, if there is one.
const Op* known_op(std::string_view name);
/// Applies one op to the working parts in place; the reason when it cannot.
std::optional<std::string> apply(const Ctx& ctx, SetArgs& working, const Json& op);
/// Runs the ops over the current file's value; the checked result, or the sentence of the
/// first failure. All or nothing, and only a trial: nothing is written.
Result<Json> edited(const Ctx& ctx, std::string_view name, const Json& current, const std::vector<Json>& ops);

Result<Json> list_sketches(const Ctx& ctx, const Empty& args);
Result<Json> get_sketch(const Ctx& ctx, const NameArg& args);
Result<Json> set_sketch(Ctx& ctx, const SetArgs& args);
Result<Json> edit_sketch(Ctx& ctx, const EditArgs& args);
Result<Json> show_sketch(const Ctx& ctx, const NameArg& args);
Result<Json> add_sketch_comment(const Ctx& ctx, const CommentArgs& args);
Result<Json> reply_to_sketch_comment(const Ctx& ctx, const ReplyArgs& args);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> list_sketches(Ctx& ctx, const Json& args);
Result<Json> get_sketch(Ctx& ctx, const Json& args);
Result<Json> set_sketch(Ctx& ctx, const Json& args);
Result<Json> edit_sketch(Ctx& ctx, const Json& args);
Result<Json> show_sketch(Ctx& ctx, const Json& args);
Result<Json> add_sketch_comment(Ctx& ctx, const Json& args);
Result<Json> reply_to_sketch_comment(Ctx& ctx, const Json& args);

}  // namespace mcp::sketches
