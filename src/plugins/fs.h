#pragma once
/// The file-access plug-in ("plugin:fs|<op>"): every path is checked against the caller's file scopes
/// before anything touches the disk. Bytes travel as Base64 text.

#include "commands.h"

namespace plugins::fs {

/// Adds the file operations and `plugin:resources|close` to `t`.
void register_ops(commands::Table& t);

}  // namespace plugins::fs
