#pragma once
/// Test builds only: the options that point the updater at a test's own server. morvex-ctl and the app built with
/// test hooks read them from their arguments; a package never includes this header, so no argument of a shipped
/// app reaches the updater.
///
///   --update-endpoint <url>   the manifest's address
///   --update-pubkey <base64>  the minisign public key (the text of its file, Base64)
///   --update-target <path>    the file an install replaces and a restart runs
///   --update-loopback-http    plain http to 127.0.0.1 is allowed

#include <string_view>

#include "updater/updater.h"

namespace updater {

/// Applies the option at argv[i] (with its value) to `c`; answers how many words it took, 0 for any other word.
inline int test_option(Config& c, int argc, char** argv, int i) {
  std::string_view arg = argv[i];
  bool has_value = i + 1 < argc;
  if (arg == "--update-loopback-http") {
    c.loopback_http = true;
    return 1;
  }
  if (!has_value) return 0;
  if (arg == "--update-endpoint") {
    c.endpoints = {argv[i + 1]};
  } else if (arg == "--update-pubkey") {
    c.pubkey = argv[i + 1];
  } else if (arg == "--update-target") {
    c.target = fs::path(argv[i + 1]);
  } else {
    return 0;
  }
  return 2;
}

}  // namespace updater
