#include "ui/main_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ai/provider_catalogue.h"
#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "ui/first_run/first_run_windows.h"
#include "ui/pages/history_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/models_page.h"
#include "ui/pages/playground_page.h"
#include "ui/sidebar.h"
#include "ui/theme.h"
#include "ui/ui_root.h"
#include "ui/widgets/scrollable_area.h"

namespace velno {

MainWindow::MainWindow(RootWindow* root, MainWindowController controller)
    : root_(root), controller_(std::move(controller)) {
    // An empty title: the window system then shows the application's name.
    root_->setWindowTitle(QString());
    root_->setMinimumSize(MAIN_WINDOW_MIN_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    root_->resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    apply_theme(root_);
    apply_titlebar_theme(root_, true);

    auto* layout = new QHBoxLayout(root_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new Sidebar(
        root_, [this](const std::string& page_id) { navigate_to(page_id); },
        [this] {
            if (controller_.show_about) controller_.show_about();
        });
    // A page is built when the pointer or the focus reaches its item, so the click
    // that follows only shows it.
    sidebar_->set_approach_handler([this](const std::string& page_id) { built(page_id); });
    layout->addWidget(sidebar_);
    content_ = new QFrame(root_);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    layout->addWidget(content_, 1);

    add_pages();
    built("home");
    refresh_status();
    navigate_to("home");
}

MainWindow::~MainWindow() {
    // The widgets call back into this object; they go with it.
    delete sidebar_.data();
    delete content_.data();
    if (root_) delete root_->layout();
}

void MainWindow::add_pages() {
    // The sidebar's order; the content area shows one at a time, so the order they
    // are built in does not matter.
    const std::pair<const char*, void (MainWindow::*)()> pages[] = {
        {"home", &MainWindow::build_home},         {"history", &MainWindow::build_history},
        {"models", &MainWindow::build_models},     {"playground", &MainWindow::build_playground},
        {"settings", &MainWindow::build_settings},
    };
    for (const auto& [page_id, build] : pages) pages_[page_id].build = [this, build = build] { (this->*build)(); };
}

MainWindow::PageEntry* MainWindow::built(const std::string& page_id) {
    const auto found = pages_.find(page_id);
    if (found == pages_.end()) return nullptr;
    PageEntry& entry = found->second;
    if (!entry.container && entry.build) entry.build();
    return &entry;
}

HistoryPage* MainWindow::history_page() {
    built("history");
    return history_;
}

ModelsPage* MainWindow::models_page() {
    built("models");
    return models_;
}

PlaygroundPage* MainWindow::playground_page() {
    built("playground");
    return playground_;
}

SettingsPage* MainWindow::settings_page() {
    built("settings");
    return settings_page_;
}

void MainWindow::build_home() {
    // Home scrolls; the page is built into the area and packed there once.
    auto* home_area = new ScrollableArea(content_);
    home_ = new HomePage(home_area->inner(), *controller_.settings);
    home_area->inner_layout()->addWidget(home_, 1);
    register_page("home", home_, home_area, [home = home_] {
        if (home) home->refresh();
    });
}

void MainWindow::build_history() {
    // History sits directly in the content frame: it scrolls its own entries and
    // needs the full height.
    history_ = new HistoryPage(content_, controller_.history ? *controller_.history : get_history_manager(),
                               *controller_.settings);
    register_page("history", history_, history_, [history = history_] {
        if (history) history->refresh();
    });
}

void MainWindow::build_models() {
    SettingsManager& settings = *controller_.settings;
    auto* models_area = new ScrollableArea(content_);
    models_ = new ModelsPage(models_area->inner(), settings, [this] { on_provider_changed(); });
    models_area->inner_layout()->addWidget(models_, 1);
    register_page("models", models_, models_area, [models = models_] {
        if (models) models->refresh();
    });
    // A local model that started (or is still starting) before the page existed.
    if (last_local_progress_ && last_local_progress_->first == settings.get_provider())
        models_->apply_progress_for_current_provider(last_local_progress_->second);
}

void MainWindow::build_playground() {
    auto* playground_area = new ScrollableArea(content_);
    playground_ = new PlaygroundPage(playground_area->inner(), *controller_.settings,
                                     [this](std::string_view action_id, std::string text,
                                            UnifiedApiClient::ResultCallback callback) {
                                         _run_playground_transform(action_id, std::move(text), std::move(callback));
                                     });
    playground_area->inner_layout()->addWidget(playground_, 1);
    register_page("playground", playground_, playground_area, {});
}

void MainWindow::build_settings() {
    auto* settings_area = new ScrollableArea(content_);
    settings_page_ = new SettingsPage(
        settings_area->inner(), *controller_.settings,
        {.reload_hotkey = controller_.reload_hotkey,
         .quit_app = controller_.quit,
         .open_onboarding = [this] { open_onboarding(root_, *controller_.settings, [] {}); },
         .open_permissions =
             [this] {
                 open_permissions(
                     root_,
                     [reload = controller_.reload_hotkey] {
                         if (reload) reload({});
                     },
                     *controller_.settings, controller_.quit);
             },
         .relaunch_app = {}});  // the desktop's own relaunch
    settings_area->inner_layout()->addWidget(settings_page_, 1);
    register_page("settings", settings_page_, settings_area, [page = settings_page_] {
        if (page) page->refresh();
    });
}

void MainWindow::register_page(const std::string& page_id, QWidget* page, QWidget* container,
                               std::function<void()> refresh) {
    container->hide();
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(container, 1);
    PageEntry& entry = pages_[page_id];
    entry.page = page;
    entry.container = container;
    entry.refresh = std::move(refresh);
}

QWidget* MainWindow::page(const std::string& page_id) const {
    const auto found = pages_.find(page_id);
    return found == pages_.end() ? nullptr : found->second.page.data();
}

QWidget* MainWindow::container(const std::string& page_id) const {
    const auto found = pages_.find(page_id);
    return found == pages_.end() ? nullptr : found->second.container.data();
}

void MainWindow::navigate_to(const std::string& page_id) {
    PageEntry* target = built(page_id);
    if (!target || !target->container) return;
    if (current_ && *current_ != page_id)
        if (QWidget* shown = container(*current_)) shown->hide();
    target->container->show();
    if (target->refresh) target->refresh();
    current_ = page_id;
    sidebar_->set_active(page_id);
}

void MainWindow::refresh_status() {
    const SettingsManager& settings = *controller_.settings;
    const ApiKeyStatus status = provider_api_key_status(settings);
    const bool ready = status.has_key || !status.needs_key;
    sidebar_->refresh_status(ready ? t("Ready") : t("No API key configured"), ready,
                             provider_display_name(settings.get_provider()));
    if (home_) home_->refresh();
}

void MainWindow::on_local_model_progress(const std::string& message) {
    last_local_progress_.emplace(controller_.settings->get_provider(), message);
    if (models_) models_->apply_progress_for_current_provider(message);
}

void MainWindow::on_provider_changed() {
    if (controller_.reload_provider) controller_.reload_provider();
    // The old client is dropped, not shut down: shutting it down would stop the local
    // model server the new one may just have started, and a request still running on
    // it finishes and reports as usual. A Playground that never ran makes its own.
    if (playground_client_ && controller_.new_api_client) playground_client_ = controller_.new_api_client();
    refresh_status();
}

void MainWindow::_run_playground_transform(std::string_view action_id, std::string text,
                                           UnifiedApiClient::ResultCallback callback) {
    if (!playground_client_ && controller_.new_api_client) playground_client_ = controller_.new_api_client();
    if (!playground_client_ || !controller_.system_prompt) {
        // Nothing can answer; the page must still leave its busy state.
        if (callback) callback(std::nullopt, std::nullopt);
        return;
    }
    std::string prompt = controller_.system_prompt(action_id);
    playground_client_->set_callback(std::move(callback));
    playground_client_->transform_async(std::move(text), std::move(prompt));
}

}  // namespace velno
