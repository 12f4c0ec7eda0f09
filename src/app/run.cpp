#include "app/run.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/own_sound.hpp"
#include "platform/paths.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shortcuts/global_shortcuts.hpp"
#include "platform/single_instance.hpp"
#include "util/random.hpp"

extern "C" GResource* tolvecam_ui_get_resource(void);
extern "C" void tolvecam_ui_register_resource(void);

namespace tcm {

namespace {

// The state registry: the first state registered stays.
std::shared_ptr<AppState> g_state;
AppHandle g_app;

struct ContextJob {
  Result<AppContext> result = make_error(ErrorKind::internal, "the context was not built");
};

void* build_context(void* arg) {
  static_cast<ContextJob*>(arg)->result = make_context();
  return nullptr;
}

}  // namespace

Result<AppContext> make_context() {
  tolvecam_ui_register_resource();
  AppContext ctx;
  for (const char* name : {"/index.html", "/bridge.js", "/styles.css", "/app.js", "/logo.svg"}) {
    std::string path = std::string("/tolvecam/ui") + name;
    GError* err = nullptr;
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
    if (!bytes) {
      std::string why = err ? err->message : "missing";
      g_clear_error(&err);
      return make_error(ErrorKind::internal, "page file " + std::string(name) + ": " + why);
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    ctx.pages[name] = std::string(data, size);
    g_bytes_unref(bytes);
  }
  return ctx;
}

void run(const std::vector<std::string>& args, const AccountServer& server) {
  // Before any thread starts: the web view's processes inherit it, and the recording of the
  // computer's sound leaves every stream that carries it out.
  ::setenv(kOwnSoundVariable, "1", 1);
  // One running copy: a second start shows the first one's window and leaves before it touches
  // anything. Without a data folder there is nothing to guard; setup reports that itself.
  static std::optional<RunningCopy> running_copy;
  if (auto data_dir = app_data_dir()) {
    auto became = become_the_running_copy(*data_dir);
    if (became && !*became) {
      ask_running_copy_to_present(*data_dir, std::chrono::seconds(5));
      std::exit(0);
    }
    if (became) running_copy = std::move(**became);
    else
      std::fprintf(stderr, "tolvecam: cannot make sure this is the only running copy: %s\n",
                   became.error().c_str());
  }

  auto key = random_hex(16);
  if (!key) {
    std::fprintf(stderr, "tolvecam: the random source failed: %s\n", key.error().c_str());
    std::exit(1);
  }

  // Plug-ins, in order: global shortcuts, opener, notifications.
  AppHandle app;
  install_global_shortcuts(app);
  app.reveal = reveal_path;
  app.open = open_path_or_url;
  app.notify = show_notification;

  // The context is built on a thread with a large stack, as the page files may be big.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the application context failed while being created: %s\n",
                 job.result.error().c_str());
    std::exit(101);
  }
  AppContext context = std::move(job.result).value();

  ShellConfig config;
  config.title = context.product_name;
  config.invoke_key = *key;
  config.pages = std::move(context.pages);
  auto docs = documents_dir();
  if (!docs) {
    std::fprintf(stderr, "error while building Tolvecam: %s\n", docs.error().c_str());
    std::exit(1);
  }
  config.asset_scope = *docs / "Tolvecam";
  config.automation = std::find(args.begin(), args.end(), "--automation") != args.end();

  ShellHooks hooks;
  hooks.setup = [server](const AppHandle& shell_app) -> Status {
    g_app = shell_app;
    auto state = TRY(setup_app(shell_app, server));
    if (!g_state) g_state = state;
    return ok_status();
  };
  hooks.invoke = [](const std::string& command, nlohmann::json args, ShellResponder respond) {
    Invocation inv{
        command, std::move(args), [respond](Answer answer) {
          if (answer)
            respond(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          else respond(answer.failure());
        }};
    return invoke_handler(DispatchContext{g_state, g_app, &shared_runtime()}, std::move(inv));
  };
  hooks.on_exit = [] { on_exit_event(g_app, g_state); };
  if (running_copy)
    serve_present_requests(*running_copy, [] {
      if (g_app.focus_main_window) g_app.focus_main_window();
    });
  run_shell(std::move(config), std::move(hooks), std::move(app));
}

}  // namespace tcm
