#include "app/run_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ai/provider_catalogue.h"
#include "app/action_recovery.h"
#include "app/main_window_controller.h"
#include "app/velno_app.h"
#include "desktop/hotkeys/probe.h"
#include "desktop/macos_aids.h"
#include "desktop/relaunch.h"
#include "desktop/single_instance.h"
#include "desktop/wayland_session.h"
#include "platform/termination_request.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/paths.h"
#include "store/settings_manager.h"
#include "support/dispatch.h"
#include "support/log_file.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"
#include "ui/about_box.h"
#include "ui/asset_pixmap.h"
#include "ui/first_run/first_run_windows.h"
#include "ui/main_window.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/popups/action_notice.h"
#include "ui/tray_icon.h"
#include "ui/ui_root.h"
#include "ui/widgets/transient_notice.h"

namespace velno {
namespace {

const Logger logger("velno.main");

// What run_app holds for the lifetime of the process. The window callbacks reach it
// through this one place; a callback that runs before an object exists skips it.
struct AppState {
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<SingleInstanceGuard> guard;
    std::unique_ptr<UiRoot> root;
    std::unique_ptr<VelnoApp> controller;
    std::unique_ptr<MainWindow> window;  // built when the window is first shown
    // The last local-model progress from before the window was built, with the
    // provider it belongs to.
    std::optional<std::pair<std::string, std::string>> early_local_progress;
};

AppState& state() {
    static AppState* s = new AppState;  // never destroyed: the process ends with _exit
    return *s;
}

[[noreturn]] void end_process() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached workers may still run; skipping static destructors keeps them from
    // running into destroyed objects.
    std::_Exit(0);
}

void on_show_window() {
    if (auto& root = state().root) root->window()->show_and_focus();
}

bool tray_available() { return state().controller && state().controller->tray_available(); }

// Hiding is only allowed when the tray icon can bring the window back.
bool may_hide_to_tray() { return state().settings->get_minimize_to_tray() && tray_available(); }

void on_hide_window() {
    auto& s = state();
    if (s.root && may_hide_to_tray()) s.root->window()->hide();
}

// The main window's contents, built on its first showing: a start in the tray
// builds none of it until the user opens the window.
void build_main_window() {
    auto& s = state();
    if (s.window || !s.root || !s.controller) return;
    s.window = std::make_unique<MainWindow>(s.root->window(), main_window_controller(*s.controller));
    if (s.early_local_progress && s.early_local_progress->first == s.settings->get_provider())
        s.window->on_local_model_progress(s.early_local_progress->second);
    s.early_local_progress.reset();
}

void on_local_model_progress(const std::string& message) {
    auto& s = state();
    if (s.window)
        s.window->on_local_model_progress(message);
    else
        s.early_local_progress.emplace(s.settings->get_provider(), message);
}

void show_page(const std::string& page_id) {
    on_show_window();
    if (auto& window = state().window) window->navigate_to(page_id);
}

void on_history() { show_page("history"); }

void on_settings() { show_page("settings"); }

void on_about() { show_about_box(state().root ? state().root->window() : nullptr); }

void on_quit() {
    auto& s = state();
    if (s.controller) s.controller->stop();
    if (s.guard) s.guard->release();
    s.root.reset();
    end_process();
}

void on_window_close() {
    auto& s = state();
    if (may_hide_to_tray()) {
        s.root->window()->hide();
        return;
    }
    on_quit();
}

// Two lines on standard output when the chosen cloud provider has no key; the
// program runs on and the main window shows the missing key.
void print_missing_key_warning(const SettingsManager& settings) {
    const ApiKeyStatus status = provider_api_key_status(settings);
    if (!status.needs_key || status.has_key) return;
    std::printf("WARNING: No API key configured for %s.\nEnter one in Settings.\n", settings.get_provider().c_str());
    std::fflush(stdout);
}

// Sends the log to the log file too, for as long as run_app runs.
struct LogFileAttachment {
    LogFileAttachment() { attach(); }
    ~LogFileAttachment() { set_log_file(nullptr); }
    LogFileAttachment(const LogFileAttachment&) = delete;
    LogFileAttachment& operator=(const LogFileAttachment&) = delete;

private:
    static void attach();
};

void LogFileAttachment::attach() {
    std::string why_not;
    if (!ensure_config_dir(&why_not)) {
        logger.warning("No log file: {}", why_not);
        return;
    }
    auto file = std::make_shared<LogFile>(log_file_path());
    if (!file->ok()) {
        logger.warning("Could not open the log file {}", log_file_path().string());
        return;
    }
    set_log_file(std::move(file));
}

// The notice after a start that found an action the previous run never finished.
const char* const INTERRUPTED_NOTICE =
    translatable("Velno was interrupted while rewriting your text. Your original text is in History.");

// The notice after a start that found config.json unreadable and kept it aside.
const char* const BROKEN_SETTINGS_NOTICE = translatable(
    "Velno could not read its settings file and started with the default settings. The file was kept as {file}.");

}  // namespace

void notify_user(const std::string& text) {
    auto& s = state();
    logger.info("Notice: {}", text);
    if (s.root && s.root->window()->isVisible()) {
        TransientNotice::show_over(s.root->window(), qs(text));
        return;
    }
    if (s.controller && s.controller->tray() && s.controller->tray_available()) {
        s.controller->tray()->show_message(text);
        return;
    }
    // Neither the window nor a tray to speak from: the floating notice says it.
    show_action_notice(text);
}

void run_app(const RunOptions& options) {
    auto& s = state();

    migrate_legacy_config_dir();
    s.settings = std::make_unique<SettingsManager>();
    setup_logging(s.settings->get_log_level());
    const std::string language = s.settings->get_app_language();
    set_language(language.empty() ? "en" : language);

    s.guard = std::make_unique<SingleInstanceGuard>();
    if (!acquire_single_instance(*s.guard, [] { dispatch(on_show_window); })) {
        logger.info("Another instance is already running -- focusing it and exiting.");
        s.guard->notify_existing_instance();
        return;
    }
    // Only the instance that runs on writes the log file, so no two rotate it.
    const LogFileAttachment log_file;
    if (current_os() == Os::Linux && in_wayland_session()) logger.warning("{}", WAYLAND_WARNING);
    // What a run that died in the middle of an action left behind, dealt with before
    // any hotkey listens and before this run sends a key (which would overwrite it),
    // and only past the lock: while another instance runs, the file is that one's.
    const std::optional<InterruptedAction> interrupted =
        recover_interrupted_action(get_history_manager(), s.settings->get_history_retention_days());

    print_missing_key_warning(*s.settings);

    RootWindow* window = nullptr;
    if (!options.headless) {
        s.root = std::make_unique<UiRoot>();
        window = s.root->window();
        if (current_os() == Os::MacOS) patch_accepts_first_mouse(window);
        // Themed before the tray menu and anything else is created.
        apply_theme(window);
        apply_titlebar_theme(window, true);
        set_application_icon();
    }

    // What macOS permits the hotkeys, on standard output, before any listener exists.
    if (current_os() == Os::MacOS) run_hotkey_permission_probe();

    s.controller = std::make_unique<VelnoApp>(
        s.settings.get(),
        VelnoApp::WindowCallbacks{on_show_window, on_hide_window, on_history, on_settings, on_about, on_quit},
        [](std::function<void()> fn) { dispatch(std::move(fn)); });
    s.controller->start();
    // kill, a logout or Ctrl+C in the terminal quit as the tray's Quit does; with a
    // window, the UI event loop hears of it, so no thread waits for it.
    on_termination_request(
        [](std::string_view signal_name) {
            logger.info("Received {}, quitting", signal_name);
            dispatch(on_quit);
        },
        options.headless ? DescriptorWatch{} : DescriptorWatch{watch_readable});

    if (options.headless) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        s.controller->stop();
        s.guard->release();
        return;
    }

    window->set_before_first_show(build_main_window);
    s.controller->set_local_model_progress_handler(on_local_model_progress);

    // Without a tray icon nothing could bring a hidden window back.
    if (!(options.start_minimized && tray_available())) window->show();

    // Language picker, walkthrough, macOS permissions: each only while needed, each
    // bringing the window out first.
    run_first_run_chain(window, main_window_controller(*s.controller));
    // Once the event loop runs, so the window it shows over is on the screen.
    if (interrupted && interrupted->text_recovered) dispatch([] { notify_user(t(INTERRUPTED_NOTICE)); });
    if (const auto kept = s.settings->kept_broken_file())
        dispatch([file = utf8_path(*kept)] { notify_user(t_with(BROKEN_SETTINGS_NOTICE, "file", file)); });

    window->set_close_handler(on_window_close);
    run_ui_event_loop();
    on_quit();
}

}  // namespace velno
