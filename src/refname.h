#pragma once
/// git's rules for branch names, checked before a branch value from an agent or a file is stored
/// or handed to git.

#include <string_view>

#include "result.h"

namespace refname {

/// Nothing wrong, or "<what> `<value>` cannot name a git branch: it <reason>." A branch may have
/// slashes ("feature/x", "origin/main") but never starts with "-", so it cannot pass for an option.
Result<Ok> check(std::string_view what, std::string_view value);

}  // namespace refname
