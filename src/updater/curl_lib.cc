/*
 * Opens libcurl at run time and fills a table of function pointers that the updater calls through.
 * curl_lib() runs load() once and hands the same result to each caller; the library must open,
 * have every symbol in the table and initialise before a table is given out.
 */
#include "updater/curl_lib.h"

#include <dlfcn.h>

namespace updater {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// F is deduced from the table's field, which gives the untyped symbol its signature. The first
// missing name is kept for the error.
template <typename F>
void bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
}

Result<const CurlLib*> load() {
  // RTLD_NOW makes unresolved functions fail here instead of in the middle of a transfer.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Err("could not load " + std::string(kLibrary) + (why ? ": " + std::string(why) : ""));
  }
  // Static because callers keep the pointer after load() returns.
  static CurlLib lib{};
  std::string missing;
  bind(handle, "curl_global_init", lib.global_init, missing);
  bind(handle, "curl_url", lib.url, missing);
  bind(handle, "curl_url_set", lib.url_set, missing);
  bind(handle, "curl_url_get", lib.url_get, missing);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind(handle, "curl_free", lib.free, missing);
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_perform", lib.easy_perform, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  if (!missing.empty()) return Err(std::string(kLibrary) + " has no " + missing);
  // Global initialisation has to precede the first easy handle.
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Err(std::string(kLibrary) + " did not initialise");
  return &lib;
}

}  // namespace

Result<const CurlLib*> curl_lib() {
  // Thread-safe once; a failure stays a failure for the process (the library will not appear later).
  static const Result<const CurlLib*> loaded = load();
  return loaded;
}

}  // namespace updater
