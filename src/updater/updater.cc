/*
 * Finds, fetches, checks and installs an update of the running app. check() reads the manifest
 * into an offer; install_update() then takes the signed size, downloads up to that size, verifies
 * signature and version, and replaces the target. Network access goes through address(), which
 * vets the URL, and Get, which sets the transfer limits. The installed configuration is shared
 * behind a mutex, and the commands work on a copy of it. A download's temporary folder lasts as
 * long as its Download object.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <utility>

#include "base64.h"
#include "commands.h"
#include "host_facts.h"
#include "json_text.h"
#include "paths.h"
#include "updater/curl_lib.h"
#include "updater/minisign.h"

namespace updater {
namespace {

// 1,048,576 bytes; check() stops the transfer before the body would pass this.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr long kConnectSeconds = 30;
// A transfer that moves less than a byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;

std::string fill(std::string text, std::string_view key, std::string_view value) {
  // The search goes on after the inserted value, so a value that contains the key cannot loop
  // forever.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

std::mutex config_lock;
// Hands out the live object, so callers hold config_lock while they use it.
Config& installed() {
  static Config c;
  return c;
}

// An address we may fetch: https, or in tests plain http to 127.0.0.1; never a host under .invalid.
struct Address {
  std::string url;
  std::string host;
  bool http = false;
  const CurlLib* curl = nullptr;  // loaded: an address is only made once the library is
};

// Loads libcurl on first use and lets its own URL parser split the address, so the host judged
// here is read by the library that will fetch it. The scheme, the host and the reserved names are
// all settled before a request is made.
Result<Address> address(const Config& config, const std::string& url) {
  auto loaded = curl_lib();
  if (!loaded) return Err(loaded.error());
  const CurlLib& curl = **loaded;
  CURLU* u = curl.url();
  std::string scheme, host;
  if (curl.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    // The text belongs to libcurl and has to be released with its own free, after the copy into
    // scheme.
    if (curl.url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    curl.free(part);
    part = nullptr;
    if (curl.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl.free(part);
  }
  curl.url_cleanup(u);
  // Case and trailing dots do not change which host is meant, so they go before the comparisons:
  // "Host.INVALID." becomes "host.invalid" and is caught.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!host.empty() && host.back() == '.') host.pop_back();
  // The default builds name hosts that never resolve; no query leaves the machine for them.
  if (host == "invalid" || host.ends_with(".invalid")) return Err(std::string(kNoService));
  // Needs the test switch and the literal address; "localhost" does not pass.
  bool http = scheme == "http" && config.loopback_http && host == "127.0.0.1";
  // A URL that does not parse leaves host empty and is refused here too.
  if (host.empty() || (scheme != "https" && !http)) return Err(std::string(kOnlyHttps) + url);
  return Address{url, host, http, &curl};
}

// One GET with our limits. `sink` gets each chunk; answering false stops the transfer.
struct Get {
  CURL* h = nullptr;
  // libcurl writes its message here during the transfer. It starts empty, which why() uses to tell
  // whether there is a message.
  char error[CURL_ERROR_SIZE] = {0};
  // Must be set before perform(), since write() calls it for each chunk.
  std::function<bool(const char*, std::size_t)> sink;
  const CurlLib& curl;

  // libcurl is given pointers to this object and its error buffer, so a Get must stay at the same
  // address until its handle is cleaned up.
  Get(const Config& config, const Address& a) : curl(*a.curl) {
    h = curl.easy_init();
    curl.easy_setopt(h, CURLOPT_URL, a.url.c_str());
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, a.http ? "http" : "https");
    // Redirects stay on https, whatever the first address was.
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for timeouts, which do not mix with a program of several
    // threads.
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // libcurl copies string options, so the temporary may go at the end of the statement.
    curl.easy_setopt(h, CURLOPT_USERAGENT, ("morvex/" + config.current_version).c_str());
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Get::write);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, this);
  }
  ~Get() { curl.easy_cleanup(h); }

  static std::size_t write(char* data, std::size_t, std::size_t n, void* self) {
    auto* get = static_cast<Get*>(self);
    // Any count other than n makes libcurl end the transfer with a write error. Callers therefore
    // look at their own flags before the curl code.
    return get->sink(data, n) ? n : 0;
  }

  CURLcode perform() { return curl.easy_perform(h); }

  // The length the server announced, if it did.
  std::optional<std::uint64_t> length() const {
    curl_off_t bytes = -1;
    // libcurl reports -1 when the server gave no length.
    if (curl.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &bytes) != CURLE_OK || bytes < 0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
  }

  long status() const {
    long code = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The buffer holds the detail of this transfer; the fixed text for the code is the fallback.
  std::string why(CURLcode code) const { return error[0] ? std::string(error) : curl.easy_strerror(code); }
};

bool success(long status) { return status >= 200 && status < 300; }

std::string arch_key() { return "linux-" + std::string(host::build_arch()); }

// The version named by the signed comment: its word "version:<v>".
std::optional<std::string> signed_version(const std::string& comment) {
  // "version:1.4.0 size:900" gives "1.4.0". The first word with a value wins, and a bare
  // "version:" is passed over.
  std::istringstream words(comment);
  for (std::string w; words >> w;)
    if (w.starts_with("version:") && w.size() > 8) return w.substr(8);
  return std::nullopt;
}

// The size named by the signed comment: its word "size:<decimal bytes>".
std::optional<std::uint64_t> size_word(const std::string& comment) {
  std::istringstream words(comment);
  for (std::string w; words >> w;) {
    if (!w.starts_with("size:")) continue;
    std::uint64_t n = 0;
    // The whole rest of the word must be digits that fit 64 bits: "size:900" gives 900, while
    // "size:900k" or an overflowing number is passed over and the search goes on.
    auto [end, ec] = std::from_chars(w.data() + 5, w.data() + w.size(), n);
    if (w.size() > 5 && ec == std::errc() && end == w.data() + w.size()) return n;
  }
  return std::nullopt;
}

// The configured key and the offer's signature, parsed.
Result<std::pair<minisign::PublicKey, minisign::Signature>> key_and_signature(const Config& config,
                                                                              const Update& update) {
  // There are two layers of Base64: the setting encodes the text of the key file, and the key line
  // in that text is Base64 again. The manifest's signature is wrapped in the same way.
  auto key_text = base64::decode(config.pubkey);
  auto key =
      key_text ? minisign::parse_key(*key_text) : Result<minisign::PublicKey>(Err(std::string(minisign::kBadKey)));
  if (!key) return Err(key.error());
  auto sig_text = base64::decode(update.signature);
  if (!sig_text) return Err(std::string(minisign::kBadSignatureFile));
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return Err(sig.error());
  return std::pair{*key, *sig};
}

struct SemVer {
  long long major = 0, minor = 0, patch = 0;
  // Empty for a release; otherwise the dot-separated identifiers after the first dash.
  std::vector<std::string> pre;
};

std::optional<long long> number(std::string_view s) {
  // Eighteen digits stay below the limit of long long, so the sum cannot overflow. Leading zeros
  // are refused, though "0" itself is a number.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "1.4.0-rc.2+b7" gives 1, 4, 0 and the identifiers "rc" and "2". Build data after the plus is
// dropped and so has no part in the order.
std::optional<SemVer> semver(std::string_view v) {
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  SemVer out;
  std::string_view core = v;
  // The first dash ends the core, and later ones belong to the identifiers: "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    std::string_view rest = v.substr(dash + 1);
    if (rest.empty()) return std::nullopt;
    std::size_t start = 0;
    while (true) {
      auto dot = rest.find('.', start);
      auto part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (part.empty()) return std::nullopt;
      out.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  long long* fields[] = {&out.major, &out.minor, &out.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(start, i < 2 ? dot - start : std::string_view::npos));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Download::~Download() {
  // An empty path owns no folder. Otherwise the package goes with the object, so it must be
  // installed before that; the error_code overload keeps the destructor from throwing.
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Config from_settings(const json& settings, std::string current_version) {
  Config c;
  c.current_version = std::move(current_version);
  // Missing or mistyped settings are skipped instead of reported, which can leave no endpoint or
  // an empty key for later steps to refuse. The target and the loopback switch are not read from
  // settings.
  if (settings.is_object()) {
    if (auto e = settings.find("endpoints"); e != settings.end() && e->is_array())
      for (const auto& url : *e)
        if (url.is_string()) c.endpoints.push_back(url.get<std::string>());
    if (auto k = settings.find("pubkey"); k != settings.end() && k->is_string()) c.pubkey = k->get<std::string>();
  }
  return c;
}

void configure(Config c) {
  std::lock_guard hold(config_lock);
  installed() = std::move(c);
}

Config config() {
  std::lock_guard hold(config_lock);
  // A copy, so a later configure() does not change an operation under way.
  return installed();
}

int compare_versions(std::string_view a, std::string_view b) {
  auto x = semver(a), y = semver(b);
  // An unreadable version sorts below a readable one, and two unreadable ones count as equal.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  const long long mine[] = {x->major, x->minor, x->patch}, theirs[] = {y->major, y->minor, y->patch};
  for (int i = 0; i < 3; ++i)
    if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
  // A pre-release sorts before its release; identifiers compare numerically when both are numbers.
  if (x->pre.empty() || y->pre.empty()) return (x->pre.empty() ? 1 : 0) - (y->pre.empty() ? 1 : 0);
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    // "rc.2" sorts before "rc.10" because 2 and 10 are compared as numbers; as text the order
    // would be reversed.
    auto m = number(x->pre[i]), n = number(y->pre[i]);
    if (m && n) {
      if (*m != *n) return *m < *n ? -1 : 1;
    } else if (m || n) {
      // A number sorts before a word.
      return m ? -1 : 1;
    } else if (x->pre[i] != y->pre[i]) {
      return x->pre[i] < y->pre[i] ? -1 : 1;
    }
  }
  // With equal beginnings the shorter list comes first: "rc" before "rc.1".
  return x->pre.size() == y->pre.size() ? 0 : (x->pre.size() < y->pre.size() ? -1 : 1);
}

// There are three outcomes: an Err when the service or its manifest fails, an empty optional when
// nothing newer is offered, and otherwise the offer. Nothing in the manifest is verified here;
// that is left to signed_size() and verify().
Result<std::optional<Update>> check(const Config& config) {
  if (config.endpoints.empty()) return Err(std::string(kNoService));
  // The first endpoint is used; there is no fallback to the others.
  auto where = address(config, config.endpoints.front());
  if (!where) return Err(where.error());
  const std::string& host = where->host;
  std::string body;
  bool too_large = false;
  Get get(config, *where);
  get.sink = [&](const char* data, std::size_t n) {
    // Tested before appending, so body cannot pass the limit. The assignment sets the flag and the
    // negation answers false, which stops the transfer.
    if (body.size() + n > kManifestLimit) return !(too_large = true);
    body.append(data, n);
    return true;
  };
  CURLcode code = get.perform();
  // Stopping in the sink makes perform() fail as well, so this comes before the general error,
  // which would call the host unreachable.
  if (too_large) return Err(fill(std::string(kTooLarge), "{host}", host));
  if (code != CURLE_OK) return Err(fill(std::string(kUnreachable), "{host}", host) + get.why(code));
  if (!success(get.status())) return Err(fill(std::string(kHttpStatus), "{host}", host) + std::to_string(get.status()));

  std::string bad = fill(std::string(kBadManifest), "{host}", host);
  json m = json_text::parse_or_discarded(body);
  if (m.is_discarded() || !m.is_object()) return Err(bad + "not a JSON object");
  auto text_of = [&](const json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_of(m, "version");
  if (!version || !semver(*version)) return Err(bad + "no semantic version in \"version\"");
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return Err(bad + "no \"platforms\" object");
  auto mine = platforms->find(arch_key());
  if (mine == platforms->end()) return Err(fill(std::string(kNoPlatform), "{host}", host) + arch_key());
  if (!mine->is_object()) return Err(bad + "\"" + arch_key() + "\" is not an object");
  auto url = text_of(*mine, "url");
  auto signature = text_of(*mine, "signature");
  if (!url || !signature) return Err(bad + "\"" + arch_key() + "\" needs \"url\" and \"signature\" texts");
  // Comes after the checks on the entry, so a malformed manifest is reported even when its version
  // is not newer. An unreadable running version sorts lowest, which makes any valid offer newer.
  if (compare_versions(*version, config.current_version) <= 0) return std::optional<Update>();
  Update u;
  u.version = *version;
  u.current_version = config.current_version;
  u.date = text_of(m, "date").value_or("");
  u.body = text_of(m, "body").value_or("");
  u.raw = m;
  u.url = *url;
  u.signature = *signature;
  return std::optional<Update>(std::move(u));
}

json record(const Update& u) {
  return json{{"version", u.version},
              {"currentVersion", u.current_version},
              {"date", u.date},
              {"body", u.body},
              {"rawJson", u.raw}};
}

// Needs no package: the comment is verified against the signature alone, so the limit for
// download() is known beforehand and does not come from the unsigned manifest.
Result<std::uint64_t> signed_size(const Config& config, const Update& update) {
  auto signed_by = key_and_signature(config, update);
  if (!signed_by) return Err(signed_by.error());
  auto comment = minisign::verify_comment(signed_by->first, signed_by->second);
  if (!comment) return Err(comment.error());
  auto size = size_word(*comment);
  if (!size) return Err(std::string(kNoSizeSigned));
  return *size;
}

Result<Download> download(const Config& config, const Update& update, std::uint64_t size, const OnChunk& on_chunk) {
  auto where = address(config, update.url);
  if (!where) return Err(where.error());
  const std::string& host = where->host;
  std::string tmp = (fs::temp_directory_path() / "morvex-update-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmp holds the real path afterwards.
  if (!mkdtemp(tmp.data())) return Err(std::string(kNoTemp) + paths::sys_error(tmp, errno));
  // From here the object owns the folder, and each failing return below removes it.
  Download done{fs::path(tmp)};
  int fd = ::open(done.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err(std::string(kNoTemp) + paths::sys_error(done.file(), errno));

  Get get(config, *where);
  std::optional<std::uint64_t> total;
  // Stays at or below size, so size - received cannot wrap. With size 100 and 90 received, a chunk
  // of 10 passes and one of 20 stops the transfer.
  std::uint64_t received = 0;
  bool first = true, refused = false, larger = false;
  int write_error = 0;
  get.sink = [&](const char* data, std::size_t n) {
    if (first) {
      first = false;
      // An error page is not a package: stop before a byte of it is kept or reported.
      if (!success(get.status())) return !(refused = true);
      total = get.length();
      // An announced length above the signed size ends the transfer before anything is written.
      if (total && *total > size) return !(larger = true);
    }
    // A server that sends more than was signed is stopped there, not when the disk is full.
    if (n > size - received) return !(larger = true);
    // write() may take just part of the chunk, so the rest is offered again.
    for (std::size_t off = 0; off < n;) {
      ssize_t w = ::write(fd, data + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        write_error = errno;
        return false;
      }
      off += static_cast<std::size_t>(w);
    }
    received += n;
    // Reported after the bytes are written, so progress does not count a refused chunk.
    if (on_chunk) on_chunk(n, total);
    return true;
  };
  CURLcode code = get.perform();
  bool closed = ::close(fd) == 0;
  long status = get.status();
  // The second half covers a reply without a body, for which the sink is not called. This and the
  // next two tests come before the curl code, because a stop by the sink shows there as a plain
  // write error.
  if (refused || (code == CURLE_OK && !success(status)))
    return Err(fill(std::string(kHttpStatus), "{host}", host) + std::to_string(status));
  if (write_error) return Err(std::string(kNoTemp) + paths::sys_error(done.file(), write_error));
  if (larger) return Err(fill(fill(std::string(kLarger), "{host}", host), "{size}", std::to_string(size)));
  auto cut = [&] {
    std::string got = std::to_string(received) + " of " + (total ? std::to_string(*total) : "?") + " bytes";
    return Err(fill(std::string(kCut), "{host}", host) + got);
  };
  if (code == CURLE_PARTIAL_FILE) return cut();
  if (code != CURLE_OK) return Err(fill(std::string(kUnreachable), "{host}", host) + get.why(code));
  // Applies when the server announced a length; without one, total is empty and there is nothing
  // to compare.
  if (total && received != *total) return cut();
  if (!closed) return Err(std::string(kNoTemp) + paths::sys_error(done.file(), errno));
  return done;
}

Result<Ok> verify(const Config& config, const Update& update, const fs::path& file) {
  auto signed_by = key_and_signature(config, update);
  if (!signed_by) return Err(signed_by.error());
  auto comment = minisign::verify(signed_by->first, signed_by->second, file);
  if (!comment) return Err(comment.error());
  // The manifest is unsigned: only the signed comment says which version this package is.
  auto version = signed_version(*comment);
  if (!version) return Err(std::string(kNoVersionSigned));
  // Compared as text, so even different build data after a plus counts as another version.
  if (*version != update.version)
    return Err(fill(fill(std::string(kOtherVersion), "{signed}", *version), "{offered}", update.version));
  // check() compared the version the manifest claims; this compares the signed one, so an older
  // package with a valid signature is not installed over a newer copy.
  if (compare_versions(*version, config.current_version) <= 0)
    return Err(fill(fill(std::string(kNotNewer), "{signed}", *version), "{running}", config.current_version));
  return Ok{};
}

Result<fs::path> target(const Config& config) {
  // A configured target wins and skips the test for the kind of bundle.
  if (config.target) return *config.target;
  if (host::bundle_kind() != "appimage") return Err(std::string(kCannotReplace));
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return Err(std::string(kCannotReplace));
  // readlink adds no terminating zero, so the path is built from its length.
  auto image = host::appimage_of(fs::path(std::string(self, n)), std::getenv("APPIMAGE"), fs::temp_directory_path());
  if (!image) return Err(std::string(kCannotReplace));
  return *image;
}

// Copies into a temporary file beside the target and renames it over the target as the last step.
// Until then the target is untouched, so a failed copy leaves the old one in place.
Result<Ok> install(const fs::path& file, const fs::path& target) {
  auto fail = [&](const fs::path& p, int err) { return Err(std::string(kInstallFailed) + paths::sys_error(p, err)); };
  mode_t mode = 0755;
  struct stat st;
  // An existing target passes on its permission bits; 0755 is for a target that is not there yet.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(file, errno);
  // The same folder means the same file system, which rename() needs to replace the target in one
  // step.
  std::string beside = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int out = mkostemp(beside.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(target.parent_path(), err);
  }
  // Holds the first error; the later steps run only while it is zero, apart from the close.
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      off += w;
    }
    // The break above leaves just the write loop; this one ends the copy.
    if (err) break;
  }
  ::close(in);
  // mkostemp creates the file readable and writable by its owner alone, so the mode has to be set
  // before the rename.
  if (!err && ::fchmod(out, mode) != 0) err = errno;
  // Flushed before the rename, so that after a crash the target's name does not stand for data
  // that had not reached the disk.
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  if (!err && ::rename(beside.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(beside.c_str());
    return fail(target, err);
  }
  return Ok{};
}

Result<Ok> install_update(const Config& config, const std::function<void(const json&)>& send) {
  // 1. What this copy can do: a copy that cannot replace itself stops before any download.
  auto into = target(config);
  if (!into) return Err(into.error());
  // 2. The offer.
  auto offered = check(config);
  if (!offered) return Err(offered.error());
  // The manifest is fetched anew for the install, so an offer shown earlier may be gone.
  if (!*offered) {
    // front() is valid here, as check() answers an Err when there are no endpoints.
    auto where = address(config, config.endpoints.front());
    return Err((where ? where->host : std::string()) + std::string(kNoLongerOffers));
  }
  const Update& update = **offered;
  // 3. The size the signature names, checked before a byte is fetched; then the package, with progress.
  auto size = signed_size(config, update);
  if (!size) return Err(size.error());
  bool started = false;
  auto got = download(config, update, *size, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    // "Started" waits for the first accepted chunk, because the announced length is known from
    // then on; contentLength is null if the server gave none.
    if (!started) {
      started = true;
      send(json{{"event", "Started"}, {"data", {{"contentLength", total ? json(*total) : json(nullptr)}}}});
    }
    send(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
  });
  if (!got) return Err(got.error());
  // Marks the end of the transfer, not of the install: the signature check and the replacement can
  // still fail after it.
  send(json{{"event", "Finished"}});
  // 4. Nothing touches the target before the signature holds.
  if (auto checked = verify(config, update, got->file()); !checked) return Err(checked.error());
  // 5. In place.
  return install(got->file(), *into);
}

void register_commands(commands::Table& t, commands::Table& plugins) {
  using commands::Args;
  using commands::Reply;
  t.add("install_update", commands::Runs::worker, [](Args& a) -> Reply {
    auto channel = a.channel("onEvent");
    if (!a) return a.error();
    // The events go out while the worker runs; the reply itself carries just success, as a JSON
    // null, or the error.
    auto done = install_update(config(), [&](const json& m) { events::send(channel, m); });
    if (!done) return Err(done.error());
    return json();
  });
  plugins.add("plugin:updater|check", commands::Runs::worker, [](Args&) -> Reply {
    auto offered = check(config());
    if (!offered) return Err(offered.error());
    // A JSON null tells the caller that there is nothing newer, as distinct from an error.
    if (!*offered) return json();
    return record(**offered);
  });
}

}  // namespace updater
