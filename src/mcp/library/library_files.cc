#include "mcp/library/library_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "base64.h"
#include "files.h"
#include "json_text.h"
#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/inside.h"
#include "mcp/text.h"
#include "paths.h"
#include "pdf/pdf.h"
#include "utf8.h"

namespace mcp::library_files {

namespace {

// Text is classified a block at a time, so a large binary file ends the read at its first block.
constexpr std::size_t kBlock = 65536;
// Bytes of the file each kind reads at most. An image goes out whole in Base64, a third larger; a
// text's share leaves room for the rest of its answer.
constexpr std::size_t kImageLimit = (ANSWER_BYTES - 65536) / 4 * 3;
constexpr std::size_t kTextLimit = ANSWER_BYTES - 65536;
constexpr std::size_t kPdfLimit = std::size_t(1) << 30;

constexpr const char* kTooLargeImage =
    "This image is too large to carry in one answer, so it is left out. The human can open it from the Library.";

fs::path folder(const Ctx& ctx) { return ctx.project / "files"; }

// The entry `name` of the folder, followed while it stays there; false when nothing may be read there.
bool stat_in(const Ctx& ctx, const std::string& name, struct stat& st) {
  auto fd = inside::open(ctx.project, folder(ctx) / name, O_PATH);
  return fd && *fd && ::fstat((*fd)->get(), &st) == 0;
}

// The most bytes a file name takes on the file systems the Library lives on.
constexpr std::size_t kNameBytes = 255;

// The name rule the app adds files by: no control character, DEL or line separator (NEL, U+2028, U+2029), which
// would break the name across lines wherever it is shown.
bool acceptable(std::string_view name) {
  if (trim(name).empty() || name.size() > kNameBytes || name.starts_with('.')) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  for (std::string_view bad : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    if (name.find(bad) != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 0x7f; });
}

std::string lower_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The length of the tail of `bytes` that starts a UTF-8 sequence the block does not finish.
std::size_t unfinished(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

/// A text file's start: all of it, or its first `limit` bytes (less a character cut in two) when
/// `cut`.
struct TextStart {
  std::string text;
  bool cut = false;
};

// The file as text up to `limit` bytes, or none as soon as a block shows it is not text (a zero
// byte, or bytes that are not UTF-8).
Result<std::optional<TextStart>> as_text(int fd, const fs::path& path, std::size_t limit) {
  std::string text, block(kBlock, '\0');
  std::size_t checked = 0;
  bool cut = false;
  for (;;) {
    if (text.size() >= limit) {
      char probe;
      ssize_t more = ::read(fd, &probe, 1);
      cut = more != 0;
      break;
    }
    ssize_t n = ::read(fd, block.data(), std::min(block.size(), limit - text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(paths::sys_error(path, errno));
    }
    if (n == 0) break;
    std::string_view got(block.data(), static_cast<std::size_t>(n));
    if (got.find('\0') != std::string_view::npos) return std::optional<TextStart>();
    text.append(got);
    std::string_view pending = std::string_view(text).substr(checked);
    std::size_t whole = pending.size() - unfinished(pending);
    if (!utf8::valid(pending.substr(0, whole))) return std::optional<TextStart>();
    checked += whole;
  }
  // A character the cut split in two is left out with the rest.
  if (cut) text.resize(checked);
  if (checked != text.size()) return std::optional<TextStart>();
  return std::optional<TextStart>(TextStart{std::move(text), cut});
}

// How many bytes of `text` an answer of `budget` bytes carries, ending on a character boundary.
// The text is escaped twice on its way out: as a JSON string in the pretty result, and that result
// as a JSON string in the response line.
std::size_t fitting(std::string_view text, std::size_t budget) {
  std::size_t cost = 0, i = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t add = c == '"' || c == '\\'                                           ? 4
                      : c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f' ? 3
                      : c < 0x20                                                      ? 7
                                                                                      : 1;
    if (add > budget - cost) break;
    cost += add;
  }
  while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) --i;
  return i;
}

using ReadPdf = void (*)(PdfCall*);

// The PDF library beside the executable, loaded once.
Result<ReadPdf> pdf_reader() {
  static Result<ReadPdf> loaded = []() -> Result<ReadPdf> {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return Err(std::string("/proc/self/exe: ") + std::strerror(errno));
    std::string lib(self, static_cast<std::size_t>(n));
    lib.erase(lib.rfind('/') + 1);
    lib += "libmorvex-pdf.so";
    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Err(std::string(::dlerror()));
    auto entry = reinterpret_cast<ReadPdf>(::dlsym(handle, "morvex_read_pdf"));
    if (!entry) return Err(lib + ": no morvex_read_pdf");
    return entry;
  }();
  return loaded;
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// This process's address space in bytes (VmSize), 0 when it cannot be read.
std::uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

// The child's side: limits, the reading, its answer as one JSON text on `out`, and an exit that
// runs none of the server's clean-up.
[[noreturn]] void read_in_child(ReadPdf reader, std::string_view name, int fd, const fs::path& path,
                                const std::optional<std::string>& pages, int out, std::uint64_t vm_now, pid_t server) {
  // A child left running by a server that was killed would read on for nobody.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(0);
  // Standard output is the agent's connection: nothing of the child's may reach it.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
  }
  // SIGXCPU ends it at the soft limit; the hard one (SIGKILL) is for a reader that catches that.
  rlimit cpu{static_cast<rlim_t>(PDF_SECONDS), static_cast<rlim_t>(PDF_SECONDS + 1)};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (vm_now > 0) {
    struct stat st {};
    std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = vm_now + std::min<std::uint64_t>(size, kPdfLimit) + PDF_MEMORY;
    ::setrlimit(RLIMIT_AS, &limit);
  }
  std::string text;
  try {
    Result<Json> got = Err("");
    // Read here, within the child's memory limit: the server never holds the file.
    auto bytes = ::files::read_fd(fd, path, kPdfLimit);
    if (bytes) {
      PdfCall call{name, *bytes, &pages, &got};
      reader(&call);
    } else {
      got = Err(bytes.error());
    }
    Json answer = Json::object();
    // Moved in, not listed: a list would copy every Base64 text.
    if (got)
      answer["ok"] = std::move(*got);
    else
      answer["error"] = got.error();
    text = compact(answer);
  } catch (const std::bad_alloc&) {
    text = compact(Json{{"error", unread(name, TOO_LARGE)}});
  } catch (...) {
    text = compact(Json{{"error", unread(name, "the reader failed")}});
  }
  ::files::write_all(out, text);
  ::_exit(0);
}

struct ChildAnswer {
  std::string text;
  bool timed_out = false;
  int signal = 0;
};

// Everything the child writes until it closes its end, then how it ended; past `limit` it is killed.
ChildAnswer collect(int from_child, pid_t pid, std::chrono::seconds limit) {
  ChildAnswer answer;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      answer.timed_out = true;
      break;
    }
    pollfd p{from_child, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(from_child, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answer.text.append(buf, static_cast<std::size_t>(n));
  }
  // The child ends right after its answer; one that lingers past the deadline is stopped too.
  int status = 0;
  for (;;) {
    if (answer.timed_out) ::kill(pid, SIGKILL);
    pid_t ended = ::waitpid(pid, &status, answer.timed_out ? 0 : WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline)
      answer.timed_out = true;
    else if (ended == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!answer.timed_out && WIFSIGNALED(status)) answer.signal = WTERMSIG(status);
  return answer;
}

}  // namespace

Result<std::vector<std::string>> names(const Ctx& ctx) {
  fs::path dir = folder(ctx);
  std::vector<std::string> out;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return out;
  auto held = inside::folder(ctx.project, dir);
  // A link in place of the folder is no Library of this project.
  if (!held && held.error() == inside::forbidden(dir)) return out;
  if (!held) return Err(held.error());
  if (!*held) return out;
  auto all = inside::names((*held)->get(), dir);
  if (!all) return Err(all.error());
  for (std::string_view name : *all) {
    if (name.starts_with('.')) continue;
    // A link that leads nowhere, or out of the folder, is no file to read.
    if (!stat_in(ctx, std::string(name), st) || S_ISDIR(st.st_mode)) continue;
    out.push_back(utf8::lossy(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (acceptable(name)) {
    struct stat st;
    if (stat_in(ctx, std::string(name), st) && S_ISREG(st.st_mode)) return std::nullopt;
  }
  auto all = names(ctx);
  std::string refusal = "This project has no file called " + std::string(name) + ".";
  if (!all || all->empty()) return refusal + " It has none.";
  return refusal + " It has: " + board::join(*all, ", ") + ".";
}

std::optional<std::string> image_type(std::string_view name) {
  std::string ext = lower_extension(name);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

Result<Json> read_pdf(std::string_view name, int fd, const fs::path& path, const std::optional<std::string>& pages) {
  auto reader = pdf_reader();
  if (!reader)
    return Err(std::string(name) + " could not be read as a PDF: the PDF reader did not load (" + reader.error() +
               ").");
  // A hostile PDF can crash the readers, hold them for hours or eat all memory; in a child process
  // with limits, none of that ends this server or its agent's connection.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err(unread(name, std::strerror(errno)));
  Closer from_child{pipe_fds[0]};
  std::uint64_t vm_now = address_space();
  pid_t server = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(pipe_fds[1]);
    return Err(unread(name, std::strerror(err)));
  }
  if (pid == 0) read_in_child(*reader, name, fd, path, pages, pipe_fds[1], vm_now, server);
  ::close(pipe_fds[1]);
  auto child = collect(pipe_fds[0], pid, std::chrono::seconds(PDF_WAIT_SECONDS));
  if (child.timed_out || child.signal == SIGXCPU) return Err(unread(name, TOO_SLOW));
  if (child.signal != 0) {
    // The address-space limit makes allocations fail; some readers abort on that instead of throwing.
    std::string how = ::strsignal(child.signal);
    return Err(unread(name, "the reader stopped on it (" + how + ")"));
  }
  Json answer = json_text::parse_or_discarded(child.text);
  if (!answer.is_object()) return Err(unread(name, "the reader gave no answer"));
  if (answer.contains("error") && answer["error"].is_string()) return Err(answer["error"].get<std::string>());
  if (!answer.contains("ok")) return Err(unread(name, "the reader gave no answer"));
  return std::move(answer["ok"]);
}

Result<Json> list_files(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  auto all = names(ctx);
  if (!all) return Err(all.error());
  Json files = Json::array();
  for (const auto& name : *all) {
    fs::path path = folder(ctx) / name;
    auto fd = inside::open(ctx.project, path, O_PATH);
    if (!fd) return Err(fd.error());
    if (!*fd) return Err(paths::sys_error(path, ENOENT));
    struct stat st;
    if (::fstat((*fd)->get(), &st) != 0) return Err(paths::sys_error(path, errno));
    files.push_back({{"name", name}, {"title", name}, {"size", static_cast<std::uint64_t>(st.st_size)}});
  }
  return Json{{"count", files.size()}, {"files", std::move(files)}};
}

Result<Json> get_file(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  if (auto missing = known(ctx, a->name)) return Err(*missing);
  fs::path path = folder(ctx) / a->name;
  // Opened without waiting: a FIFO put there after the check would block the open.
  auto held = inside::open(ctx.project, path, O_RDONLY | O_NONBLOCK);
  if (!held) return Err(held.error());
  if (!*held) return Err(paths::sys_error(path, ENOENT));
  int fd = (*held)->get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(paths::sys_error(path, errno));
  if (!S_ISREG(st.st_mode)) return Err(path.string() + ": not a regular file");
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string no_pages = "pages is for a PDF, and " + a->name + " is not one. Leave it out.";

  std::string ext = lower_extension(a->name);
  if (ext == "pdf") {
    return read_pdf(a->name, fd, path, a->pages);
  }
  if (auto type = image_type(a->name)) {
    if (a->pages) return Err(no_pages);
    Json header = {{"name", a->name}, {"size", size}, {"kind", "image"}, {"mimeType", *type}};
    Json items = Json::array({{{"type", "text"}, {"text", pretty(header)}}});
    if (size > kImageLimit) {
      items.push_back({{"type", "text"}, {"text", kTooLargeImage}});
      return Json{{"__content", std::move(items)}};
    }
    auto bytes = ::files::read_fd(fd, path, kImageLimit);
    if (!bytes) return Err(bytes.error());
    Json image = Json::object();
    image["type"] = "image";
    image["data"] = base64::encode(*bytes);
    image["mimeType"] = *type;
    items.push_back(std::move(image));
    return Json{{"__content", std::move(items)}};
  }
  if (a->pages) return Err(no_pages);
  auto text = as_text(fd, path, kTextLimit);
  if (!text) return Err(text.error());
  if (!*text) return Json{{"name", a->name}, {"size", size}, {"kind", "binary"}, {"note", BINARY_NOTE}};
  std::string& whole = (*text)->text;
  std::size_t kept = fitting(whole, kTextLimit);
  if (!(*text)->cut && kept == whole.size())
    return Json{{"name", a->name}, {"size", whole.size()}, {"kind", "text"}, {"text", std::move(whole)}};
  whole.resize(kept);
  std::string note = "Only the first " + std::to_string(kept) + " of its " + std::to_string(size) +
                     " bytes are here: one answer carries at most " + ::files::size_text(ANSWER_BYTES) +
                     ". The human can open the whole file from the Library.";
  return Json{
      {"name", a->name}, {"size", size}, {"kind", "text"}, {"text", std::move(whole)}, {"note", std::move(note)}};
}

}  // namespace mcp::library_files
