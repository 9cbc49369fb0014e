#pragma once
/// How a tool asks the app for something and waits for the answer: it appends a request line to
/// its log and polls `answers/<id>.json` in the project folder. `<id>.applying` (the app is at
/// work) stretches the wait to `window_wait`; `<id>.gone` tells the app nobody waits any more.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp {

/// How often the answer file is looked for.
inline constexpr std::chrono::milliseconds answer_poll{50};
/// Files in `answers/` older than this are swept by any wait.
inline constexpr std::chrono::seconds answer_stale{40};

/// Waits up to `wait` for the answer to request `id`: the parsed answer, nothing when none came,
/// or {"status": "applying"} when the app was still applying at the end.
Result<std::optional<Json>> answer(const Ctx& ctx, const std::string& id, std::chrono::milliseconds wait);

/// Files a proposal of `tool` with `args` and waits for it. `asked` says to the human what would
/// happen. The result is {"proposal", "status", "asked", "note"}; a refusal is an error.
Result<Json> propose(const Ctx& ctx, std::string_view tool, Json args, std::string_view asked);

/// What became of a new document, page or sketch.
struct NewFile {
  enum Outcome { written, filed, refused };
  Outcome outcome = filed;
  std::string reason;  // for `refused`
};

/// Files a new-file request of `kind` ("sketch", "document" or "design") holding `value`.
Result<NewFile> write_new(const Ctx& ctx, std::string_view kind, Json value);

}  // namespace mcp
