#pragma once
// The first-run windows as start-up and the Settings page open them: the gates that
// show a window only while it is needed, the chain start-up runs them in (language
// picker, walkthrough, macOS permissions, the Wayland notice), and the two windows Settings opens on
// request. Every window is a modal child of the main window and deletes itself when
// closed. UI thread only.

#include <functional>

#include "ui/first_run/language_picker_modal.h"

class QWidget;

namespace velno {

class RootWindow;
class SettingsManager;
struct MainWindowController;

// The picker, while `app_language` is empty: brings the main window out, opens the
// picker and returns true; `on_complete` runs when the interface stays English. A
// relaunch into another language ends the chain here. False, doing nothing, once a
// language is stored. `relaunch` empty: the program's own relaunch.
bool maybe_show_language_picker(RootWindow* root, const MainWindowController& app, std::function<void()> on_complete,
                                LanguagePickerModal::Relaunch relaunch = {});
// The walkthrough, until it has been finished once: brings the main window out, opens
// it and returns true; `on_complete` runs when it is finished. False otherwise.
bool maybe_show_onboarding(RootWindow* root, const MainWindowController& app, std::function<void()> on_complete);
// macOS only, while any of the three permissions is missing (checked without a
// prompt): brings the main window out and opens the permissions window.
void maybe_show_permissions_onboarding(RootWindow* root, const MainWindowController& app);
// Linux only, in a Wayland session: brings the main window out and says what works
// there and how to get an X11 session. The start-up chain opens it after the
// walkthrough of the first start.
void maybe_show_wayland_notice(RootWindow* root, const MainWindowController& app);

// Start-up's chain: each gate runs once the previous one's window has finished, or
// at once when it showed none.
void run_first_run_chain(RootWindow* root, const MainWindowController& app,
                         LanguagePickerModal::Relaunch relaunch = {});

// The walkthrough again, from Settings ("Replay").
void open_onboarding(QWidget* parent, SettingsManager& settings, std::function<void()> on_complete);
// The permissions window, from Settings. `reload_all_hotkeys` rebuilds every hotkey
// listener; `quit_app` ends the process after a relaunch.
void open_permissions(QWidget* parent, std::function<void()> reload_all_hotkeys, SettingsManager& settings,
                      std::function<void()> quit_app);

}  // namespace velno
