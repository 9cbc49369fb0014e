/*
 * Registers path operations whose replies are mostly computed from text, so the paths need not
 * exist and symbolic links are not followed. Two also look outside their arguments: resolve starts
 * from the current directory, and resolve_directory asks for the home or temporary folder.
 * trim_slash runs before a name is split, because std::filesystem sees an empty last component
 * after a trailing slash.
 */
#include "plugins/path.h"

#include <filesystem>

#include "environment.h"
#include "paths.h"

namespace plugins::path {
namespace stdfs = std::filesystem;
using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

namespace {

// "a/b/" -> "a/b"; "/" stays.
std::string trim_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Purely lexical: "a/./b/../c/" becomes "a/c", without asking whether "b" is a link. Empty input
// answers ".", so a reply is never an empty path.
std::string normalize(const std::string& p) {
  if (p.empty()) return ".";
  std::string n = trim_slash(stdfs::path(p).lexically_normal().string());
  return n.empty() ? "." : n;
}

}  // namespace

// Path operations neither read PATH nor start children, so none waits for the login shell's PATH.
void register_ops(commands::Table& t) {
  t.add(
      "plugin:path|resolve_directory", Runs::main,
      [](Args& a) -> Reply {
        auto dir = a.text("directory");
        if (!a) return a.error();
        if (dir == "home") {
          auto h = paths::home();
          if (!h) return Err(h.error());
          return json(trim_slash(h->string()));
        }
        if (dir == "temp") {
          std::error_code ec;
          // The temporary folder comes from the environment, which may still be being set.
          std::unique_lock env(environment::lock());
          auto t = stdfs::temp_directory_path(ec);
          // The lock is needed only while the environment is read; it is released before the reply
          // is built.
          env.unlock();
          if (ec) return Err(paths::sys_error("temporary folder", ec.value()));
          return json(trim_slash(t.string()));
        }
        return Err("unknown base folder: " + dir);
      },
      commands::Env::any);

  t.add(
      "plugin:path|join", Runs::main,
      [](Args& a) -> Reply {
        auto parts = a.list("paths");
        if (!a) return a.error();
        stdfs::path out;
        // With no parts, or only empty ones, `out` stays empty and normalize answers ".".
        for (const auto& p : parts)
          if (!p.empty()) out /= p;
        return json(normalize(out.string()));
      },
      commands::Env::any);

  t.add(
      "plugin:path|normalize", Runs::main,
      [](Args& a) -> Reply {
        auto p = a.text("path");
        if (!a) return a.error();
        return json(normalize(p));
      },
      commands::Env::any);

  t.add(
      "plugin:path|resolve", Runs::main,
      [](Args& a) -> Reply {
        auto parts = a.list("paths");
        if (!a) return a.error();
        std::error_code ec;
        stdfs::path out = stdfs::current_path(ec);
        // Appending an absolute part discards what came before it: "a", "/b", "c" give "/b/c",
        // whatever the current directory is.
        for (const auto& p : parts)
          if (!p.empty()) out /= p;
        return json(normalize(out.string()));
      },
      commands::Env::any);

  t.add(
      "plugin:path|basename", Runs::main,
      [](Args& a) -> Reply {
        auto p = a.text("path");
        auto ext = a.opt_text("ext");
        if (!a) return a.error();
        std::string name = stdfs::path(trim_slash(p)).filename().string();
        // The suffix is cut only when something remains: "a.txt" with ".txt" gives "a", but a file
        // named just ".txt" keeps its name. `ext` is compared as given, so its dot must be
        // included to be removed.
        if (ext && name.size() > ext->size() && name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
          name.resize(name.size() - ext->size());
        return json(name);
      },
      commands::Env::any);

  t.add(
      "plugin:path|dirname", Runs::main,
      [](Args& a) -> Reply {
        auto p = a.text("path");
        if (!a) return a.error();
        // "/a/b/" gives "/a". A bare name such as "b" has no parent text and is answered with an
        // error rather than ".".
        std::string d = stdfs::path(trim_slash(p)).parent_path().string();
        if (d.empty()) return Err("no parent folder: " + p);
        return json(d);
      },
      commands::Env::any);

  t.add(
      "plugin:path|extname", Runs::main,
      [](Args& a) -> Reply {
        auto p = a.text("path");
        if (!a) return a.error();
        // Only the last extension counts, and it is answered without its dot: "a.tar.gz" gives
        // "gz". A leading dot starts a name, not an extension, so ".profile" ends in the error
        // below.
        std::string ext = stdfs::path(trim_slash(p)).extension().string();
        if (ext.empty()) return Err("no extension: " + p);
        return json(ext.substr(1));
      },
      commands::Env::any);

  t.add(
      "plugin:path|is_absolute", Runs::main,
      [](Args& a) -> Reply {
        auto p = a.text("path");
        if (!a) return a.error();
        return json(!p.empty() && p[0] == '/');
      },
      commands::Env::any);
}

}  // namespace plugins::path
