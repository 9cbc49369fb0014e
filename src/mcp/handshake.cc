#include "mcp/handshake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "paths.h"
#include "files.h"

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

std::string unanswered_note(std::chrono::milliseconds wait) {
  return "Written to the log. Morvex did not answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
         " seconds, so it may have asked the human, or it may apply the proposal without asking. The app reads the "
         "line only while this project is on screen, so that can be much later. Do not tell the human it is done, "
         "and do not tell them it is waiting on them. Say what you proposed. End your turn. If Morvex applies it "
         "later, or fails to, it sends you a message saying so. If it asks the human, you hear back if they say no, "
         "or if they say yes while this turn still runs.";
}

// Removes what the app and other servers left in `answers/` long ago. Quiet: a wait never fails
// because of another request's leftovers.
void sweep(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  auto now = std::chrono::system_clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime > now || now - mtime <= answer_stale) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
    if (rm && rm != std::errc::no_such_file_or_directory) return;
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Takes the answer file's text: removes the file and the request's markers, then parses.
Result<std::optional<Json>> take(const fs::path& file, const std::string& text, std::initializer_list<fs::path> markers) {
  remove_quietly(file);
  for (const auto& m : markers) remove_quietly(m);
  auto value = parse(text);
  if (!value) return Err(file.string() + ": " + value.error());
  return std::optional<Json>(std::move(*value));
}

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
  sweep(dir);
  fs::path file = dir / (id + ".json");
  fs::path applying = dir / (id + ".applying");
  fs::path gone = dir / (id + ".gone");
  auto start = clock::now();
  auto deadline = start + wait;
  bool saw_applying = false;
  for (;;) {
    auto text = ::files::read(file);
    if (!text) return Err(text.error());
    if (*text) return take(file, **text, {applying});
    std::error_code ec;
    saw_applying = fs::exists(applying, ec);
    // The marker stretches the wait to the window wait counted from the start, not from the marker.
    if (saw_applying) deadline = std::max(deadline, start + ctx.window_wait);
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(answer_poll);
  }

  // Only inside the project's folder as it is: a project deleted meanwhile is not brought back.
  auto made = paths::make_inside(ctx.project, "answers");
  if (!made) return Err(made.error());
  int fd = ::open(gone.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(paths::sys_error(gone, errno));
  ::close(fd);
  // An answer that landed just before the marker is still taken.
  auto text = ::files::read(file);
  if (!text) return Err(text.error());
  if (*text) return take(file, **text, {gone, applying});
  if (saw_applying) {
    remove_quietly(applying);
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
    std::string note = text_of(**got, "by") == "typed" ? applied_typed : applied_auto;
    std::string stayed = text_of(**got, "stayed");
    if (!stayed.empty()) note += stayed_lead + stayed;
    return result("applied", note);
  }
  if (status == "applying") return result("applying", applying_note);
  if (status == "refused") return Err(refused_lead + text_of(**got, "reason"));
  if (ctx.role == Role::action) return result(waiting, action_note);
  if (status == "asked") return result(waiting, asked_note);
  return result(waiting, unanswered_note(ctx.proposal_wait));
}

Result<NewFile> write_new(const Ctx& ctx, std::string_view kind, Json value) {
  std::string id = mint();
  Json request = {{"type", kind}, {"id", id}, {kind, std::move(value)}};
  if (auto sent = ctx.emit(std::move(request)); !sent) return Err(sent.error());
  auto got = answer(ctx, id, ctx.new_file_wait);
  if (!got) return Err(got.error());
  if (!*got) return NewFile{NewFile::filed, ""};
  if (status_of(*got) == "written") return NewFile{NewFile::written, ""};
  std::string reason = text_of(**got, "reason");
  return NewFile{NewFile::refused, reason.empty() ? not_written : reason};
}

}  // namespace mcp
