#include "lib/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "audio/engine.h"
#include "audio/output/device.h"
#include "commands/playlist/commands.h"
#include "commands/system/system_commands.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "lib/bridge/command_table.h"
#include "lib/bridge/task_pool.h"
#include "lib/shell_routines.h"
#include "platform/core/render_policy.h"
#include "platform/core/text.h"
#include "platform/gobject_ptr.h"
#include "platform/gtk_shell.h"
#include "platform/single_instance.h"

namespace md {
namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

struct ContextJob {
  config::EmbeddedAssetsValue assets;
  std::unique_ptr<config::AppContext> context;
  std::string error;
};

void* context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context = config::build_app_context(job->assets);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

class PthreadAttr {
 public:
  PthreadAttr() { pthread_attr_init(&attr_); }
  ~PthreadAttr() { pthread_attr_destroy(&attr_); }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
};

// The context, built on a thread of its own with an 8 MiB stack; exits 101 on failure.
std::unique_ptr<config::AppContext> build_context_on_thread(const config::EmbeddedAssetsValue& assets) {
  ContextJob job{assets, nullptr, {}};
  PthreadAttr attr;
  int rc = pthread_attr_setstacksize(attr.get(), kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, attr.get(), context_thread, &job);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(job.context);
}

std::string current_dir() {
  platform::GCharPtr cwd(g_get_current_dir());
  return platform::to_valid_utf8(cwd ? cwd.get() : "");
}

bool automation_requested() {
  const char* v = std::getenv("MELODRIFT_AUTOMATION");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> args = platform::arguments_as_utf8(argc, argv);

  // A later start hands its files over before it touches the audio device, so that it
  // can do so on a machine without one.
  std::unique_ptr<platform::SingleInstance> instance;
  {
    platform::GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), config::kProgramName.data(), nullptr));
    // The secret lives where only this user can read: the runtime folder (0700), or the
    // cache folder where the session has none.
    platform::GCharPtr secret_dir(g_build_filename(g_get_user_runtime_dir(), config::kProgramName.data(), nullptr));
    std::string error;
    using Outcome = platform::SingleInstance::Outcome;
    switch (platform::SingleInstance::acquire_for_user(config::kIdentifier, data_dir.get(), secret_dir.get(),
                                                       {args, current_dir()}, instance, error)) {
      case Outcome::HandedOver:
        return 0;
      case Outcome::Primary:
        break;
      case Outcome::NotHandedOver:
        // The running instance may have the files: a second window on the same data
        // folder must not start.
        std::fprintf(stderr, "[Melodrift] the files could not be handed to the running instance: %s\n",
                     error.c_str());
        return 1;
      case Outcome::Foreign:
      case Outcome::Failed:
        std::fprintf(stderr, "[Melodrift] starting without the single-instance check: %s\n", error.c_str());
        break;
    }
  }

  // The audio library would otherwise take SIGINT and SIGTERM for itself, and the
  // program would no longer end when asked to.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
  // Without a GPU, the web views' compositing would run through a software OpenGL stack:
  // far more memory and start-up time than plain painting, for nothing. Set before any
  // thread reads the environment; a value the user set stays.
  if (platform::draw_without_compositing(platform::probe_render_environment()))
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  std::string error;
  std::unique_ptr<audio::OutputStream> stream = audio::open_default_output(error);
  if (!stream) {
    std::printf("CRITICAL: %s\n", error.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::shared_ptr<audio::Sink> sink = audio::make_sink(*stream, error);
  if (!sink) {
    std::printf("CRITICAL: %s\n", error.empty() ? "the playback sink could not be made" : error.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::shared_ptr<AudioState> state = make_audio_state(sink);

  auto commands = std::make_unique<CommandTable>();
  register_playback_commands(*commands);
  register_track_file_commands(*commands);

  std::unique_ptr<config::AppContext> context = build_context_on_thread({embedded_assets()});
  register_system_commands(*commands, {[c = context.get()] { return std::optional<std::string>(c->package.version); }});

  // GTK must not see the arguments: every one of them is a launch file.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "building the application failed: the display could not be opened\n");
    return 101;
  }

  // Two workers, more while every one is busy: a long scan never holds up short calls.
  auto pool = std::make_unique<TaskPool>(2, 8);
  auto gate = std::make_shared<LaunchGate>();

  platform::ShellOptions options;
  options.context = context.get();
  options.commands = commands.get();
  options.state = state.get();
  options.pool = pool.get();
  options.automation = automation_requested();
  options.on_window_event = [](platform::Shell& shell, platform::ShellWindow& w, platform::WindowEvent e) {
    handle_window_event(shell, w, e);
  };
  options.add_plugins = [](platform::Shell& shell, CommandTable& plugins) { platform::register_plugins(shell, plugins); };
  options.on_page_listen = [gate](std::string_view label, std::string_view event) { gate->page_listens(label, event); };
  platform::SingleInstance* inst = instance.get();
  options.setup = [state, args, gate, inst](platform::Shell& shell) {
    // The shell lives until the process ends; handles to it do not own it.
    std::shared_ptr<AppHandle> app(std::shared_ptr<AppHandle>(), &shell);
    setup_app(app, SetupCaptures{state, args, gate});
    if (inst) {
      inst->serve([&shell, gate](platform::InstanceMessage m) { on_second_instance(shell, m.args, m.cwd, *gate); });
    }
  };

  std::unique_ptr<platform::GtkShellApp> shell;
  try {
    shell = platform::make_gtk_shell(std::move(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the application failed: %s\n", e.what());
    return 101;
  }
  // Asked to end by the system (logout, kill): end as a close of "main" does.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer app) -> gboolean {
          static_cast<platform::GtkShellApp*>(app)->shell().exit(0);
          return G_SOURCE_CONTINUE;
        },
        shell.get());
  }
  if (automation_requested()) {
    // Under automation only: SIGUSR2 keeps the main thread busy for 8 s, as a long
    // synchronous command would, for tests of a later start against a busy instance.
    // (Not SIGUSR1: JavaScriptCore's collector suspends threads with it.)
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer) -> gboolean {
          g_usleep(8 * G_USEC_PER_SEC);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  int code = shell->run();

  // Threads that were left to run (the status poller, emitters) may still hold the
  // player state and the shell: end the process here rather than destroy under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace md
