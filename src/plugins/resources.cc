/*
 * Keeps page-held resources in one table keyed by id, each tagged with its owner. Every access
 * takes the same mutex, and an id presented by another owner is treated as unknown. Closing
 * removes the entry first and calls the resource's close() afterwards, outside the lock.
 */
#include "plugins/resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace resources {
namespace {

struct Entry {
  std::string owner;
  std::shared_ptr<Resource> resource;
};

std::mutex lock;
std::map<std::uint32_t, Entry>& table() {
  static std::map<std::uint32_t, Entry> t;
  return t;
}
std::uint32_t next_id = 1;

}  // namespace

std::uint32_t add(const std::string& owner, std::shared_ptr<Resource> r) {
  std::lock_guard<std::mutex> hold(lock);
  // Ids count up from 1; closing a resource does not return its number for reuse.
  std::uint32_t rid = next_id++;
  table().emplace(rid, Entry{owner, std::move(r)});
  return rid;
}

std::shared_ptr<Resource> get(const std::string& owner, std::uint32_t rid) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = table().find(rid);
  if (it == table().end() || it->second.owner != owner) return nullptr;
  // The caller shares ownership, so the object stays alive while in use even if it is closed
  // meanwhile.
  return it->second.resource;
}

bool close(const std::string& owner, std::uint32_t rid) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = table().find(rid);
    if (it == table().end() || it->second.owner != owner) return false;
    r = std::move(it->second.resource);
    table().erase(it);
  }
  // Runs unlocked because the mutex is not recursive: a close() that called back into this table
  // would otherwise deadlock.
  r->close();
  return true;
}

std::size_t count(const std::string& owner) {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<std::size_t>(
      std::count_if(table().begin(), table().end(), [&](const auto& e) { return e.second.owner == owner; }));
}

void drop_owner(const std::string& owner) {
  std::vector<std::shared_ptr<Resource>> gone;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = table().begin(); it != table().end();) {
      if (it->second.owner == owner) {
        gone.push_back(std::move(it->second.resource));
        it = table().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : gone) r->close();
}

}  // namespace resources
