#pragma once
/// Desktop notifications about cards over the session bus (org.freedesktop.Notifications): `notify_card`
/// posts one with an "Open" action; a click on it tells every window which project and card it named.

#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "result.h"

namespace notify {

/// The event a clicked notification sends every window, with `Clicked` as its payload.
inline constexpr const char* kClicked = "morvex://notification-clicked";

/// The ids a notification was about.
struct Clicked {
  std::string project;
  std::string card;
};
void to_json(nlohmann::ordered_json& j, const Clicked& c);

/// Checks the ids, posts the notification and answers at once; the click is awaited on the notify thread.
/// Answers the notification service's error when there is none or it refuses.
Result<Ok> send(const std::string& title, const std::string& body, const std::string& project, const std::string& card);

/// `body` with "&", "<" and ">" as entities, for services that read markup in bodies.
std::string escape_markup(const std::string& body);

/// Adds `notify_card`.
void register_commands(commands::Table& t);

}  // namespace notify
