#pragma once
/// The files the human added to the Library (`files/<name>`), for agents: listing them, checking a
/// name, and reading one as text, an image, a PDF's pages or its name and size. Files are never
/// written here. PDFs are read by `libmorvex-pdf.so`, loaded on the first one, in a child process.
/// One answer carries at most ANSWER_BYTES: a longer text is cut with a note, a larger image left
/// out with a sentence.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::library_files {

/// What `get_file` says of a file that is neither text nor an image.
inline constexpr std::string_view BINARY_NOTE =
    "Not text and not an image you can be shown. The human can open it from the Library.";

/// The file names in `files/`, sorted by bytes; none when the folder cannot be looked at.
Result<std::vector<std::string>> names(const Ctx& ctx);
/// Nothing when the project has the file, else "This project has no file called <name>. …".
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
/// The image type a name's extension stands for, or none.
std::optional<std::string> image_type(std::string_view name);

/// The pages of the PDF open as `fd` (shown as `path` in errors), through the PDF library in a child
/// process that reads the file itself, with PDF_SECONDS of processor time and PDF_MEMORY beyond the file's size;
/// `unread` with the reason when the child runs out or stops.
Result<Json> read_pdf(std::string_view name, int fd, const fs::path& path, const std::optional<std::string>& pages);

Result<Json> list_files(Ctx& ctx, const Json& args);
Result<Json> get_file(Ctx& ctx, const Json& args);

}  // namespace mcp::library_files
