/*
 * Decides which first-run windows a start needs and links them through completion callbacks. Each
 * gate tests its own condition, brings the main window out and opens its window without blocking,
 * so what comes next travels along as a function. The boolean gates tell the chain whether a
 * window took over that duty or the caller must go on itself.
 */
#include "ui/first_run/first_run_windows.h"

#include "desktop/wayland_session.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/os.h"
#include "ui/first_run/onboarding_modal.h"
#include "ui/first_run/permissions_modal.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/styled_label.h"
#include "ui/ui_root.h"

namespace velno {
namespace {

// A first-run window needs the main window behind it, also after a start with
// --minimized.
void bring_out(RootWindow* root) {
    // A null root is accepted: nothing is brought out, and the gate goes on to open its window.
    if (root) root->show_and_focus();
}

std::function<void()> reload_all_hotkeys(const MainWindowController& app) {
    // Captures a copy of the one callback needed, not a reference to `app`, because the
    // permissions window may call it after the caller's controller view is gone.
    return [reload = app.reload_hotkey] {
        // No id: every hotkey listener is rebuilt.
        if (reload) reload({});
    };
}

}  // namespace

bool maybe_show_language_picker(RootWindow* root, const MainWindowController& app, std::function<void()> on_complete,
                                LanguagePickerModal::Relaunch relaunch) {
    if (!app.settings->get_app_language().empty()) return false;
    bring_out(root);
    // The constructor shows the window, and closing it deletes it, so no pointer is kept here.
    new LanguagePickerModal(root, *app.settings, app.quit, std::move(on_complete), std::move(relaunch));
    return true;
}

bool maybe_show_onboarding(RootWindow* root, const MainWindowController& app, std::function<void()> on_complete) {
    // When this returns false, `on_complete` has not been run and never will be; the caller has to
    // take the next step.
    if (app.settings->get_onboarding_completed()) return false;
    bring_out(root);
    open_onboarding(root, *app.settings, std::move(on_complete));
    return true;
}

void maybe_show_permissions_onboarding(RootWindow* root, const MainWindowController& app) {
    if (current_os() != Os::MacOS || all_permissions_granted()) return;
    bring_out(root);
    open_permissions(root, reload_all_hotkeys(app), *app.settings, app.quit);
}

void maybe_show_wayland_notice(RootWindow* root, const MainWindowController& app) {
    if (current_os() != Os::Linux || !in_wayland_session()) return;
    bring_out(root);
    show_message(root, QMessageBox::Warning, qs(t("Wayland session")),
                 qs(t("Velno works through X11. In this Wayland session its hotkeys and text insertion reach only "
                      "applications that run through XWayland, not native Wayland windows.\n\nFor Velno in every "
                      "application, log out and choose an X11 session on the login screen (for example \"GNOME on "
                      "Xorg\" or \"Plasma (X11)\").")));
}

void run_first_run_chain(RootWindow* root, const MainWindowController& app, LanguagePickerModal::Relaunch relaunch) {
    // The controller view is copied into the callbacks: start-up's copy is gone by
    // the time a window finishes.
    // The Wayland notice belongs to the first start, the one that shows the walkthrough.
    auto after_onboarding = [root, app] {
        // Both calls can stand in a row without stacking windows: one acts only on macOS and the
        // other only on Linux.
        maybe_show_permissions_onboarding(root, app);
        maybe_show_wayland_notice(root, app);
    };
    auto after_picker = [root, app, after_onboarding] {
        // When the walkthrough opens, its callback checks the permissions later. When it was
        // finished in an earlier start, they are checked right away and the Wayland notice is left
        // out.
        if (!maybe_show_onboarding(root, app, after_onboarding)) maybe_show_permissions_onboarding(root, app);
    };
    // `after_picker` is passed as a copy because it is needed again here when a language is
    // already stored. Exactly one of the two paths is taken, so the next gate does not run twice.
    if (!maybe_show_language_picker(root, app, after_picker, std::move(relaunch))) after_picker();
}

void open_onboarding(QWidget* parent, SettingsManager& settings, std::function<void()> on_complete) {
    new OnboardingModal(parent, settings, std::move(on_complete));
}

void open_permissions(QWidget* parent, std::function<void()> reload_all_hotkeys, SettingsManager& settings,
                      std::function<void()> quit_app) {
    new PermissionsModal(parent, std::move(reload_all_hotkeys), settings, std::move(quit_app));
}

}  // namespace velno
