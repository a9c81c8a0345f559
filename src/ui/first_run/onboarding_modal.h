#pragma once
// The walkthrough a new user sees once: four pages on dictation, the in-place
// actions and the popup actions, each with the hotkey the user has now. Finishing it
// (Get Started, Escape or the title bar's close button) marks it done in the
// settings; the Settings page can show it again.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QWidget>

class QLabel;

namespace velno {

class LinkLabel;
class RoundedButton;
class SettingsManager;

// One page of the walkthrough: its picture file (in the assets' onboarding folder),
// title and body, all translated.
struct OnboardingPage {
    std::optional<std::string> image;
    std::string title;
    std::string body;
};

// The four pages with the hotkeys stored in `settings` now.
std::vector<OnboardingPage> build_onboarding_pages(const SettingsManager& settings);

// A 10 × 10 circle marking one page: `accent` for the page shown, `border` otherwise.
class PageDot : public QWidget {
    Q_OBJECT
public:
    explicit PageDot(QWidget* parent);
    void set_current(bool current);
    bool is_current() const { return current_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool current_ = false;
};

class OnboardingModal : public QDialog {
    Q_OBJECT
public:
    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 460;
    static constexpr int IMAGE_SIZE = 120;

    // Builds the pages from the current settings and shows the first one over
    // `parent`. `on_complete` runs once the walkthrough is finished. Deletes itself
    // when closed.
    OnboardingModal(QWidget* parent, SettingsManager& settings, std::function<void()> on_complete);

    // What Next does: the next page, or on the last page finishing.
    void next();
    void back();
    // Marks the walkthrough done, saves and closes; runs the completion once.
    void finish();

    int page_index() const { return index_; }
    const std::vector<OnboardingPage>& pages() const { return pages_; }
    QLabel* picture() const { return picture_; }
    QLabel* title_label() const { return title_; }
    QLabel* body_label() const { return body_; }
    RoundedButton* next_button() const { return next_; }
    RoundedButton* back_button() const { return back_; }
    QWidget* donation_row() const { return donation_row_; }
    LinkLabel* donate_link() const { return donate_link_; }
    const std::vector<PageDot*>& dots() const { return dots_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void show_page(int index);

    SettingsManager& settings_;
    std::function<void()> on_complete_;
    std::vector<OnboardingPage> pages_;
    int index_ = 0;
    QLabel* picture_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    RoundedButton* next_ = nullptr;
    RoundedButton* back_ = nullptr;
    QWidget* donation_row_ = nullptr;
    LinkLabel* donate_link_ = nullptr;
    std::vector<PageDot*> dots_;
    bool done_ = false;
};

}  // namespace velno
