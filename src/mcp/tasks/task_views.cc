/*
 * Answers the tools that read the board, and checks the links and field values a card is given.
 * Cards are read as JSON and rebuilt as views: list_tasks filters and sorts them into brief rows,
 * while get_task and selected_task go through detailed and detail_of for the full picture. Both
 * kinds of view pass through attended, which adds the card's attention entry. The view builders
 * tolerate missing or mistyped members by falling back to null or empty values, whereas
 * checked_links and checked_values refuse bad input with a message. show_task is the one tool here
 * that emits an event.
 */
#include "mcp/tasks/task_views.h"

#include <algorithm>
#include <limits>

#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/library/library_files.h"
#include "mcp/library/pages.h"
#include "mcp/readers.h"
#include "mcp/sketches/sketches.h"

namespace mcp::tasks {

namespace {

constexpr const char* kNoneChosen = "The human has the board open with no card chosen.";
constexpr const char* kShowNote =
    "Selecting it is asked for. The app picks it up from the log. Nothing here can tell you when it does, or whether "
    "it already has.";
constexpr const char* kLimit = "The limit is how many tasks to answer with, so it is 1 or more.";
constexpr const char* kColumnType = "column names the columns to list, so it is a column id or a list of them.";
constexpr const char* kLinkName =
    "A link names its file, by the name list_documents, list_pages, list_sketches or list_files gives.";
constexpr const char* kFieldsObject = "fields is an object, keyed by the field's name.";
constexpr const char* kFieldsEmpty = "fields names no field. Pass at least one.";
constexpr const char* kChecksTail =
    " still open. Each one has needsCheck: true. Check each against get_diff with since: \"last-review\". Resolve each "
    "one that is fixed with resolve_review_comment, and give the reason. Leave the rest open.";

// The fallback covers a missing key and a value that is not an object at all. A key that is
// present with null gives null, not the fallback.
Json member(const Json& object, const char* key, Json fallback) {
  return object.is_object() && object.contains(key) ? object[key] : fallback;
}

// Also replaces a member of the wrong type with an empty object, so callers can iterate or index
// the result without testing it.
Json object_member(const Json& object, const char* key) {
  Json v = member(object, key, Json::object());
  return v.is_object() ? v : Json::object();
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The content check a link of that kind asks; nothing when the item is there.
std::optional<std::string> link_problem(const Ctx& ctx, std::string_view kind, std::string_view name) {
  if (kind == "plan" || kind == "document") return documents::known(ctx, name);
  if (kind == "page") return pages::known(ctx, name);
  if (kind == "sketch") return sketches::known(ctx, name);
  // Whatever kind remains is looked up as a library file, so callers screen the kind with
  // link_kind first.
  return library_files::known(ctx, name);
}

bool link_kind(std::string_view kind) {
  return kind == "plan" || kind == "document" || kind == "page" || kind == "sketch" || kind == "file";
}

// Links with an unknown kind or no name are skipped. One whose target is gone stays in the list,
// marked missing, so the reader can see what the card still points to.
Json link_views(const Ctx& ctx, const Json& card) {
  Json out = Json::array();
  for (const auto& link : board::list(card, "links")) {
    std::string kind = board::text(link, "kind"), name = board::text(link, "name");
    if (!link_kind(kind) || name.empty()) continue;
    out.push_back({{"kind", kind}, {"name", name}, {"missing", link_problem(ctx, kind, name).has_value()}});
  }
  return out;
}

// Walks the project's declared fields, not the card's values, so a field the card never filled
// appears with null, and a value whose field is no longer declared does not appear.
Json field_views(const Ctx& ctx, const Json& card) {
  Json out = Json::array();
  Json values = object_member(card, "fields");
  for (const auto& decl : declared_fields(ctx)) {
    std::string name = board::text(decl, "name");
    Json perRepo = member(decl, "perRepo", false);
    bool per_repo = perRepo.is_boolean() && perRepo.get<bool>();
    Json view = {{"name", name},
                 {"kind", board::text(decl, "kind") == "url" ? "url" : "text"},
                 {"perRepo", perRepo.is_boolean() ? perRepo : Json(false)}};
    // The key tells the two shapes apart: byRepo for a per-repo field, value for a single one.
    view[per_repo ? "byRepo" : "value"] = member(values, name.c_str(), nullptr);
    out.push_back(std::move(view));
  }
  return out;
}

bool is_number(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_number();
}

// Expects a number; callers test is_number first. A fraction is cut off, and an unsigned value
// beyond the signed range is held at the signed maximum instead of wrapping to a negative time.
std::int64_t whole(const Json& v) {
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_number_unsigned())
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  return v.get<std::int64_t>();
}

bool url_ok(std::string_view v) {
  auto starts = [&](std::string_view scheme) {
    if (v.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(v[i])) != scheme[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  return std::none_of(v.begin(), v.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

// The three attention keys are set whether or not the card has an entry; without one they are
// false, null and null, so rows keep one shape.
Json attended(Json row, const Json& attention) {
  std::string id = board::text(row, "id");
  bool has = attention.is_object() && attention.contains(id);
  Json entry = has ? attention[id] : Json();
  row["attention"] = has;
  row["attentionReason"] = member(entry, "reason", nullptr);
  row["attentionSince"] = member(entry, "since", nullptr);
  return row;
}

// Works in two passes. The first picks the action whose newest record is latest, the second folds
// that action's records into one summary. Null means no action has any records.
Json last_run(const Json& card) {
  const Json* picked = nullptr;
  std::string picked_name;
  std::int64_t best = 0;
  // This local copy has to outlive the picked pointer, which points into it.
  Json runs = object_member(card, "ranByAction");
  for (auto it = runs.begin(); it != runs.end(); ++it) {
    if (!it->is_object() || it->empty()) continue;
    std::int64_t time = 0;
    for (const auto& r : *it) {
      // A record still running has no "at" and counts by its start. If action A ended at 100 and B
      // started at 150 without ending, B is picked and reported as unfinished.
      std::int64_t t = is_number(r, "at") ? whole(r["at"]) : is_number(r, "startedAt") ? whole(r["startedAt"]) : 0;
      time = std::max(time, t);
    }
    // On equal times the action visited later wins. The null test lets the first one in even when
    // its time is 0.
    if (!picked || time >= best) {
      picked = &*it;
      picked_name = it.key();
      best = time;
    }
  }
  if (!picked) return nullptr;
  const Json& records = *picked;
  bool unfinished = false, failed = false, stopped = false;
  Json started = nullptr, ended = nullptr;
  std::vector<std::string> errors;
  for (auto it = records.begin(); it != records.end(); ++it) {
    const Json& r = *it;
    // A single record without an end time makes the whole run unfinished. Otherwise the run spans
    // the earliest start to the latest end: records of 90 to 100 and 80 to 250 give 80 to 250.
    if (!is_number(r, "at")) {
      unfinished = true;
    } else if (ended.is_null() || whole(r["at"]) > ended.get<std::int64_t>()) {
      ended = whole(r["at"]);
    }
    if (is_number(r, "startedAt") && (started.is_null() || whole(r["startedAt"]) < started.get<std::int64_t>())) {
      started = whole(r["startedAt"]);
    }
    if (board::truthy(r, "error")) {
      failed = true;
      std::string text = board::as_text(r["error"]);
      // The record's key is put in front only when there are several, to show which one each error
      // belongs to.
      errors.push_back(records.size() > 1 ? it.key() + ": " + text : text);
    }
    if (board::truthy(r, "stopped")) stopped = true;
  }
  // The order is the precedence: an unfinished run is reported as such even if one record has
  // failed, and its endedAt stays null. The collected errors are shown only for the failed status.
  std::string status = unfinished ? "unfinished" : failed ? "failed" : stopped ? "stopped" : "succeeded";
  Json summary = {
      {"action", picked_name}, {"status", status}, {"startedAt", started}, {"endedAt", unfinished ? Json() : ended}};
  if (status == "failed") summary["error"] = board::join(errors, "\n");
  return summary;
}

// Starts from the brief row that lists also use and adds the rest, so the two views agree on the
// members they share.
Json detail_of(const Ctx& ctx, const Json& card, const Json& attention) {
  Json d = attended(board::brief(card), attention);
  d["body"] = board::text(card, "body");
  d["baseByRepo"] = object_member(card, "baseByRepo");
  auto repos = board::strings(card, "repos");
  Json targets = Json::object();
  for (const auto& repo : repos) {
    // A repo without a target of its own is left out of the map instead of being given null.
    if (auto t = board::target_of(card, repo)) targets[repo] = *t;
  }
  d["targetByRepo"] = targets;
  Json merge_state = object_member(card, "mergeStateByRepo");
  d["mergeStateByRepo"] = merge_state;
  // Splits the card's repos in two by merge state. Anything but "merged" counts as not landed,
  // including a repo with no state yet: with a merged and b absent, landed is [a] and notLanded is
  // [b].
  Json landed = Json::array(), not_landed = Json::array();
  for (const auto& repo : repos) {
    (board::text(merge_state, repo) == "merged" ? landed : not_landed).push_back(repo);
  }
  d["landed"] = landed;
  d["notLanded"] = not_landed;
  d["mergeBlocked"] = member(card, "mergeBlocked", nullptr);
  d["gateBlocked"] = member(card, "gateBlocked", nullptr);
  d["pushFailedByRepo"] = object_member(card, "pushFailedByRepo");
  d["doneBlocked"] = member(card, "doneBlocked", nullptr);
  d["lastActionRun"] = last_run(card);
  d["reachedReviewBy"] = member(card, "reachedReviewBy", nullptr);
  d["moves"] = board::list(card, "moves");
  d["mergedAtByRepo"] = object_member(card, "mergedAtByRepo");
  // The card keeps its review comments under "draft"; the view renames them, and get_task later
  // marks entries in this renamed list.
  d["comments"] = board::list(card, "draft");
  d["handoffs"] = board::list(card, "handoffs");
  d["links"] = link_views(ctx, card);
  d["fields"] = field_views(ctx, card);
  return d;
}

Result<Json> detailed(const Ctx& ctx, std::string_view id) {
  auto card = on_board(ctx, id);
  if (!card) return Err(card.error());
  auto att = attention(ctx);
  if (!att) return Err(att.error());
  return detail_of(ctx, *card, *att);
}

// A project.json that cannot be read gives an empty list and no error, so a card can still be
// shown, just without fields.
Json declared_fields(const Ctx& ctx) {
  auto project = read_json(ctx, "project.json");
  return project ? board::list(*project, "fields") : Json::array();
}

// Folds a field name to upper-case letters, digits and single underscores, so that spelling
// differences still match. "staging-url (v2)" becomes STAGING_URL_V2_ in the loop, where the space
// and bracket share one underscore, and STAGING_URL_V2 once the ends are stripped.
std::string field_key(std::string_view name) {
  std::string key;
  for (unsigned char c : mcp::trim(name)) {
    if (c >= 'a' && c <= 'z') {
      key += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      key += static_cast<char>(c);
    } else if (key.empty() || key.back() != '_') {
      key += '_';
    }
  }
  auto first = key.find_first_not_of('_');
  // A name with no ASCII letter or digit folds to nothing.
  if (first == std::string::npos) return "";
  return key.substr(first, key.find_last_not_of('_') - first + 1);
}

// Stops at the first bad link and returns its refusal. The order of the kept links is the order
// given, and an empty list gives an empty array.
Result<Json> checked_links(const Ctx& ctx, const std::vector<LinkArg>& links) {
  Json kept = Json::array();
  std::vector<std::string> seen;
  for (const auto& link : links) {
    if (!link_kind(link.kind)) {
      return Err("A link's kind is plan, document, page, sketch or file. " + link.kind + " is none of them.");
    }
    if (link.name.empty()) return Err(kLinkName);
    if (auto problem = link_problem(ctx, link.kind, link.name)) return Err(*problem);
    // plan and document are looked up in the same place, so they share a group: a plan "api"
    // followed by a document "api" both give "document:api", and only the first is kept. The kept
    // link still has the kind it was passed with.
    std::string group = (link.kind == "plan" ? std::string("document") : link.kind) + ":" + link.name;
    if (contains(seen, group)) continue;
    seen.push_back(group);
    kept.push_back({{"kind", link.kind}, {"name", link.name}});
  }
  return kept;
}

// Turns the fields object into a flat array of records with field, value and, for per-repo fields,
// repo. The first problem refuses the whole set. Keys are matched through field_key, and the
// records carry the declared spelling, not the caller's.
Result<Json> checked_values(const Ctx& ctx, const Json& fields, const std::vector<std::string>& repos) {
  if (!fields.is_object()) return Err(kFieldsObject);
  if (fields.empty()) return Err(kFieldsEmpty);
  Json declared = declared_fields(ctx);
  std::vector<std::string> names;
  for (const auto& d : declared) names.push_back(board::text(d, "name"));
  Json out = Json::array();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const Json* decl = nullptr;
    for (const auto& d : declared) {
      if (field_key(board::text(d, "name")) == field_key(it.key())) {
        decl = &d;
        break;
      }
    }
    if (!decl) {
      if (names.empty()) return Err(it.key() + " is not a field on this project. It declares none.");
      return Err(it.key() + " is not a field on this project. It has: " + board::join(names, ", "));
    }
    std::string name = board::text(*decl, "name");
    bool url = board::text(*decl, "kind") == "url";
    // Handles one value, with repo null for a field that is not per repo. A blank value passes
    // even for a url field and is recorded as an empty string.
    auto single = [&](const Json& value, const std::string* repo) -> Result<Ok> {
      if (!value.is_string()) return Err(name + "'s value is text.");
      std::string v(mcp::trim(value.get<std::string>()));
      if (url && !v.empty() && !url_ok(v)) return Err(name + " takes an address that starts with http:// or https://.");
      Json record = {{"field", name}, {"value", v}};
      if (repo) record["repo"] = *repo;
      out.push_back(std::move(record));
      return Ok{};
    };
    if (member(*decl, "perRepo", false) == Json(true)) {
      // An object is read as repo to value, and its keys must be repos of the card.
      if (it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
          if (!contains(repos, r.key())) {
            return Err("The card is not on " + r.key() + ". " + name +
                       " takes one of its repos: " + board::join(repos, ", "));
          }
          if (auto ok = single(*r, &r.key()); !ok) return Err(ok.error());
        }
      } else if (repos.size() == 1) {
        if (auto ok = single(*it, &repos[0]); !ok) return Err(ok.error());
      } else {
        return Err(name + " is per repo, and the card spans " + board::join(repos, ", ") + ". Pass {\"" + name +
                   "\": {\"<repo>\": \"…\"}}.");
      }
    } else if (auto ok = single(*it, nullptr); !ok) {
      return Err(ok.error());
    }
  }
  return out;
}

// Validates the limit, columns and repos before reading any cards, so a mistyped filter gets a
// message naming the valid choices and not an empty list. The filters combine: a card must pass
// every one that was given.
Result<Json> list_tasks(const Ctx& ctx, const ListArgs& args) {
  std::int64_t limit = args.limit.value_or(LIST_TASKS_CAP);
  if (limit < 1) return Err(kLimit);
  // A limit above the cap is lowered without an error; only one below 1 is refused.
  limit = std::min(limit, LIST_TASKS_CAP);

  std::optional<std::vector<std::string>> wanted_columns;
  // Null and an empty array both mean no column filter.
  if (args.column && !args.column->is_null()) {
    const Json& c = *args.column;
    if (c.is_string()) {
      wanted_columns = std::vector<std::string>{c.get<std::string>()};
    } else if (c.is_array()) {
      std::vector<std::string> ids;
      for (const auto& item : c) ids.push_back(board::as_text(item));
      if (!ids.empty()) wanted_columns = ids;
    } else {
      return Err(kColumnType);
    }
  }
  auto all_columns = columns(ctx);
  if (wanted_columns) {
    for (const auto& id : *wanted_columns) {
      if (!contains(all_columns, id))
        return Err("No column called " + id + ". They are: " + board::join(all_columns, ", "));
    }
  }

  bool by_repo = args.repos && !args.repos->empty();
  if (by_repo) {
    auto names = repo_names(ctx);
    if (!names) return Err(names.error());
    std::vector<std::string> unknown;
    for (const auto& r : *args.repos) {
      if (!contains(*names, r)) unknown.push_back(r);
    }
    if (!unknown.empty()) {
      return Err("This project has no repo called " + board::join(unknown, ", ") +
                 ". It has: " + board::join(*names, ", "));
    }
  }

  auto all = read_tasks(ctx);
  if (!all) return Err(all.error());
  // Each kept card with its column's place, found once: the sort compares places only.
  std::vector<std::pair<std::ptrdiff_t, const Json*>> kept;
  // The kept list points into the cards held by all, so all has to stay alive until the rows are
  // built.
  for (const auto& card : **all) {
    std::string column = board::text(card, "column");
    if (wanted_columns && !contains(*wanted_columns, column)) continue;
    if (by_repo) {
      auto card_repos = board::strings(card, "repos");
      // One shared repo is enough: a card on api and web passes a filter that names only web.
      if (std::none_of(card_repos.begin(), card_repos.end(), [&](const auto& r) { return contains(*args.repos, r); }))
        continue;
    }
    if (args.feature && board::text(card, "feature") != *args.feature) continue;
    if (args.ticket && board::text(card, "ticket") != *args.ticket) continue;
    if (args.q && !args.q->empty() && !board::matches(card, *args.q)) continue;
    // Archived cards are hidden unless archived is true; leaving it out and passing false do the
    // same.
    if (args.archived != true && board::truthy(card, "archivedAt")) continue;
    // The place is the column's index in the board's order. A column not found there gets the
    // list's size and so sorts after the known ones.
    kept.emplace_back(std::find(all_columns.begin(), all_columns.end(), column) - all_columns.begin(), &card);
  }
  // The sort must be stable, so that cards within one column keep the order they were read in.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  auto att = attention(ctx);
  if (!att) return Err(att.error());
  Json rows = Json::array();
  for (std::size_t i = 0; i < kept.size() && static_cast<std::int64_t>(i) < limit; ++i) {
    rows.push_back(attended(board::brief(*kept[i].second), *att));
  }
  // The count is taken before the limit: 30 matches with a limit of 10 give count 30 and ten rows,
  // which tells the caller that more exist.
  return Json{{"count", kept.size()}, {"tasks", rows}};
}

// Without an id it answers for the context's own card.
Result<Json> get_task(const Ctx& ctx, const IdArg& args) {
  std::string id = args.id && !args.id->empty() ? *args.id : ctx.task;
  auto d = detailed(ctx, id);
  // Failures, other roles and cards other than the run's own leave with the plain view. The error
  // test comes first because the last one reads the value.
  if (!d || ctx.role != Role::action || board::text(*d, "id") != ctx.task) return d;
  // An action run's later round: point it at the agent comments of earlier rounds still to check.
  int marked = 0;
  for (auto& c : (*d)["comments"]) {
    std::string status = board::text(c, "status");
    if (board::text(c, "from") != "agent" || (status != "answered" && status != "sent")) continue;
    // Skips comments already resolved and those listed in ctx.review_comments. What is left was
    // sent or answered earlier and is still open.
    if (member(c, "resolved", nullptr) == Json(true) || contains(ctx.review_comments, board::text(c, "id"))) continue;
    c["needsCheck"] = true;
    ++marked;
  }
  if (marked > 0) {
    std::string head = marked == 1 ? "1 agent comment from an earlier round is"
                                   : std::to_string(marked) + " agent comments from an earlier round are";
    (*d)["note"] = head + kChecksTail;
  }
  return d;
}

Result<Json> selected_task(const Ctx& ctx, const Empty&) {
  auto b = read_json(ctx, "board.json");
  if (!b) return Err(b.error());
  std::string selected = board::text(*b, "selected");
  // Having nothing selected is a normal answer with a null and a note, not an error.
  if (selected.empty()) return Json{{"selected", nullptr}, {"note", kNoneChosen}};
  auto d = detailed(ctx, selected);
  if (!d) return d;
  (*d)["yours"] = selected == ctx.task;
  return d;
}

// Looks the card up first, so that a request for an unknown id is never emitted. Success means
// only that the request was sent, which is what the note tells the caller.
Result<Json> show_task(const Ctx& ctx, const RequiredId& args) {
  if (auto card = find(ctx, args.id); !card) return Err(card.error());
  if (auto sent = ctx.emit({{"type", "show"}, {"id", args.id}}); !sent) return Err(sent.error());
  return Json{{"asked", args.id}, {"note", kShowNote}};
}

// The typed functions take a const Ctx, so the second template argument is const as well; together
// the two pick the typed overload over the one being defined here.
Result<Json> list_tasks(Ctx& ctx, const Json& args) { return decoded<ListArgs, const Ctx>(ctx, args, list_tasks); }
Result<Json> get_task(Ctx& ctx, const Json& args) { return decoded<IdArg, const Ctx>(ctx, args, get_task); }
Result<Json> selected_task(Ctx& ctx, const Json& args) { return decoded<Empty, const Ctx>(ctx, args, selected_task); }
Result<Json> show_task(Ctx& ctx, const Json& args) { return decoded<RequiredId, const Ctx>(ctx, args, show_task); }

}  // namespace mcp::tasks
