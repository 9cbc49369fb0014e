/*
 * Lists the files in a project's files folder and hands one back as text, an image, PDF content or
 * a note that it is binary. get_file has known() accept the name first, then opens the file once
 * and works from that descriptor. The extension picks the PDF and image paths, and the bytes
 * decide between text and binary for the rest. PDF reading sits in a shared library that is loaded
 * at the first PDF and then kept.
 */
#include "mcp/library_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base64.h"
#include "files.h"
#include "mcp/cards.h"
#include "mcp/content.h"
#include "mcp/text.h"
#include "paths.h"
#include "pdf/pdf.h"
#include "utf8.h"

namespace mcp::library_files {

namespace {

// Text is classified a block at a time, so a large binary file ends the read at its first block.
constexpr std::size_t kBlock = 65536;

fs::path folder(const Ctx& ctx) { return ctx.project / "files"; }

// A name must be a single path component. The ban on a leading dot covers both .. and hidden
// files. A zero byte is refused because c_str() would end the path there, and a different file
// would be looked up.
bool acceptable(std::string_view name) {
  return !trim(name).empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         !name.starts_with('.') && name.find('\0') == std::string_view::npos;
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
  // A UTF-8 sequence has at most 4 bytes, so an unfinished one leaves at most 3. The euro sign is
  // E2 82 AC: if the block ends after E2 82, the second step back finds E2, whose length 3 exceeds
  // 2, and the answer is 2. With AC present the answer is 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
    // A byte that cannot start a sequence counts as length 1, so it is not held back and
    // utf8::valid gets to refuse it.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

// The whole file as text, or none as soon as a block shows it is not text (a zero byte, or bytes
// that are not UTF-8).
Result<std::optional<std::string>> as_text(int fd, const fs::path& path) {
  std::string text, block(kBlock, '\0');
  // The text before this offset has passed the UTF-8 check. When a block ends inside a character,
  // its first bytes stay beyond the offset and are tested again together with the next block.
  std::size_t checked = 0;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(paths::sys_error(path, errno));
    }
    if (n == 0) break;
    std::string_view got(block.data(), static_cast<std::size_t>(n));
    if (got.find('\0') != std::string_view::npos) return std::optional<std::string>();
    text.append(got);
    std::string_view pending = std::string_view(text).substr(checked);
    std::size_t whole = pending.size() - unfinished(pending);
    if (!utf8::valid(pending.substr(0, whole))) return std::optional<std::string>();
    checked += whole;
  }
  // Bytes still unchecked at the end are a character the file cuts short, so it is not text. An
  // empty file passes, as text of size 0.
  if (checked != text.size()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

using ReadPdf = void (*)(PdfCall*);

// The PDF library beside the executable, loaded once.
Result<ReadPdf> pdf_reader() {
  // A static local is set once, even when threads arrive together. It keeps a failure too, so a
  // library that did not load is not tried again.
  static Result<ReadPdf> loaded = []() -> Result<ReadPdf> {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n < 0) return Err(std::string("/proc/self/exe: ") + std::strerror(errno));
    // readlink writes no closing zero, so the length must come from n. Cutting after the last
    // slash turns /opt/app/server into /opt/app/.
    std::string lib(self, static_cast<std::size_t>(n));
    lib.erase(lib.rfind('/') + 1);
    lib += "libmorvex-pdf.so";
    // RTLD_NOW makes unresolved functions fail here, not halfway through a PDF. The handle stays
    // open because the returned function pointer is good only while the library is loaded.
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

}  // namespace

Result<std::vector<std::string>> names(const Ctx& ctx) {
  fs::path dir = folder(ctx);
  std::vector<std::string> out;
  struct stat st;
  // A project without the folder simply has no files, so this is an empty list and not an error.
  if (::stat(dir.c_str(), &st) != 0) return out;
  auto all = entries(dir);
  if (!all) return Err(all.error());
  for (std::string_view name : *all) {
    if (name.starts_with('.')) continue;
    // A link that leads nowhere is no file to read.
    if (::stat((dir / std::string(name)).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(utf8::lossy(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (acceptable(name)) {
    struct stat st;
    if (::stat((folder(ctx) / std::string(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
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

Result<Json> read_pdf(std::string_view name, std::string_view bytes, const std::optional<std::string>& pages) {
  auto reader = pdf_reader();
  if (!reader) return Err(std::string(name) + " could not be read as a PDF: the PDF reader did not load (" + reader.error() + ").");
  Result<Json> out = Err("");
  // The entry point returns nothing, so the answer comes back through the pointer to out.
  // Everything the call borrows lives until it returns.
  PdfCall call{name, bytes, &pages, &out};
  (*reader)(&call);
  return out;
}

Result<Json> list_files(Ctx& ctx, const Json& args) {
  if (auto a = decode<Empty>(args); !a) return Err(a.error());
  auto all = names(ctx);
  if (!all) return Err(all.error());
  Json files = Json::array();
  for (const auto& name : *all) {
    fs::path path = folder(ctx) / name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Err(paths::sys_error(path, errno));
    files.push_back({{"name", name}, {"title", name}, {"size", static_cast<std::uint64_t>(st.st_size)}});
  }
  return Json{{"count", files.size()}, {"files", std::move(files)}};
}

Result<Json> get_file(Ctx& ctx, const Json& args) {
  auto a = decode<NameArg>(args);
  if (!a) return Err(a.error());
  if (auto missing = known(ctx, a->name)) return Err(*missing);
  fs::path path = folder(ctx) / a->name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(paths::sys_error(path, errno));
  Closer closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Err(paths::sys_error(path, errno));
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  std::string ext = lower_extension(a->name);
  auto type = image_type(a->name);
  // These files are read whole, chosen by extension alone. Others go through as_text, which can
  // stop at the first block.
  if (ext == "pdf" || type) {
    auto bytes = ::files::read_fd(fd, path);
    if (!bytes) return Err(bytes.error());
    if (ext == "pdf") return read_pdf(a->name, *bytes, a->pages);
    if (a->pages) return Err("pages is for a PDF, and " + a->name + " is not one. Leave it out.");
    Json header = {{"name", a->name}, {"size", bytes->size()}, {"kind", "image"}, {"mimeType", *type}};
    return Json{{"__content",
                 {{{"type", "text"}, {"text", pretty(header)}},
                  {{"type", "image"}, {"data", base64::encode(*bytes)}, {"mimeType", *type}}}}};
  }
  if (a->pages) return Err("pages is for a PDF, and " + a->name + " is not one. Leave it out.");
  auto text = as_text(fd, path);
  if (!text) return Err(text.error());
  if (*text) return Json{{"name", a->name}, {"size", (*text)->size()}, {"kind", "text"}, {"text", std::move(**text)}};
  // as_text may have stopped early, so the size comes from fstat, not from the bytes read.
  return Json{{"name", a->name}, {"size", size}, {"kind", "binary"}, {"note", BINARY_NOTE}};
}

}  // namespace mcp::library_files
