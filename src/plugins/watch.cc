/*
 * Turns GIO file monitors into batches of changed paths. `start` builds a watch and adds its paths
 * through `loop::run`; each change signal then records its paths in `changed_` and arranges
 * delivery by a one-shot timer on the loop's context. Monitors, timer and batch have no lock, so
 * work on them belongs on that thread.
 */
#include "plugins/watch.h"

#include <gio/gio.h>

#include <cerrno>
#include <mutex>

#include "paths.h"
#include "plugins/loop.h"

namespace watch {
namespace stdfs = std::filesystem;

namespace {

// Has to be owned by a `shared_ptr`, because `close` calls `shared_from_this`.
class Watch : public resources::Resource, public std::enable_shared_from_this<Watch> {
 public:
  Watch(bool recursive, std::chrono::milliseconds delay, Notify notify, bool leading)
      : recursive_(recursive), leading_(leading), delay_(delay), notify_(std::move(notify)) {}

  // Watch thread only.
  Result<Ok> add(const stdfs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // With WATCH_MOVES a rename can arrive as one event carrying two files, which is why
    // `on_changed` also records `other`.
    GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
      std::string text = path.string() + ": " + (error ? error->message : "cannot watch");
      if (error) g_error_free(error);
      return Err(text);
    }
    // Every change counts toward the burst; the settling delay does the coalescing.
    g_file_monitor_set_rate_limit(monitor, 0);
    // The handler gets a bare `this` and holds no reference, so `stop` must disconnect it before
    // the object goes.
    g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), this);
    monitors_.push_back(monitor);
    // A folder's monitor reports only its direct entries, so each subfolder gets its own. Links
    // are not entered, which keeps a link cycle from recursing without end. A subfolder that fails
    // is skipped.
    if (recursive_) {
      std::error_code ec;
      if (stdfs::is_directory(stdfs::symlink_status(path, ec)))
        for (auto it = stdfs::directory_iterator(path, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec))
          if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add(it->path());
    }
    return Ok{};
  }

  void close() override {
    // The captured pointer keeps the object alive until the task has run.
    auto self = shared_from_this();
    loop::run([self] {
      self->stop();
      return 0;
    });
  }

  ~Watch() override { stop(); }

 private:
  // Watch thread only.
  void stop() {
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
      timer_ = nullptr;
    }
    for (GFileMonitor* m : monitors_) {
      g_signal_handlers_disconnect_by_data(m, this);
      g_file_monitor_cancel(m);
      g_object_unref(m);
    }
    monitors_.clear();
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    self->record(file);
    if (other) self->record(other);
    if (self->recursive_ && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN)) {
      char* p = g_file_get_path(other && event == G_FILE_MONITOR_EVENT_MOVED_IN ? other : file);
      std::error_code ec;
      if (p && stdfs::is_directory(stdfs::symlink_status(p, ec))) (void)self->add(p);
      g_free(p);
    }
    self->settle();
  }

  void record(GFile* file) {
    char* p = g_file_get_path(file);
    if (!p) return;
    std::string path(p);
    g_free(p);
    for (const auto& seen : changed_)
      if (seen == path) return;
    changed_.push_back(std::move(path));
  }

  // Restarts the settling delay; the burst is delivered once the paths stay quiet for it. A leading
  // watch delivers at once outside a spell and opens one; the spell's changes go at its end.
  void settle() {
    if (leading_) {
      if (timer_) return;
      deliver();
      arm();
      return;
    }
    // With a delay of 200 ms, changes at 0, 150 and 300 ms are delivered together at 500 ms.
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
    }
    arm();
  }

  void arm() {
    timer_ = g_timeout_source_new(guint(delay_.count()));
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Watch*>(data);
          // Cleared before delivery, so that `stop` or `arm` never meets a source that has already
          // fired.
          g_source_unref(self->timer_);
          self->timer_ = nullptr;
          self->deliver();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, loop::context());
  }

  void deliver() {
    if (changed_.empty()) return;
    auto paths = std::move(changed_);
    changed_.clear();
    notify_(std::move(paths));
  }

  bool recursive_;
  bool leading_;
  std::chrono::milliseconds delay_;
  Notify notify_;
  std::vector<GFileMonitor*> monitors_;
  GSource* timer_ = nullptr;
  std::vector<std::string> changed_;
};

}  // namespace

Result<std::shared_ptr<resources::Resource>> start(const std::vector<stdfs::path>& paths, bool recursive,
                                                   std::chrono::milliseconds delay, Notify notify, bool leading) {
  for (const auto& p : paths) {
    std::error_code ec;
    // A path that is merely missing leaves `ec` empty, so ENOENT supplies the error text.
    if (!stdfs::exists(p, ec)) return Err(paths::sys_error(p, ec ? ec.value() : ENOENT));
  }
  auto w = std::make_shared<Watch>(recursive, delay, std::move(notify), leading);
  auto added = loop::run([&]() -> Result<Ok> {
    for (const auto& p : paths) {
      auto r = w->add(p);
      if (!r) return r;
    }
    return Ok{};
  });
  if (!added) {
    // Drops the monitors already set for the paths before the one that failed.
    w->close();
    return Err(added.error());
  }
  return std::shared_ptr<resources::Resource>(w);
}

}  // namespace watch
