#include "mcp/own_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "json_text.h"
#include "mcp/board.h"
#include "mcp/inside.h"
#include "paths.h"

namespace mcp::own_log {

namespace {

constexpr std::size_t kBlock = std::size_t(1) << 20;
// The bytes before the read offset that must still be there for the log to count as the one read.
constexpr std::size_t kTail = 64;

std::atomic<std::size_t> parsed{0};

struct Kept {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t offset = 0;  // through the last "\n" read
  std::string tail;          // the bytes just before `offset`
  std::shared_ptr<Summary> summary = std::make_shared<Summary>();
};

std::mutex lock;
std::map<std::filesystem::path, Kept> kept;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The log opened as its writer opens it, in the project folder above its events folder: a link
// there leads nowhere else. -1 with errno ENOENT when it is missing.
Result<int> open_log(const std::filesystem::path& path) {
  auto fd = inside::open(path.parent_path().parent_path(), path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (!fd) return Err(fd.error());
  if (!*fd) {
    errno = ENOENT;
    return -1;
  }
  return (*fd)->release();
}

// All `size` bytes at `offset`, or false when the file ends first or a read fails (errno set).
bool read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Only lines that may say one of these types are parsed; "\u" could spell one in escapes.
bool may_matter(std::string_view line) {
  for (std::string_view word : {"propose", "answer", "create", "\\u"})
    if (line.find(word) != std::string_view::npos) return true;
  return false;
}

// One non-empty line into the summary; `text` is empty for a line too long to read.
void take(Summary& s, Span span, std::string_view text) {
  if (span.size == 0) return;
  std::size_t index = s.count++;
  if (text.empty() || !may_matter(text)) return;
  ++parsed;
  Json line = json_text::parse_or_discarded(text);
  if (!line.is_object()) return;
  auto it = line.find("morvex");
  if (it == line.end()) return;
  const Json& e = *it;
  std::string type = board::text(e, "type");
  if (type == "propose") {
    s.open.push_back({board::text(e, "id"), board::text(e, "tool"), span});
  } else if (type == "answer") {
    std::string closed = board::text(e, "proposal");
    std::erase_if(s.open, [&](const Open& p) { return p.id == closed; });
  } else if (type == "create") {
    s.filed.push_back({index, board::text(e, "id"), span});
  }
}

bool still_there(int fd, const Kept& k, const struct stat& st) {
  if (k.dev != st.st_dev || k.ino != st.st_ino || static_cast<std::uint64_t>(st.st_size) < k.offset) return false;
  std::string now(k.tail.size(), '\0');
  return read_at(fd, k.offset - k.tail.size(), now.data(), now.size()) && now == k.tail;
}

}  // namespace

Result<std::shared_ptr<const Summary>> summary(const std::filesystem::path& path) {
  auto opened = open_log(path);
  if (!opened) return Err(opened.error());
  Fd f{*opened};
  std::lock_guard<std::mutex> hold(lock);
  if (f.fd < 0) {
    if (errno != ENOENT) return Err(paths::sys_error(path, errno));
    kept.erase(path);
    return std::shared_ptr<const Summary>(std::make_shared<Summary>());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Err(paths::sys_error(path, errno));
  if (S_ISDIR(st.st_mode)) return Err(paths::sys_error(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(path.string() + ": not a regular file");

  Kept& k = kept[path];
  if (!still_there(f.fd, k, st)) k = Kept{st.st_dev, st.st_ino};
  // A summary handed out earlier may still be held: it is not changed under its holder.
  if (k.summary.use_count() > 1) k.summary = std::make_shared<Summary>(*k.summary);
  Summary& s = *k.summary;

  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  std::string carried;  // the start of a line that runs past a block, unless too long to keep
  std::uint64_t pos = k.offset, line_start = k.offset;
  for (;;) {
    ssize_t n = ::pread(f.fd, block.get(), kBlock, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      kept.erase(path);
      return Err(paths::sys_error(path, err));
    }
    if (n == 0) break;
    const char* data = block.get();
    std::size_t size = static_cast<std::size_t>(n), from = 0;
    while (const void* nl = std::memchr(data + from, '\n', size - from)) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
      Span span{line_start, static_cast<std::size_t>(pos + end - line_start)};
      std::string_view text;
      if (span.size <= kLineLimit) {
        if (line_start >= pos) {
          text = std::string_view(data + from, end - from);
        } else {
          carried.append(data + from, end - from);
          text = carried;
        }
      }
      take(s, span, text);
      carried.clear();
      from = end + 1;
      line_start = pos + from;
      k.offset = line_start;
    }
    if (pos + size - line_start <= kLineLimit)
      carried.append(data + from, size - from);
    else
      carried.clear();
    pos += size;
  }

  k.tail.resize(std::min<std::uint64_t>(kTail, k.offset));
  if (!read_at(f.fd, k.offset - k.tail.size(), k.tail.data(), k.tail.size()))
    k.dev = 0, k.ino = 0;  // read afresh next time
  if (pos == line_start) return std::shared_ptr<const Summary>(k.summary);
  // A last line without its "\n" counts, but is read again next time: its writer may not be done.
  auto with_last = std::make_shared<Summary>(s);
  Span span{line_start, static_cast<std::size_t>(pos - line_start)};
  take(*with_last, span, span.size <= kLineLimit ? std::string_view(carried) : std::string_view());
  return std::shared_ptr<const Summary>(with_last);
}

Result<Json> event(const std::filesystem::path& path, const Span& span, std::string_view id) {
  auto changed = [&] {
    std::lock_guard<std::mutex> hold(lock);
    kept.erase(path);
    return Err(path.string() + ": changed while it was read");
  };
  auto opened = open_log(path);
  if (!opened) return Err(opened.error());
  Fd f{*opened};
  if (f.fd < 0) return changed();
  std::string text(span.size, '\0');
  if (!read_at(f.fd, span.offset, text.data(), text.size())) return changed();
  ++parsed;
  Json line = json_text::parse_or_discarded(text);
  if (!line.is_object() || !line.contains("morvex")) return changed();
  Json e = std::move(line["morvex"]);
  if (board::text(e, "id") != id) return changed();
  return e;
}

std::size_t parsed_lines() { return parsed; }

}  // namespace mcp::own_log
