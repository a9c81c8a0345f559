#pragma once
// The application's one persistent window: the sidebar on the left and a content
// area in which exactly one page shows at a time. Home is built with the window, every
// other page once the pointer or the focus reaches its sidebar item, or on its first
// visit (a window that only ever shows Home costs no more);
// after that a page is only shown and hidden, so a hidden page keeps its state and
// can still be updated. The window also works out the provider status of the sidebar footer,
// routes local-model progress to the Models page and runs the Playground's requests
// on a client of its own. Everything here runs on the UI thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QFrame>
#include <QPointer>

#include "ai/unified_api_client.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/models_page.h"
#include "ui/pages/playground_page.h"
#include "ui/pages/settings_page.h"
#include "ui/sidebar.h"
#include "ui/ui_root.h"

namespace velno {

class HistoryManager;
class SettingsManager;

// What the window needs of the application controller, which lives above the UI
// layer (app/main_window_controller.h builds one from it). A missing function does
// nothing.
struct MainWindowController {
    SettingsManager* settings = nullptr;
    // The History page's store; absent: the process's one (get_history_manager).
    HistoryManager* history = nullptr;
    // Rebuilds the hotkeys' client from the settings and shuts the previous one down.
    std::function<void()> reload_provider;
    // A client built from the current settings like the hotkeys' own.
    std::function<std::unique_ptr<UnifiedApiClient>()> new_api_client;
    std::function<void(std::string_view id)> reload_hotkey;
    // The system prompt of an action id, built now.
    std::function<std::string(std::string_view action_id)> system_prompt;
    std::function<void()> show_about;
    std::function<void()> quit;
};

inline constexpr int MAIN_WINDOW_MIN_WIDTH = 760;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 620;
inline constexpr int MAIN_WINDOW_WIDTH = 960;
inline constexpr int MAIN_WINDOW_HEIGHT = 860;

class MainWindow {
public:
    // Builds everything into `root`, shows the status and navigates to "home".
    MainWindow(RootWindow* root, MainWindowController controller);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows that page and refreshes it, also when it is shown already. An id without
    // a page is ignored.
    void navigate_to(const std::string& page_id);
    // Recomputes the footer's provider status and refreshes the Home page.
    void refresh_status();
    // A local-model status text for the Models page, shown or not.
    void on_local_model_progress(const std::string& message);
    // What the Models page calls after it changed the provider: the controller's
    // client is rebuilt, the Playground gets a fresh client and the status follows.
    void on_provider_changed();
    // Runs `action_id` on `text` on the Playground's own client; `callback` is called
    // on one of that client's worker threads. A blank text starts nothing.
    void _run_playground_transform(std::string_view action_id, std::string text,
                                   UnifiedApiClient::ResultCallback callback);

    // The page shown now; absent before the first navigation.
    const std::optional<std::string>& current_page() const { return current_; }
    // The page of `page_id` and the widget shown and hidden for it; null when the
    // page is not built (yet).
    QWidget* page(const std::string& page_id) const;
    QWidget* container(const std::string& page_id) const;
    Sidebar* sidebar() const { return sidebar_; }
    // Each page, built now if it was not yet (without showing it).
    HomePage* home_page() { return home_; }
    HistoryPage* history_page();
    ModelsPage* models_page();
    PlaygroundPage* playground_page();
    SettingsPage* settings_page();
    RootWindow* root() const { return root_; }

private:
    struct PageEntry {
        // Makes the page and its container and registers them; run on the first visit.
        std::function<void()> build;
        QPointer<QWidget> page;
        QPointer<QWidget> container;
        // Called whenever the page is shown; empty for a page without one.
        std::function<void()> refresh;
    };

    void add_pages();
    // Builds the page of `page_id` unless it is built; its entry, or null for an
    // unknown id.
    PageEntry* built(const std::string& page_id);
    void build_home();
    void build_history();
    void build_models();
    void build_playground();
    void build_settings();
    void register_page(const std::string& page_id, QWidget* page, QWidget* container, std::function<void()> refresh);

    QPointer<RootWindow> root_;
    MainWindowController controller_;
    QPointer<Sidebar> sidebar_;
    QPointer<QFrame> content_;
    QPointer<HomePage> home_;
    QPointer<HistoryPage> history_;
    QPointer<ModelsPage> models_;
    QPointer<PlaygroundPage> playground_;
    QPointer<SettingsPage> settings_page_;
    std::map<std::string, PageEntry, std::less<>> pages_;
    std::optional<std::string> current_;
    std::unique_ptr<UnifiedApiClient> playground_client_;
    // The latest local-model status text and the provider it was for, handed to the
    // Models page when it is built later.
    std::optional<std::pair<std::string, std::string>> last_local_progress_;
};

}  // namespace velno
