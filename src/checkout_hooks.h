#pragma once
/// The hooks a person's checkout runs, read so the app can keep the bytes the person approved: the folder git
/// resolves from the checkout's own configuration, and the hook files in it (`checkout_hooks`).

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace checkout_hooks {

/// Whether `name` is one of the hooks git runs; samples and other files in a hooks folder are not.
bool hook_name(std::string_view name);

/// {folder, hooks: [{name, executable, data}]} for the checkout at `dir`: `folder` is its hooks folder as git
/// resolves it there (core.hooksPath from the checkout's own configuration, relative to the top of its working
/// tree, else the repository's `hooks`), absolute; `data` is a hook's bytes in Base64, the link followed as git
/// follows it. A missing folder has no hooks. Error "git: <why>" when git cannot say where the checkout is.
Result<nlohmann::ordered_json> read(const std::filesystem::path& dir);

/// `checkout_hooks` {dir}.
void register_commands(commands::Table& t);

}  // namespace checkout_hooks
