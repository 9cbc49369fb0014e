#pragma once
/// Handles a page holds (open files, watches), by resource id, owned by the window that made them.

#include <cstdint>
#include <memory>
#include <string>

namespace resources {

/// Something a page can hold and close.
struct Resource {
  virtual ~Resource() = default;
  /// Releases what it holds; called once, when closed or when its page goes away.
  virtual void close() = 0;
};

/// Stores `r` for `owner` and answers its id.
std::uint32_t add(const std::string& owner, std::shared_ptr<Resource> r);

/// The resource `rid` of `owner`, or null.
std::shared_ptr<Resource> get(const std::string& owner, std::uint32_t rid);

/// Closes and forgets `rid`; false when `owner` holds no such resource.
bool close(const std::string& owner, std::uint32_t rid);

/// How many resources `owner` holds.
std::size_t count(const std::string& owner);

/// Closes everything `owner` holds (its page reloaded or its window closed).
void drop_owner(const std::string& owner);

}  // namespace resources
