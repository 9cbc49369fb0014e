/*
 * Carries requests to the app through the log and turns what comes back in the `answers` folder
 * into a result. propose and write_new each mint an id, emit a line that carries it, then pass the
 * same id to answer, which polls for the file named after it. The line has to be in the log before
 * the wait starts, as the id is all that ties a request to its answer. When time runs out, answer
 * leaves a `.gone` marker and looks once more before it gives up.
 */
#include "mcp/handshake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "files.h"
#include "mcp/inside.h"
#include "paths.h"

namespace mcp {

namespace {

constexpr const char* applied_auto = "Done. Auto mode applied it.";
constexpr const char* applied_typed = "Done. The human's last message asked for it.";
constexpr const char* stayed_lead = " These cards did not get there. ";
constexpr const char* applying_note =
    "The app is applying it and did not ask the human. It is still at work, often on a gate that runs an action. "
    "The gate may still refuse it. Morvex sends you a message with what it came to. Tell the human it is under "
    "way, not that it is done.";
constexpr const char* refused_lead = "Morvex tried to apply it and could not. ";
constexpr const char* asked_note =
    "Nothing has changed. The app put the question to the human with what it would cost. End your turn. You hear "
    "back if they say no. You also hear back if they say yes while this turn still runs.";
constexpr const char* action_note =
    "Nothing has changed yet. Morvex puts the question to the human in the assistant dock. Their answer does not "
    "reach this turn. Say in your reply what you asked for, and carry on with the rest of the work.";
constexpr const char* waiting = "waiting for the human";
constexpr const char* not_written = "Morvex did not write it.";

// The cast to whole seconds drops the fraction, so a wait of 2500 ms is told as 2 seconds.
std::string unanswered_note(std::chrono::milliseconds wait) {
  return "Written to the log. Morvex did not answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
         " seconds, so it may have asked the human, or it may apply the proposal without asking. The app reads the "
         "line only while this project is on screen, so that can be much later. Do not tell the human it is done, "
         "and do not tell them it is waiting on them. Say what you proposed. End your turn. If Morvex applies it "
         "later, or fails to, it sends you a message saying so. If it asks the human, you hear back if they say no, "
         "or if they say yes while this turn still runs.";
}

// The project's `answers` folder, entered without following a link: none while it is not there.
// A link in its place fails, so neither the sweep nor a marker ever reaches another folder.
Result<std::optional<inside::Fd>> answers_dir(const Ctx& ctx) {
  return inside::folder(ctx.project, ctx.project / "answers");
}

// Removes what the app and other servers left in `answers/` long ago. Quiet: a wait never fails
// because of another request's leftovers. Every look and removal is relative to the folder as
// opened, and none follows a link.
void sweep(const Ctx& ctx) {
  auto dir = answers_dir(ctx);
  // No folder means nothing to sweep, and a failure to open it is dropped here; answer opens the
  // folder again itself and reports the error then.
  if (!dir || !*dir) return;
  int fd = (*dir)->get();
  auto names = inside::names(fd, ctx.project / "answers");
  if (!names) return;
  auto now = std::chrono::system_clock::now();
  for (const auto& name : *names) {
    struct stat st;
    // A name may vanish between the listing and this look, so a failed look skips just that name.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file dated in the future is kept. With answer_stale at 40 seconds, one exactly 40 seconds
    // old stays and one of 41 seconds goes.
    if (mtime > now || now - mtime <= answer_stale) continue;
    // unlinkat takes a folder only with AT_REMOVEDIR, and then only an empty one. ENOENT means
    // another process removed the name first, so the loop goes on; other errors end the sweep.
    if (::unlinkat(fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return;
  }
}

// With flags 0 this removes a file or a link itself, never a link's target or a folder. Failure is
// ignored, so a marker that was never written needs no check first.
void remove_quietly(int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); }

// The answer file's text, read in the folder open as `dir`: none while it is not there.
Result<std::optional<std::string>> read_answer(int dir, const std::string& name, const fs::path& shown) {
  // O_NONBLOCK keeps a FIFO under this name from blocking the open. O_NOFOLLOW makes a link fail
  // with ELOOP, which is reported below as a forbidden path.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return Err(inside::forbidden(shown));
    return Err(paths::sys_error(shown, errno));
  }
  auto text = ::files::read_fd(fd, shown, ::files::kReadLimit);
  ::close(fd);
  if (!text) return Err(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Takes the answer file's text: removes the file and the request's markers, then parses.
Result<std::optional<Json>> take(int dir, const fs::path& file, const std::string& text,
                                 std::initializer_list<std::string> markers) {
  // The text is already in memory, so the file can go first. An answer that does not parse is then
  // an error once and is not left behind in the folder.
  remove_quietly(dir, file.filename().string());
  for (const auto& m : markers) remove_quietly(dir, m);
  auto value = parse(text);
  if (!value) return Err(file.string() + ": " + value.error());
  return std::optional<Json>(std::move(*value));
}

// No answer, an answer that is not an object and a status that is not a string all give "", which
// matches none of the statuses the callers test for.
std::string status_of(const std::optional<Json>& answer) {
  if (!answer || !answer->is_object()) return "";
  auto it = answer->find("status");
  return it != answer->end() && it->is_string() ? it->get<std::string>() : "";
}

std::string text_of(const Json& answer, const char* key) {
  if (!answer.is_object()) return "";
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Result<std::optional<Json>> answer(const Ctx& ctx, const std::string& id, std::chrono::milliseconds wait) {
  using clock = std::chrono::steady_clock;
  fs::path dir = ctx.project / "answers";
  sweep(ctx);
  // The full path serves error messages and gives take its file name; the opens and removals use
  // bare names relative to the folder's descriptor.
  fs::path file = dir / (id + ".json");
  const std::string answer_name = id + ".json", applying = id + ".applying", gone = id + ".gone";
  auto start = clock::now();
  // Only ever moves later. With a wait of 10 s and a window_wait of 60 s, a marker seen at 3 s
  // moves it to 60 s after the start, and it stays there even if the marker then vanishes.
  auto deadline = start + wait;
  bool saw_applying = false;
  for (;;) {
    // Opened anew each round, because the folder may not exist yet when the wait begins and may be
    // replaced while it runs.
    auto held = answers_dir(ctx);
    if (!held) return Err(held.error());
    if (*held) {
      int fd = (**held).get();
      auto text = read_answer(fd, answer_name, file);
      if (!text) return Err(text.error());
      if (*text) return take(fd, file, **text, {applying});
      struct stat st;
      // Looked at only after the answer file was found missing, so a finished answer wins over a
      // marker still lying there. The value is that of the latest round, not of any earlier one.
      saw_applying = ::fstatat(fd, applying.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
      saw_applying = false;
    }
    // The marker stretches the wait to the window wait counted from the start, not from the marker.
    if (saw_applying) deadline = std::max(deadline, start + ctx.window_wait);
    // Tested after the look, so even a wait of zero checks for the answer once.
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(answer_poll);
  }

  // Only inside the project's folder as it is: a project deleted meanwhile is not brought back.
  auto made = paths::make_inside(ctx.project, "answers");
  if (!made) return Err(made.error());
  auto held = answers_dir(ctx);
  if (!held) return Err(held.error());
  if (!*held) return Err(paths::sys_error(dir, ENOENT));
  int fd = (**held).get();
  // Only the file's existence matters, so it is closed empty. It is written before the last look:
  // an answer that lands earlier is still found below, and one that lands later finds the marker
  // in place.
  int marker = ::openat(fd, gone.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (marker < 0) return Err(paths::sys_error(dir / gone, errno));
  ::close(marker);
  // An answer that landed just before the marker is still taken.
  auto text = read_answer(fd, answer_name, file);
  if (!text) return Err(text.error());
  // The answer was taken after all, so the `.gone` marker is withdrawn together with `.applying`.
  if (*text) return take(fd, file, **text, {gone, applying});
  // The caller hears that work is under way, though no answer file said so. The `.gone` marker
  // stays behind, as it does when nothing came, until a later sweep finds it stale.
  if (saw_applying) {
    remove_quietly(fd, applying);
    return std::optional<Json>(Json{{"status", "applying"}});
  }
  return std::optional<Json>();
}

Result<Json> propose(const Ctx& ctx, std::string_view tool, Json args, std::string_view asked) {
  std::string id = mint();
  Json request = {{"type", "propose"}, {"id", id}, {"tool", tool}, {"args", std::move(args)}};
  if (auto sent = ctx.emit(std::move(request)); !sent) return Err(sent.error());
  auto got = answer(ctx, id, ctx.proposal_wait);
  if (!got) return Err(got.error());
  std::string status = status_of(*got);
  auto result = [&](const std::string& s, const std::string& note) {
    return Json{{"proposal", id}, {"status", s}, {"asked", asked}, {"note", note}};
  };
  if (status == "applied") {
    // Only "typed" in `by` selects the note about the human's message; a missing or different
    // value gets the auto mode note.
    std::string note = text_of(**got, "by") == "typed" ? applied_typed : applied_auto;
    std::string stayed = text_of(**got, "stayed");
    if (!stayed.empty()) note += stayed_lead + stayed;
    return result("applied", note);
  }
  if (status == "applying") return result("applying", applying_note);
  if (status == "refused") return Err(refused_lead + text_of(**got, "reason"));
  // Tested after applied, applying and refused, so an action still hears those outcomes. For this
  // role, "asked" and no answer at all share one note.
  if (ctx.role == Role::action) return result(waiting, action_note);
  if (status == "asked") return result(waiting, asked_note);
  return result(waiting, unanswered_note(ctx.proposal_wait));
}

Result<NewFile> write_new(const Ctx& ctx, std::string_view kind, Json value) {
  std::string id = mint();
  // `kind` is both the type and the key of the payload: a sketch is sent as {"type": "sketch",
  // "id": ..., "sketch": value}.
  Json request = {{"type", kind}, {"id", id}, {kind, std::move(value)}};
  if (auto sent = ctx.emit(std::move(request)); !sent) return Err(sent.error());
  auto got = answer(ctx, id, ctx.new_file_wait);
  if (!got) return Err(got.error());
  // The request is in the log but no answer came in time, which is neither success nor refusal.
  if (!*got) return NewFile{NewFile::filed, ""};
  if (status_of(*got) == "written") return NewFile{NewFile::written, ""};
  std::string reason = text_of(**got, "reason");
  return NewFile{NewFile::refused, reason.empty() ? not_written : reason};
}

}  // namespace mcp
