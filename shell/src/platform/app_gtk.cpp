// The GTK 3 + WebKitGTK 4.1 backend's run: the display, the shared web context, the windows of the
// context, the setup hook on the ready loop, and an end that lets WebKit's processes write the
// page's storage first. The window, the web view and scheme, the bridge and the dialogs are in
// their own *_gtk.cpp files.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/backend_gtk.h"
#include "platform/gobject_ptr.h"
#include "platform/runtime.h"
#include "platform/scoped_fd.h"
#include "platform/single_instance.h"

namespace tarnoveli::shell::platform {

namespace {

// The processes this one started that still run (WebKit's network and web processes), each as a
// pidfd, which turns readable when that process ends.
std::vector<ScopedFd> running_children() {
  std::vector<ScopedFd> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream listed(task.path() / "children");
    for (pid_t pid = 0; listed >> pid;) {
      ScopedFd watched(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      if (watched.valid()) children.push_back(std::move(watched));
    }
  }
  return children;
}

// Runs the loop until every one of the processes has ended, or the ceiling has passed.
void wait_until_ended(const std::vector<ScopedFd>& processes, guint ceiling_seconds) {
  struct Waiting {
    GMainLoop* loop;
    std::size_t running;
  };
  const GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  Waiting waiting{loop.get(), processes.size()};
  std::vector<GSourcePtr> sources;
  for (const ScopedFd& process : processes) {
    sources.emplace_back(g_unix_fd_source_new(process.get(), G_IO_IN));
    g_source_set_callback(sources.back().get(),
                          G_SOURCE_FUNC(+[](int, GIOCondition, gpointer waiting_ptr) -> gboolean {
                            auto* state = static_cast<Waiting*>(waiting_ptr);
                            if (--state->running == 0) g_main_loop_quit(state->loop);
                            return G_SOURCE_REMOVE;
                          }),
                          &waiting, nullptr);
  }
  sources.emplace_back(g_timeout_source_new_seconds(ceiling_seconds));
  g_source_set_callback(
      sources.back().get(),
      [](gpointer loop_ptr) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop_ptr));
        return G_SOURCE_REMOVE;
      },
      loop.get(), nullptr);
  for (const GSourcePtr& source : sources) g_source_attach(source.get(), nullptr);
  if (waiting.running > 0) g_main_loop_run(loop.get());
}

// How long the end waits for WebKit's processes to leave before it leaves without them.
constexpr guint kHelpersCeilingSeconds = 10;

}  // namespace

Status run_backend(Runtime& runtime) {
  const std::string activation_token = start_activation_token();
  if (!gtk_init_check(nullptr, nullptr)) return Failure::unavailable("cannot open a display");
  gtk::Backend backend{runtime, nullptr, {}, 0, std::nullopt};
  const AppContext& context = runtime.context();
  // A second start on this profile shows the first shell's window and ends before it opens any
  // storage: two shells would show every notice twice and not see each other's local storage.
  const auto claim = claim_profile(gtk::profile_folder(context), activation_token,
                                   [&backend](const std::string& token) {
                                     for (const auto& window : backend.windows)
                                       window->bring_to_front(token);
                                   });
  if (!claim) return done();
  if (Status status = runtime.setup_plugins(); !status) return status;

  GObjectPtr<WebKitWebsiteDataManager> data = gtk::page_storage(context);
  backend.web_context = gtk::new_web_context(runtime, data.get());
  gtk::connect_downloads(backend.web_context.get(), runtime);

  for (const WindowConfig& config : context.config.windows) {
    auto window = std::make_unique<gtk::WebWindow>(backend, config);
    runtime.app().add_window(config.label, window.get());
    backend.windows.push_back(std::move(window));
  }

  // The setup hook runs once, on the loop's thread, as soon as the loop is ready.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer backend_ptr) -> gboolean {
        auto* running = static_cast<gtk::Backend*>(backend_ptr);
        if (Status status = running->runtime.run_setup_hook(); !status) {
          running->setup_failure = status.failure().within("setup failed: ");
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &backend, nullptr);

  // Asked to end (SIGTERM, as kill or a session manager sends it), the shell closes its windows as
  // the family would, and leaves as below.
  const guint ending = g_unix_signal_add(
      SIGTERM,
      [](gpointer backend_ptr) -> gboolean {
        for (const auto& window : static_cast<gtk::Backend*>(backend_ptr)->windows) window->close();
        return G_SOURCE_CONTINUE;
      },
      &backend);

  gtk_main();

  // WebKit's network process holds the page's latest storage writes (localStorage) in an open
  // transaction for about half a second, and ends itself without them as soon as this process has
  // left. Letting go of the views, the context and the data manager ends its session, which
  // writes them; the process then waits for WebKit's processes to leave.
  for (const auto& window : backend.windows) window->close();
  const std::vector<ScopedFd> helpers = running_children();
  backend.web_context.reset();
  data.reset();
  wait_until_ended(helpers, kHelpersCeilingSeconds);
  g_source_remove(ending);
  if (backend.setup_failure) return *backend.setup_failure;
  return done();
}

}  // namespace tarnoveli::shell::platform
