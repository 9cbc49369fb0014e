// Process entry: "--mcp" first serves one agent over stdin/stdout; anything else is the desktop app.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "mcp/serve.h"

namespace {

// The desktop role lives in a library beside the executable so the MCP role never loads GTK.
int run_desktop(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) {
    std::fprintf(stderr, "/proc/self/exe: %s\n", std::strerror(errno));
    return 101;
  }
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  std::string lib = dir + "libmorvex-desktop.so";
  // Lazy binding, as for a linked program: resolving every symbol of GTK, WebKit and their
  // libraries up front cost more than a bare WebKitGTK window's whole start before its page.
  void* handle = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 101;
  }
  using Main = int (*)(int, char**);
  auto desktop_main = reinterpret_cast<Main>(dlsym(handle, "morvex_desktop_main"));
  if (!desktop_main) {
    std::fprintf(stderr, "%s: no morvex_desktop_main\n", lib.c_str());
    return 101;
  }
  return desktop_main(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--mcp") == 0) {
    auto err = mcp::serve();
    if (err) {
      std::fprintf(stderr, "%s\n", err->c_str());
      return 1;
    }
    return 0;
  }
  return run_desktop(argc, argv);
}
