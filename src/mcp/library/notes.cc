// The project's shared agent notes (`notes.md`): a card's agent adds one line, filed as an event
// the app appends; the limits are checked on what this turn can see.
#include <chrono>
#include <ctime>

#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/text.h"

namespace mcp::documents {

namespace {

// Counted by chars on the trimmed text alone, so the dash and the signature come on top. The
// refusals below spell out 200, 2 and 4000 as plain text, so a changed limit needs its sentence
// changed too.
constexpr std::size_t kNoteLimit = 200;
constexpr std::size_t kNotesBudget = 4000;
constexpr int kPerCard = 2;
// Stands in when the project has no notes file yet. Its 15 characters count towards kNotesBudget.
constexpr const char* kEmptyNotes = "# Agent notes\n\n";
constexpr const char* kNoCard = "A note carries the card it came from, and this session has no card.";
constexpr const char* kEmpty = "A note with nothing in it says nothing.";
constexpr const char* kOneLine = "A note is one line. Write the trap in one sentence.";
constexpr const char* kAlready = "The notes already say this. Nothing was added.\n\n";
constexpr const char* kAddedNote =
    " The app appends it to the project's shared notes, and every card's agent is handed the whole file at every "
    "launch and resume.";

// The views point into `text`, which must outlive them. Blank lines are kept, a final newline adds
// no extra one, and CRLF endings lose their CR: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// What a notes line says, without its "- " and its "(card …)" or "(human, …)" signature.
std::string_view note_text(std::string_view line) {
  if (line.starts_with("- ")) line.remove_prefix(2);
  if (!line.ends_with(")")) return line;
  // The last match is cut, so a note that itself mentions " (card " keeps those words: "- Run
  // (card x) first (card c1, ...)" becomes "Run (card x) first".
  auto at = line.rfind(" (card ");
  if (at == std::string_view::npos) at = line.rfind(" (human, ");
  return at == std::string_view::npos ? line : line.substr(0, at);
}

}  // namespace

// The date is UTC, so near midnight it can differ from the local day.
Result<std::string> today() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now < 0) return Err("the system clock is set before 1970");
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc);
  return std::string(buf);
}

std::string appended(std::string_view text, std::string_view line) {
  std::string out(text);
  // A file whose last line lacks a newline would otherwise have the new line glued onto it.
  if (out.empty() || out.back() != '\n') out += '\n';
  out += line;
  out += '\n';
  return out;
}

Result<Json> add_note(Ctx& ctx, const Json& args) {
  auto a = decode<NoteArgs>(args);
  if (!a) return Err(a.error());
  if (ctx.task.empty()) return Err(kNoCard);
  std::string text(trim(a->text));
  if (text.empty()) return Err(kEmpty);
  // The text is already trimmed, so only a break inside it is refused. Such a break would split
  // the note in two and leave the signature on the last half.
  if (text.find_first_of("\r\n") != std::string::npos) return Err(kOneLine);
  if (std::size_t n = chars(text); n > kNoteLimit)
    return Err("This note is " + std::to_string(n) +
               " characters. A note holds 200 at most, because long notes go unread. Say the trap and what to do "
               "instead, and nothing else.");

  auto file = read_text(ctx.project, ctx.project / "notes.md");
  if (!file) return Err(file.error());
  std::string notes = *file ? std::move(**file) : std::string(kEmptyNotes);
  // This turn's notes count before the app has appended them.
  for (const auto& mine : ctx.added_notes) {
    // The app may already have appended this line. Adding it again would count it twice against
    // the card and the budget.
    bool there = false;
    for (auto line : lines_of(notes)) there = there || line == mine;
    if (!there) notes = appended(notes, mine);
  }

  int by_card = 0;
  // The closing ", " keeps card 1 from matching the notes of card 12.
  std::string signature = " (card " + ctx.task + ", ";
  for (auto line : lines_of(notes)) {
    // A repeat is refused whichever card wrote it, and before the per-card limit is looked at.
    if (note_text(line) == text) return Err(kAlready + notes);
    if (line.ends_with(")") && line.find(signature) != std::string_view::npos) ++by_card;
  }
  if (by_card >= kPerCard)
    return Err("This card has written " + std::to_string(by_card) +
               " notes, and a card writes 2 at most, so one card cannot fill the file. Nothing was added.");

  auto date = today();
  if (!date) return Err(date.error());
  std::string line = "- " + text + " (card " + ctx.task + ", " + *date + ")";
  std::string after = appended(notes, line);
  // Measured on the whole file as it would become, with heading, signatures and newlines. `after`
  // is never written here; only the single line is emitted.
  if (std::size_t n = chars(after); n > kNotesBudget)
    return Err("The notes would be " + std::to_string(n) +
               " characters, and they hold 4000 at most. The human must trim them before another fits. Nothing was "
               "added. Tell the human in your reply what you would have noted.");
  if (auto sent = ctx.emit({{"type", "note"}, {"line", line}}); !sent) return Err(sent.error());
  // Remembered only once the event is out, so a failed emit uses up none of the card's two notes.
  ctx.added_notes.push_back(line);
  return Json{{"added", line},
              {"length", chars(after)},
              {"budget", kNotesBudget},
              {"notes", after},
              {"note", "Written to the log. " + std::string(PICKED_UP) + kAddedNote}};
}

}  // namespace mcp::documents
