/*
 * Answers questions about the board, the project and the attention list by joining two sources:
 * the project's JSON files and the agent's own log. The log is read through a summary, and
 * `read_back` fetches the lines a caller picks from it. Open proposals feed the column list, while
 * cards filed but not yet on the board come through `coming`, which `cards`, `find` and `on_board`
 * build on. Failures mostly travel up as the error of the `Result`; the column readers instead
 * fall back to what they could read.
 */
#include "mcp/readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "json_text.h"
#include "mcp/cards.h"
#include "mcp/own_log.h"
#include "mcp/project/project_schema.h"
#include "paths.h"
#include "files.h"

namespace mcp {

namespace {

struct Fixed {
  const char* id;
  const char* label;
};
// Built-in columns. `column_label` looks here before the project's own records, so a custom column
// with the id "done" would still be labelled "Done"; `columns_with_proposed` treats these ids as
// taken.
constexpr Fixed kFixed[] = {{"backlog", "Backlog"}, {"ready", "Ready"},       {"development", "Development"},
                            {"review", "Review"},   {"approved", "Approved"}, {"done", "Done"}};

std::string no_card(std::string_view id) { return "No card with ID " + std::string(id) + " exists on this board."; }

// The project's own column records; none when `project.json` cannot be read.
Json custom_columns(const Ctx& ctx) {
  // A read error is dropped here, so callers cannot tell an unreadable project from one without
  // custom columns.
  auto project = read_json(ctx, "project.json");
  if (!project || !project->is_object()) return Json::array();
  return board::list(*project, "columns");
}

std::vector<std::string> ids_of(const Json& cards) {
  std::vector<std::string> ids;
  for (const auto& c : cards) ids.push_back(board::text(c, "id"));
  return ids;
}

}  // namespace

namespace {

// The board's "tasks" list where it lies; an empty list when there is none.
const Json& tasks_of(const Json& board) {
  // Static because the function returns a reference: the empty fallback must outlive the call, as
  // `read_tasks` keeps a pointer to it.
  static const Json none = Json::array();
  if (!board.is_object()) return none;
  auto it = board.find("tasks");
  return it != board.end() && it->is_array() ? *it : none;
}

}  // namespace

std::string own_log_name(const Ctx& ctx) {
  // An action run with a card shares that card's log name; without a card it falls back to
  // "assistant", as the assistant role does whatever its task.
  return ctx.role != Role::assistant && !ctx.task.empty() ? ctx.task : "assistant";
}

Result<std::shared_ptr<const Json>> read_tasks(const Ctx& ctx) {
  auto b = read_shared(ctx, "board.json");
  if (!b) return Err(b.error());
  // Points into the parse and keeps it alive.
  return std::shared_ptr<const Json>(*b, &tasks_of(**b));
}

Result<Json> attention(const Ctx& ctx) {
  std::error_code ec;
  (void)fs::status(ctx.project / "attention.json", ec);
  // A failed status, as for an absent file, counts as no attention entries; a file that is there
  // but fails to read is an error below.
  if (ec) return Json::object();
  auto a = read_json(ctx, "attention.json");
  if (!a) return Err(a.error());
  if (a->is_object() && a->contains("cards") && (*a)["cards"].is_object()) return (*a)["cards"];
  return Json::object();
}

Result<Json> repo_named(const Ctx& ctx, std::string_view name) {
  auto all = repos(ctx);
  if (!all) return Err(all.error());
  std::vector<std::string> names;
  for (const auto& r : *all) {
    if (board::text(r, "name") == name) return r;
    // Names passed over are collected so that the refusal can list the valid choices.
    names.push_back(board::text(r, "name"));
  }
  return Err("This project has no repo called " + std::string(name) + ". It has: " + board::join(names, ", "));
}

Result<Json> actions(const Ctx& ctx) {
  auto p = read_json(ctx, "project.json");
  if (!p) return Err(p.error());
  return board::list(*p, "actions");
}

Result<std::vector<std::string>> action_names(const Ctx& ctx) {
  auto a = actions(ctx);
  if (!a) return Err(a.error());
  std::vector<std::string> names;
  for (const auto& action : *a) names.push_back(board::text(action, "name"));
  return names;
}

Result<std::shared_ptr<const own_log::Summary>> own_summary(const Ctx& ctx) {
  // An empty summary rather than an error lets `read_back` run unchanged and find nothing, so
  // proposals and coming cards are simply empty.
  if (!ctx.own_log) return std::shared_ptr<const own_log::Summary>(std::make_shared<own_log::Summary>());
  auto log = ctx.log_path();
  if (!log) return Err(log.error());
  // Read in the events folder as the writer opens it: a link there leads nowhere else.
  return own_log::summary(*log);
}

namespace {

// The lines of `list` that `want` picks, each read back from the log with the entry that found it;
// a log rewritten in between is summed up afresh, once.
template <typename Entry, typename Want>
Result<std::vector<std::pair<Entry, Json>>> read_back(const Ctx& ctx, std::vector<Entry> own_log::Summary::*list,
                                                      Want want) {
  std::string failed;
  // The summary and the log lines are read at separate moments, so a line can have moved in
  // between. One failed read drops the partial result and starts over with a new summary; a second
  // failure returns the last error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto s = own_summary(ctx);
    if (!s) return Err(s.error());
    std::vector<std::pair<Entry, Json>> out;
    bool whole = true;
    for (const auto& entry : (**s).*list) {
      if (!want(**s, entry)) continue;
      // Dereferencing the path unchecked relies on `own_summary`: it returns an error when there
      // is no path, and its empty summary without an own log never enters this loop.
      auto e = own_log::event(*ctx.log_path(), entry.line, entry.id);
      if (!e) {
        failed = e.error();
        whole = false;
        break;
      }
      out.emplace_back(entry, std::move(*e));
    }
    if (whole) return out;
  }
  return Err(failed);
}

}  // namespace

Result<std::vector<Proposal>> open_proposals_of(const Ctx& ctx, const std::vector<std::string>& tools) {
  auto read = read_back(ctx, &own_log::Summary::open, [&](const own_log::Summary&, const own_log::Open& p) {
    return std::find(tools.begin(), tools.end(), p.tool) != tools.end();
  });
  if (!read) return Err(read.error());
  std::vector<Proposal> open;
  // A proposal without "args" is kept with a null value, so callers must test the type before
  // looking inside.
  for (auto& [p, e] : *read) open.push_back({p.id, p.tool, e.contains("args") ? std::move(e["args"]) : Json()});
  return open;
}

Result<std::vector<Proposal>> open_proposals(const Ctx& ctx, std::string_view tool) {
  return open_proposals_of(ctx, {std::string(tool)});
}

std::string column_label(const Ctx& ctx, std::string_view id) {
  for (const auto& f : kFixed) {
    if (id == f.id) return f.label;
  }
  for (const auto& c : custom_columns(ctx)) {
    if (board::text(c, "id") != id) continue;
    std::string name = board::text(c, "name");
    // A column record without a name shows its id, as does an id found nowhere.
    return name.empty() ? std::string(id) : name;
  }
  return std::string(id);
}

std::vector<std::string> columns_with_proposed(const Ctx& ctx) {
  Json customs = custom_columns(ctx);
  std::vector<std::string> taken;
  for (const auto& f : kFixed) taken.push_back(f.id);
  // Reserved alongside the fixed ids, so a proposed column is not given the id "project".
  taken.push_back("project");
  for (const auto& c : customs) taken.push_back(board::text(c, "id"));
  auto proposed = open_proposals(ctx, project::tool::set_column.name);
  // If the log cannot be read, the result is just the order of the project's existing columns.
  if (proposed) {
    for (const auto& p : *proposed) {
      Json column = p.args.is_object() && p.args.contains("column") ? p.args["column"] : Json();
      // A proposal carrying an id adds no entry here; one without an id is a new column whose id
      // must be worked out from its name.
      if (!board::text(column, "id").empty()) continue;
      std::string id = board::would_be(board::text(column, "name"), taken);
      // Each derived id joins `taken` before the next proposal is handled, so two proposals with
      // the same name are not worked out against the same list.
      taken.push_back(id);
      if (!column.is_object()) column = Json::object();
      column["id"] = id;
      customs.push_back(column);
    }
  }
  return board::order(customs);
}

Result<Json> coming(const Ctx& ctx, const Json& board) {
  const Json& tasks = tasks_of(board);
  Json counted;
  // The board stores how far it has read each log beside the log's owner: under "assistant", or on
  // the agent's own card.
  if (own_log_name(ctx) == "assistant") {
    if (board.is_object() && board.contains("assistant") && board["assistant"].is_object()) {
      counted = board["assistant"].value("consumedEvents", Json());
    }
  } else {
    for (const auto& c : tasks) {
      if (board::text(c, "id") == ctx.task && c.is_object()) {
        counted = c.value("consumedEvents", Json());
        break;
      }
    }
  }
  std::size_t skip = 0;
  // A missing, negative or non-integer count leaves `skip` at 0, so the whole log is considered.
  if (counted.is_number_unsigned() || (counted.is_number_integer() && counted.get<std::int64_t>() >= 0)) {
    skip = counted.get<std::uint64_t>();
  }
  auto known = ids_of(tasks);
  // Only the lines past the count are read back, and of those only the cards the board lacks.
  auto read = read_back(ctx, &own_log::Summary::filed, [&](const own_log::Summary& s, const own_log::Filed& f) {
    // With 5 consumed of 8, entries from index 5 on qualify. With 12 consumed but 8 in the log,
    // the count cannot belong to this log's present content, so the search restarts at 0; the id
    // test then keeps cards already on the board from appearing twice.
    return f.index >= (skip > s.count ? 0 : skip) && std::find(known.begin(), known.end(), f.id) == known.end();
  });
  if (!read) return Err(read.error());
  Json out = Json::array();
  for (const auto& [f, e] : *read) out.push_back(board::as_card(e));
  return out;
}

Result<Json> cards(const Ctx& ctx) {
  auto b = read_json(ctx, "board.json");
  if (!b) return Err(b.error());
  Json all = board::list(*b, "tasks");
  auto more = coming(ctx, *b);
  if (!more) return Err(more.error());
  // Appended after the board's own cards, so `find` meets a board card first.
  for (auto& c : *more) all.push_back(std::move(c));
  return all;
}

Result<Json> find(const Ctx& ctx, std::string_view id) {
  auto all = cards(ctx);
  if (!all) return Err(all.error());
  for (const auto& c : *all) {
    if (board::text(c, "id") == id) return c;
  }
  return Err(no_card(id));
}

Result<Json> on_board(const Ctx& ctx, std::string_view id) {
  // Read in place: a large board is not copied to find one card.
  auto b = read_shared(ctx, "board.json");
  if (!b) return Err(b.error());
  for (const auto& c : tasks_of(**b)) {
    if (board::text(c, "id") == id) return c;
  }
  // Reached when the board lacks the card; looking in the log separates a card still on its way,
  // worth retrying, from an unknown id.
  auto more = coming(ctx, **b);
  if (!more) return Err(more.error());
  for (const auto& c : *more) {
    if (board::text(c, "id") == id) {
      return Err("Task " + std::string(id) + " is " + board::text(c, "title") +
                 ". It was filed to the log. The board has not read it yet. Try again in a moment.");
    }
  }
  return Err(no_card(id));
}

}  // namespace mcp
