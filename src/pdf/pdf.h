#pragma once
/// Reading PDFs for agents: qpdf loads the file, tells encryption, finds the pages and their
/// images; poppler gives each page's text; zlib packs raw pixels as PNG. This code lives in
/// `libmorvex-pdf.so`, which the MCP server loads on its first PDF, so no other start pays for
/// these libraries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace mcp::library_files {

using Json = nlohmann::ordered_json;

/// Pages one call reads, characters of page text it returns, images it returns.
inline constexpr std::uint32_t MAX_PAGES = 20;
inline constexpr std::size_t MAX_CHARS = 100000;
inline constexpr std::size_t MAX_IMAGES = 5;
/// A page with at most this many non-blank characters may be a scan.
inline constexpr std::size_t SCAN_CHARS = 15;
/// Dictionaries the search for a page's resources climbs.
inline constexpr int RESOURCE_DEPTH = 64;
/// The most bytes a page's text or a decoded image stream may take.
inline constexpr std::size_t DECODE_BOUND = 67108864;
/// The most bytes one `get_file` answer carries, so that one call never floods the agent's context
/// (or the server's memory): an image that would pass it is scaled down or left out.
inline constexpr std::size_t ANSWER_BYTES = std::size_t(16) << 20;
/// The most file bytes of one image in a PDF's answer: five of them in Base64 and a call's text fit
/// within ANSWER_BYTES.
inline constexpr std::size_t IMAGE_BYTES = std::size_t(2) << 20;
/// Page trees deeper than this are refused before anything walks them: the readers walk them
/// recursively, and a few megabytes of nesting would overflow the stack.
inline constexpr int TREE_DEPTH = 64;
/// A PDF is read in a child process of the server that gets this much processor time and this much
/// memory beyond the server's own; past either it is stopped and the call answers `unread`. The time
/// is the child's own, so a busy machine does not turn a good PDF away; a child that waits instead
/// of working is stopped after PDF_WAIT_SECONDS.
inline constexpr int PDF_SECONDS = 10;
inline constexpr int PDF_WAIT_SECONDS = 60;
inline constexpr std::size_t PDF_MEMORY = std::size_t(1) << 30;

/// The reasons `unread` gives for a reading that ran out.
inline constexpr std::string_view TOO_SLOW = "reading it took longer than 10 seconds";
inline constexpr std::string_view TOO_LARGE = "reading it needs more than 1 GiB of memory";

/// "<name>: this PDF could not be read: <reason>", the answer when reading it failed or ran out.
inline std::string unread(std::string_view name, std::string_view reason) {
  return std::string(name) + ": this PDF could not be read: " + std::string(reason);
}

/// {"__content": [text and image items]} for the pages asked for (pages 1-20 without `pages`),
/// or the sentence saying why the PDF cannot be read. The server reaches it through `read_pdf`.
Result<Json> pdf_content(std::string_view name, std::string_view bytes, const std::optional<std::string>& pages);

/// A PNG file of 8-bit pixels, `channels` 1 (grey) or 3 (RGB), unfiltered rows in one IDAT.
std::string png(std::uint32_t width, std::uint32_t height, int channels, std::string_view pixels);

/// How the server calls into the library: one struct, so the entry point's C signature stays fixed.
struct PdfCall {
  std::string_view name;
  std::string_view bytes;
  const std::optional<std::string>* pages;
  Result<Json>* out;
};

}  // namespace mcp::library_files

/// The library's entry point, looked up by name after loading.
extern "C" void morvex_read_pdf(mcp::library_files::PdfCall* call);
