#pragma once
/// Self-update: fetches our update manifest, downloads the package it offers, checks the package's
/// minisign signature and puts it in place of the running AppImage. Linked by the desktop library and
/// morvex-ctl; the MCP role never carries it.
///
/// The manifest, served at https://<update host>/updates/latest.json:
///
///   {
///     "version": "0.32.0",                      // semantic version; offered only when newer
///     "date": "2026-12-01T10:00:00Z",           // when it was published (shown as is)
///     "body": "What changed, in Markdown.",
///     "platforms": {
///       "linux-x86_64": {                       // "linux-" and the build's architecture
///         "url": "https://…/Morvex-0.32.0-x86_64.AppImage",
///         "signature": "<Base64 of the package's .minisig file>"
///       }
///     }
///   }
///
/// The manifest itself is not signed, so the signature's trusted comment names the version and the
/// size of the package it signs: it must hold the words "version:<version>" and "size:<bytes>"
/// (sign with `minisign -S -t "version:0.32.0 size:$(stat -c %s Morvex-0.32.0-x86_64.AppImage)"`),
/// the version equal to the offered one and newer than the running one. The comment is checked
/// before the download, which stops past that size. Addresses are https only; the package may not be
/// redirected to plain http.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace updater {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

/// What the updater works with: the plug-in's settings plus the facts of this copy.
struct Config {
  std::vector<std::string> endpoints;  ///< the manifest's address (the first is used)
  std::string pubkey;                  ///< Base64 text of a minisign public-key file
  std::string current_version;         ///< the running version
  /// The file an install replaces; unset: the AppImage this copy runs from, or no install at all.
  std::optional<fs::path> target;
  /// Tests only: plain http to 127.0.0.1. Never set from the environment.
  bool loopback_http = false;
};

/// An update the service offers.
struct Update {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  json raw;
  std::string url;
  std::string signature;
};

inline constexpr std::string_view kNoService = "no update service is set for this build";
inline constexpr std::string_view kOnlyHttps = "update addresses must use https: ";
inline constexpr std::string_view kBadManifest = "the update manifest from {host} is not valid: ";
inline constexpr std::string_view kNoPlatform = "the update manifest from {host} offers nothing for ";
inline constexpr std::string_view kHttpStatus = "{host} answered HTTP ";
inline constexpr std::string_view kUnreachable = "could not reach {host}: ";
inline constexpr std::string_view kCut = "the download from {host} ended early: ";
inline constexpr std::string_view kTooLarge = "the update manifest from {host} is too large";
inline constexpr std::string_view kNoLongerOffers = " no longer offers an update";
inline constexpr std::string_view kNoVersionSigned = "the update package's signed comment names no version";
inline constexpr std::string_view kNoSizeSigned = "the update package's signed comment names no size";
inline constexpr std::string_view kLarger =
    "the download from {host} is larger than the {size} bytes its signature names";
inline constexpr std::string_view kOtherVersion = "the signed package is version {signed}, not the offered {offered}";
inline constexpr std::string_view kNotNewer = "the signed package is version {signed}, not newer than {running}";
inline constexpr std::string_view kCannotReplace =
    "this copy of Morvex cannot replace itself: only an AppImage updates in place";
inline constexpr std::string_view kNoTemp = "could not make a temporary file for the update: ";
inline constexpr std::string_view kInstallFailed = "could not put the update in place: ";

/// The settings ("endpoints", "pubkey") and this copy's facts as a Config.
Config from_settings(const json& settings, std::string current_version);

/// Installs the process's configuration (the hosts call it once at start-up).
void configure(Config config);
/// The installed configuration.
Config config();

/// Compares semantic versions: <0, 0, >0. Unparsable versions sort lowest.
int compare_versions(std::string_view a, std::string_view b);

/// Asks the service; answers the update when a newer version is offered, nothing otherwise.
Result<std::optional<Update>> check(const Config& config);

/// The update record the page gets from a check.
json record(const Update& update);

/// Called per downloaded chunk: its length, and the download's Content-Length when it had one.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

/// A downloaded package in a private temporary folder, removed with the value.
class Download {
 public:
  Download() = default;
  explicit Download(fs::path dir) : dir_(std::move(dir)) {}
  Download(Download&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  Download& operator=(Download&&) = delete;
  ~Download();
  fs::path file() const { return dir_ / "package"; }

 private:
  fs::path dir_;
};

/// The package's size as its signed comment names it, the comment checked with the configured key
/// before anything is downloaded.
Result<std::uint64_t> signed_size(const Config& config, const Update& update);

/// Downloads the package into a private temporary file, stopping past `size` bytes.
Result<Download> download(const Config& config, const Update& update, std::uint64_t size, const OnChunk& on_chunk);

/// Checks the package's signature with the configured key, and that it signs the offered version.
Result<Ok> verify(const Config& config, const Update& update, const fs::path& file);

/// The file an install replaces: the configured one, else the AppImage this copy runs from.
Result<fs::path> target(const Config& config);

/// Puts `file` in place of `target`: written beside it, then renamed over it, keeping its mode.
Result<Ok> install(const fs::path& file, const fs::path& target);

/// Check, download (reporting Started, Progress and Finished through `send`), verify, install.
Result<Ok> install_update(const Config& config, const std::function<void(const json&)>& send);

/// `install_update` (program command) into `commands`, and `plugin:updater|check` into `plugins`.
void register_commands(commands::Table& commands, commands::Table& plugins);

}  // namespace updater
