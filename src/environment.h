#pragma once
/// This process's environment: read and changed under one lock, and the gate that holds commands and
/// child starts while the login shell's PATH is being adopted (see `env`).

#include <mutex>
#include <optional>
#include <string>

namespace environment {

/// Held while this process's environment is read or changed, so a child never starts from a
/// half-written environment.
std::mutex& lock();

/// The variable's value, read under `lock`: code that may run while the PATH is still being set (commands that
/// do not await the environment) reads the environment only this way.
std::optional<std::string> var(const char* name);

/// The environment can be settled in the background (the login shell's PATH adopted while the window
/// is built): from `hold` until `release`, `await_settled` waits, except on the thread that called
/// `settling_here`. Every child start and every command awaits it, so none runs on the PATH inherited
/// from the desktop.
void hold();
void release();
void settling_here();
void await_settled();
/// Whether `await_settled` would wait on this thread now.
bool pending();

}  // namespace environment
