// The column tools' checks: a column in its slot, with its gate and its action, and removing an empty one.

#include <algorithm>

#include "mcp/project/project.h"
#include "mcp/project/project_common.h"
#include "mcp/project/project_tools.h"

namespace mcp::project {

using namespace detail;

namespace {

// The check trims the name before it tests for empty, so a name made only of spaces gets this
// refusal too.
constexpr const char* kColumnLabel = "A column needs a label. It is the header the board draws.";
// Starts with a full stop because it is glued to the slot the caller sent: "ready" gives "No slot
// called ready. A column follows backlog, review or approved."
constexpr const char* kSlotTail =
    ". A column follows backlog, review or approved. Ready and Development each carry machinery keyed to their place "
    "in the order, so no column follows either one.";
// Completes a sentence that ends in "which has" or "which have", chosen by how many started cards
// the column holds.
constexpr const char* kStartedBeforeReady = " started. A card that started cannot sit before Ready.";

// Lists ids rather than labels, since an id is what the caller has to pass next time. A project
// with no columns gets its own sentence, because joining nothing would leave a bare "It names: .".
std::string no_column(std::string_view id, const Json& columns) {
  std::vector<std::string> ids;
  for (const auto& c : columns) ids.push_back(board::text(c, "id"));
  std::string head = "This project has no column called " + std::string(id) + ".";
  return head + (ids.empty() ? " It names none of its own." : " It names: " + board::join(ids, ", ") + ".");
}

}  // namespace

// Tests the arguments alone first, then against the stored project, then against the column order
// the change would produce. Success returns a Filing with the record and the sentence that
// describes it; nothing is written here.
Result<Filing> check_set_column(const Ctx& ctx, const ColumnArgs& args) {
  const std::string name = trimmed(args.name);
  if (name.empty()) return Err(kColumnLabel);
  const std::string slot = trimmed(args.after);
  // A blank slot is refused here as well. Past this line slot is one of three values, so the label
  // below can treat whatever is left as Approved.
  if (slot != "backlog" && slot != "review" && slot != "approved") return Err("No slot called " + slot + kSlotTail);
  const std::string slot_label = slot == "backlog" ? "Backlog" : slot == "review" ? "Review" : "Approved";
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  const Json columns = stored_columns(*stored);

  // Points into the local columns list, so it is valid only while that list lives unchanged. Null
  // means a new column is being added.
  const Json* existing = nullptr;
  std::string id;
  if (args.id) {
    id = trimmed(*args.id);
    for (const auto& c : columns)
      if (board::text(c, "id") == id) existing = &c, id = board::text(c, "id");
    if (!existing) return Err(no_column(id, columns));
  }
  // False for a new column, so the tests below have to look at existing as well.
  bool moves_here = existing && board::text(*existing, "after") != slot;
  if (args.position) {
    std::size_t c = 0;
    for (const auto& col : columns)
      if (board::text(col, "after") == slot) ++c;
    // A column entering the slot adds a place, while one already there does not. With two columns
    // in the slot, a newcomer may take 1 to 3 and a resident 1 to 2.
    auto highest = static_cast<std::int64_t>(!existing || moves_here ? c + 1 : c);
    if (*args.position < 1 || *args.position > highest) {
      return Err("This project names " + plural(c, "column") + " after " + slot_label + ", so position must be 1 to " +
                 std::to_string(highest) + ".");
    }
  }
  std::string gate = args.gate ? trimmed(*args.gate) : "";
  // Leaving gate out is fine, but passing a blank one is refused, because it matches none of the
  // three words.
  if (args.gate && gate != "user" && gate != "none" && gate != "action") {
    return Err("No gate called " + gate + ". " + kGates);
  }
  std::string gate_runs = args.gateRuns ? trimmed(*args.gateRuns) : "";
  std::string runs = args.runs ? trimmed(*args.runs) : "";
  auto actions = actions_and_proposed(ctx);
  if (!actions) return Err(actions.error());
  if (auto why = gate_reason(gate, gate_runs, *actions, name)) return Err(*why);
  if (!runs.empty() && !named(*actions, runs)) return Err(no_action(runs, names_of(*actions)));
  if (slot == "backlog") {
    // A non-empty runs was matched against the actions above, so a null here means the column runs
    // nothing.
    if (const Json* action = named(*actions, runs)) {
      if (auto why = unfit_before_ready(*action, false)) return Err(*why);
    }
    if (gate == "action") {
      if (const Json* action = named(*actions, gate_runs)) {
        if (auto why = unfit_before_ready(*action, true)) return Err(*why);
      }
    }
    // Only a move can put started cards before Ready: a new column holds none yet, and one already
    // in this slot stays on the same side of Ready.
    if (moves_here) {
      auto started = started_in(ctx, id);
      if (!started) return Err(started.error());
      if (!started->empty()) {
        return Err(label_of(*existing) + " holds " + board::join(*started, ", ") +
                   (started->size() == 1 ? ", which has" : ", which have") + kStartedBeforeReady);
      }
    }
  }

  // Holds the whole column, not a difference: an edit that leaves out runs or gate files a record
  // without them. A new column has no id here, because the app assigns it on apply.
  Json record = Json::object();
  if (args.id) record["id"] = id;
  record["name"] = name;
  record["after"] = slot;
  if (!runs.empty()) record["runs"] = runs;
  if (args.gate) record["gate"] = gate;
  if (!gate_runs.empty()) record["gateRuns"] = gate_runs;

  auto before = columns_and_proposed(ctx, columns);
  if (!before) return Err(before.error());
  Json after = columns_after(*before, record, args.position);
  // Comparing with the record tells whether the column being set is itself the one at fault, so
  // that the refusal can name it and suggest another gate.
  if (auto stop = stopped_queue(after); stop && *stop == record) {
    return Err(
        "The Approved queue drains into " + name +
        ", and a user gate there has nobody in front of it to be the user. Gate it on an action, or on nothing.");
  }
  if (auto why = hands_the_queue_over(*before, after)) return Err(*why);
  // Only a column that now sits before Ready can leave Ready without one. The answer has two
  // layers: the outer one reports a failed read, the inner one holds a refusal if there is one.
  if (existing && board::text(*existing, "after") == "backlog") {
    auto why = leaves_ready_unguarded(ctx, after);
    if (!why) return Err(why.error());
    if (*why) return Err(**why);
  }
  Json filed = {{"column", record}};
  if (args.position) filed["position"] = *args.position;
  return Filing{filed, (args.id ? "Change the " : "Add the ") + name + " column."};
}

Result<Filing> check_delete_column(const Ctx& ctx, const IdArg& args) {
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  const Json columns = stored_columns(*stored);
  auto column =
      std::find_if(columns.begin(), columns.end(), [&](const Json& c) { return board::text(c, "id") == args.id; });
  if (column == columns.end()) return Err(no_column(args.id, columns));
  std::string name = label_of(*column);
  auto tasks = read_tasks(ctx);
  if (!tasks) return Err(tasks.error());
  std::vector<std::string> titles;
  // Started or not, each card in the column blocks the removal, since its column id would no
  // longer match anything on the board.
  for (const auto& c : **tasks)
    if (board::text(c, "column") == args.id) titles.push_back(board::text(c, "title"));
  if (!titles.empty()) {
    bool one = titles.size() == 1;
    return Err(plural(titles.size(), "card") + (one ? " is" : " are") + " in " + name + " \u2014 " +
               board::join(titles, ", ") + (one ? ". Move it out first." : ". Move them out first."));
  }
  auto before = columns_and_proposed(ctx, columns);
  if (!before) return Err(before.error());
  Json after = without(*before, "id", args.id);
  if (auto why = hands_the_queue_over(*before, after)) return Err(*why);
  if (board::text(*column, "after") == "backlog") {
    auto why = leaves_ready_unguarded(ctx, after);
    if (!why) return Err(why.error());
    if (*why) return Err(**why);
  }
  return Filing{Json{{"id", args.id}}, "Remove the " + name + " column."};
}

}  // namespace mcp::project
