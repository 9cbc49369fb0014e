/*
 * Declares the context handed to the tools, the helpers that read project files and write events,
 * and plain argument structs for the task tools. Ctx decides where things go: emit appends to the
 * log that log_path picks, while the readers look below `project`. Failures travel as Result
 * values. Json is the ordered variant, so keys are written in the order they were added.
 */
#pragma once
/// Stand-ins, in the same shape, for what the MCP server core provides (context, event writer,
/// JSON and text helpers, first readers) until that core is on main. This file goes when it lands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace mcp {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

enum class Role { card, assistant, action };

struct Written {
  std::string name;
  std::optional<std::string> content;
};

struct Drawn {
  std::string name;
  std::optional<Json> sketch;
};

// `role` and `task` together select the log file under `events`.
struct Ctx {
  fs::path root;
  fs::path project;
  fs::path events;
  std::string task;
  // When set, emit adds it to each event that is an object.
  std::optional<std::string> tab;
  Role role = Role::card;
  std::vector<std::string> review_comments;
  std::vector<Drawn> drawn;
  std::vector<Written> written_documents;
  std::vector<Written> written_pages;

  Result<fs::path> log_path() const;
  Result<Ok> emit(Json event) const;
};

std::string mint();
Result<Json> propose(const Ctx& ctx, std::string_view tool, Json args, std::string_view asked);
bool is_slug(std::string_view text);

Result<Json> parse(std::string_view text);
Result<std::optional<std::string>> read_if_exists(const fs::path& path);
Result<Json> read_json_file(const fs::path& path);

std::string_view trim(std::string_view text);
std::size_t chars(std::string_view text);

Result<Json> read_json(const Ctx& ctx, std::string_view name);
Result<Json> repos(const Ctx& ctx);
Result<std::vector<std::string>> repo_names(const Ctx& ctx);
Result<std::vector<std::string>> writable_repo_names(const Ctx& ctx);
std::vector<std::string> columns(const Ctx& ctx);

namespace board {
bool truthy(const Json& value);
// Gives "" for a missing key as well as for an empty string, so the two cannot be told apart.
std::string text(const Json& object, std::string_view key);
std::vector<std::string> order(const Json& customs);
}  // namespace board

using Strings = std::vector<std::string>;
using Text = std::optional<std::string>;

namespace tasks {

struct Empty {};

struct ListArgs {
  std::optional<Json> column;
  std::optional<Strings> repos;
  Text feature;
  Text ticket;
  Text q;
  std::optional<std::int64_t> limit;
  std::optional<bool> archived;
};

struct IdArg {
  Text id;
};

// Unlike IdArg, this cannot say that no id was given; it is an empty string until filled.
struct RequiredId {
  std::string id;
};

struct LinkArg {
  std::string kind;
  std::string name;
};

// Apart from title and body, the fields are optional, so one left out differs from an empty list
// or false.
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
  std::optional<std::vector<LinkArg>> links;
  std::optional<Json> fields_;
  Text repoComment;
};

struct CompleteArgs {
  std::optional<Json> summary;
  std::optional<Json> howToTest;
  std::optional<Json> risks;
};

// Raw Json, so the struct itself accepts a value of any JSON type in either field.
struct ReplyArgs {
  Json comment;
  Json body;
};

struct ChatName {
  std::string title;
};

}  // namespace tasks
}  // namespace mcp
