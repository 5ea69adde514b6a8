#include "platform/linux/gtk_shell.h"

#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace orvix::platform {

// The posted tasks. GLib's idle sources would keep their order too, but one source that takes
// every task queued so far wakes the loop once per burst instead of once per task.
struct GtkShell::Queue {
  struct Entry {
    Task task;  // empty: the end of the loop
  };

  std::mutex mutex;
  std::deque<Entry> entries;
  bool drain_scheduled = false;
  std::optional<int> exit_code;
  bool restart_requested = false;
  bool running = false;
  bool ended = false;

  // Called with the lock held.
  void schedule_drain(const std::shared_ptr<Queue>& self) {
    if (drain_scheduled) return;
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Queue::drain, new std::shared_ptr<Queue>(self),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  }

  static gboolean drain(gpointer data) {
    Queue& queue = **static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<Entry> batch;
    {
      std::lock_guard hold(queue.mutex);
      queue.drain_scheduled = false;
      if (!queue.ended) batch.swap(queue.entries);
    }
    for (Entry& entry : batch) {
      if (!entry.task) {
        queue.finish();
        break;
      }
      try {
        entry.task();
      } catch (...) {
        // A failing task must not end the loop.
      }
      entry.task = nullptr;  // its captures go here, on the main thread
    }
    return G_SOURCE_REMOVE;
  }

  void finish() {
    std::deque<Entry> dropped;
    bool was_running;
    {
      std::lock_guard hold(mutex);
      was_running = running;
      running = false;
      ended = true;
      dropped.swap(entries);
    }
    if (was_running) gtk_main_quit();
  }
};

std::expected<std::shared_ptr<GtkShell>, std::string> GtkShell::create(base::ThreadPool::Options pool_options) {
  static std::once_flag once;
  static bool initialised = false;
  static std::thread::id gtk_thread;
  std::call_once(once, [] {
    // A display that answered a moment ago has been seen to refuse GTK now and then under Xvfb
    // while the session's other services start; a few tries ride that out. Only the display is
    // opened again; GTK's own set-up runs once.
    for (int attempt = 0; attempt < 5 && !initialised; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      initialised = gtk_init_check(nullptr, nullptr);
    }
    gtk_thread = std::this_thread::get_id();
    // The web UI is dark only: GTK's own parts (the info bar, menus) take the theme's dark form.
    if (initialised) {
      if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
      }
    }
  });
  if (!initialised) return std::unexpected(std::string("cannot open the display for the desktop shell"));
  if (gtk_thread != std::this_thread::get_id()) {
    return std::unexpected(std::string("the desktop shell runs only on the thread that first opened the display"));
  }
  return std::shared_ptr<GtkShell>(new GtkShell(pool_options));
}

GtkShell::GtkShell(base::ThreadPool::Options pool_options)
    : main_thread_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()), pool_(pool_options) {}

GtkShell::~GtkShell() {
  std::deque<Queue::Entry> dropped;
  {
    std::lock_guard hold(queue_->mutex);
    dropped.swap(queue_->entries);
    queue_->ended = true;
  }
}

int GtkShell::run() {
  {
    std::lock_guard hold(queue_->mutex);
    if (queue_->ended) return queue_->exit_code.value_or(0);
    queue_->running = true;
  }
  gtk_main();
  std::lock_guard hold(queue_->mutex);
  queue_->running = false;
  queue_->ended = true;
  return queue_->exit_code.value_or(0);
}

bool GtkShell::post(Task task) {
  if (!task) return false;
  std::lock_guard hold(queue_->mutex);
  if (queue_->ended || queue_->exit_code) return false;
  queue_->entries.push_back(Queue::Entry{std::move(task)});
  queue_->schedule_drain(queue_);
  return true;
}

bool GtkShell::is_main_thread() const { return main_thread_ == std::this_thread::get_id(); }

void GtkShell::exit(int code) {
  std::lock_guard hold(queue_->mutex);
  if (queue_->exit_code || queue_->ended) return;
  queue_->exit_code = code;
  queue_->entries.push_back(Queue::Entry{});
  queue_->schedule_drain(queue_);
}

void GtkShell::restart() {
  {
    std::lock_guard hold(queue_->mutex);
    if (queue_->exit_code || queue_->ended) return;
    queue_->restart_requested = true;
  }
  exit(0);
}

base::ThreadPool& GtkShell::blocking_pool() { return pool_; }

bool GtkShell::restart_requested() const {
  std::lock_guard hold(queue_->mutex);
  return queue_->restart_requested;
}

std::optional<int> GtkShell::exit_code() const {
  std::lock_guard hold(queue_->mutex);
  return queue_->exit_code;
}

}  // namespace orvix::platform
