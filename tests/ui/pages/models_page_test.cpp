// The Models page over a real settings store, the session's keyring and the UI root's
// dispatch queue. What a download or start-up reports is the test's own: the page's
// services are replaced by workers that run on their own threads, as the real ones
// do, and say and end what each test tells them to.

#include "ui/pages/models_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/pages/provider_config_modal.h"
#include "ui/pages/provider_row.h"
#include "ui/ui_root.h"
#include "ui/widgets/progress_line.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_dropdown.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

using testing::ScopedEnv;

// A download or start-up the test drives: each run records its tier, then reports
// the texts the test sends, until the test ends it with success or a failure.
class ScriptedWork {
public:
    void run(std::string_view tier, const StatusCallback& progress) {
        std::unique_lock lock(mutex_);
        tiers_.emplace_back(tier);
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock, [&] { return !steps_.empty() || released_; });
            if (steps_.empty()) return;
            const Step step = steps_.front();
            steps_.pop_front();
            lock.unlock();
            if (step.kind == Step::Report) progress(step.text);
            if (step.kind == Step::Fail) throw std::runtime_error(step.text);
            if (step.kind == Step::Succeed) return;
            lock.lock();
        }
    }
    void report(const std::string& text) { push({Step::Report, text}); }
    void succeed() { push({Step::Succeed, {}}); }
    void fail(const std::string& reason) { push({Step::Fail, reason}); }
    // Lets every run still waiting end, so no thread outlives the test blocked.
    void release_all() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> tiers() const {
        std::lock_guard lock(mutex_);
        return tiers_;
    }

private:
    struct Step {
        enum Kind { Report, Succeed, Fail } kind;
        std::string text;
    };
    void push(Step step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::vector<std::string> tiers_;
    bool released_ = false;
};

class ModelsPageTest : public testing::WidgetHost {
protected:
    void SetUp() override {
        WidgetHost::SetUp();
        clear_stored_keys();
        settings_ = std::make_unique<SettingsManager>();
    }
    void TearDown() override {
        clear_stored_keys();
        local_->release_all();
        speech_->release_all();
        set_language("en");
        WidgetHost::TearDown();
    }

    // The session's keyring outlives each test's home: no test may leave a key there.
    static void clear_stored_keys() {
        SettingsManager cleaner;
        for (const char* key : {"api_key", "openai_api_key", "gemini_api_key", "grok_api_key"}) cleaner.set(key, "");
        ASSERT_TRUE(cleaner.save());
    }

    ModelsPage& page() {
        if (!page_) {
            ModelsPageServices services{
                .is_local_tier_downloaded = [this](std::string_view tier) { return local_on_disk_.count(std::string(tier)) > 0; },
                .is_local_running_for = [this](std::string_view tier) { return running_.count(std::string(tier)) > 0; },
                .start_local = [work = local_](std::string_view tier, const StatusCallback& progress) { work->run(tier, progress); },
                .is_speech_model_downloaded = [this](std::string_view tier) { return speech_on_disk_.count(std::string(tier)) > 0; },
                .install_speech = [work = speech_](std::string_view tier, const StatusCallback& progress) { work->run(tier, progress); },
            };
            page_ = new ModelsPage(host_.get(), *settings_, [this] { ++provider_changes_; }, std::move(services));
            layout_->addWidget(page_);
            show_host(760, 1200);
            // The cloud rows learn about the keys from a worker once the page shows.
            EXPECT_TRUE(ui_until([&] { return page_->provider_rows_current(); }));
        }
        return *page_;
    }
    ProviderRow& row(const char* id) {
        ProviderRow* found = page().row(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
    std::string subtitle(const char* id) { return row(id).subtitle().toStdString(); }
    void click(const char* id) { QTest::mouseClick(&row(id), Qt::LeftButton, {}, QPoint(40, 10)); }
    // Runs the UI thread until `done` holds.
    static bool ui_until(const std::function<bool()>& done) {
        return testing::wait_until([&] {
            QApplication::processEvents();
            return done();
        });
    }
    // The provider a fresh store reads back: what the next start of the program sees.
    static std::string saved(const char* key) { return SettingsManager().get(key).get<std::string>(); }

    UiRoot ui_root_;
    ScopedEnv claude_{"CLAUDE_API", std::nullopt}, openai_{"OPENAI_API_KEY", std::nullopt},
        gemini_{"GEMINI_API_KEY", std::nullopt}, grok_{"XAI_API_KEY", std::nullopt};
    std::unique_ptr<SettingsManager> settings_;
    std::shared_ptr<ScriptedWork> local_ = std::make_shared<ScriptedWork>();
    std::shared_ptr<ScriptedWork> speech_ = std::make_shared<ScriptedWork>();
    std::set<std::string> local_on_disk_, speech_on_disk_, running_;
    int provider_changes_ = 0;
    ModelsPage* page_ = nullptr;
};

TEST_F(ModelsPageTest, EveryRowSaysWhatClickingItWouldDo) {
    speech_on_disk_ = {"whisper_base", "whisper_small"};
    local_on_disk_ = {"local_lite"};
    settings_->set("api_key", "sk-ant-stored");
    settings_->set("ollama_base_url", "http://127.0.0.1:11434/v1");

    const struct {
        const char* id;
        const char* subtitle;
        bool selected;
    } cases[] = {
        {"whisper_medium",
         "Not downloaded -- click to download and switch. Dedicated GPU recommended -- slow per-recording on CPU",
         false},
        {"whisper_small", "Active -- Noticeably better for non-English languages", true},
        {"whisper_base", "Downloaded -- click to switch. Any hardware", false},
        {"whisper_tiny", "Not downloaded -- click to download and switch. Any hardware, weakest accuracy", false},
        {"local_standard", "Not downloaded -- click to download and switch", false},
        {"local_lite", "Downloaded -- click to switch", false},
        // The default tier is active whether or not it is on disk.
        {"local_ultralite", "Active", true},
        {"claude", "configured", false},
        {"openai", "not configured", false},
        {"gemini", "not configured", false},
        {"grok", "not configured", false},
        {"ollama", "http://127.0.0.1:11434/v1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(subtitle(c.id), c.subtitle);
        EXPECT_EQ(row(c.id).dot_filled(), c.selected);
        EXPECT_EQ(testing::pixel(row(c.id).dot(), 6, 6), palette_color(c.selected ? "accent" : "card_bg"));
        EXPECT_FALSE(row(c.id).progress_shown());
    }
    EXPECT_EQ(row("claude").title(), "Claude") << "provider labels are shown as they are";
    EXPECT_EQ(row("local_standard").title(), "Local - Standard (Recommended)");
}

TEST_F(ModelsPageTest, ALocalTierIsChosenAtOnceAndItsStartUpShowsInItsRow) {
    ProviderRow& lite = row("local_lite");
    click("local_lite");

    EXPECT_EQ(settings_->get_provider(), "local_lite");
    EXPECT_EQ(saved("provider"), "local_lite") << "saved before anything is fetched";
    EXPECT_EQ(provider_changes_, 1);
    EXPECT_TRUE(lite.dot_filled());
    EXPECT_FALSE(row("local_ultralite").dot_filled());
    EXPECT_EQ(lite.subtitle(), "Downloading...");
    ASSERT_TRUE(ui_until([&] { return local_->tiers().size() == 1; }));

    click("local_lite");
    EXPECT_EQ(provider_changes_, 1) << "a click while the tier starts changes nothing";

    // A percentage fills the bar; a text without one makes it slide.
    local_->report("Downloading llama.cpp... 42%");
    ASSERT_TRUE(ui_until([&] { return lite.progress_text() == "Downloading llama.cpp... 42%"; }));
    EXPECT_TRUE(lite.progress_shown());
    EXPECT_FALSE(lite.progress_bar()->indeterminate());
    EXPECT_EQ(lite.progress_bar()->percentage(), 42);
    local_->report("Extracting llama.cpp...");
    ASSERT_TRUE(ui_until([&] { return lite.progress_text() == "Extracting llama.cpp..."; }));
    EXPECT_TRUE(lite.progress_bar()->indeterminate());
    EXPECT_TRUE(lite.progress_bar()->animating());

    local_->succeed();
    ASSERT_TRUE(ui_until([&] { return !page().local_download_running("local_lite"); }));
    EXPECT_FALSE(lite.progress_shown());
    EXPECT_FALSE(lite.progress_bar()->animating()) << "a hidden bar does not animate";
    EXPECT_EQ(lite.subtitle(), "Active");
    EXPECT_EQ(local_->tiers(), std::vector<std::string>{"local_lite"});
}

TEST_F(ModelsPageTest, AFailedStartUpOnlyTakesTheRowBackToItsSubtitle) {
    click("local_standard");
    ASSERT_TRUE(ui_until([&] { return local_->tiers().size() == 1; }));
    local_->report("Downloading llama.cpp... 10%");
    local_->fail("Could not reach the release listing");
    ASSERT_TRUE(ui_until([&] { return !page().local_download_running("local_standard"); }));
    EXPECT_FALSE(row("local_standard").progress_shown());
    EXPECT_EQ(subtitle("local_standard"), "Download failed -- click to try again");
    EXPECT_EQ(settings_->get_provider(), "local_standard") << "the tier stays chosen";

    click("local_standard");
    EXPECT_EQ(subtitle("local_standard"), "Downloading...") << "a click tries again";
    local_->succeed();
    ASSERT_TRUE(ui_until([&] { return !page().local_download_running("local_standard"); }));
    EXPECT_EQ(subtitle("local_standard"), "Active");
    EXPECT_EQ(local_->tiers(), (std::vector<std::string>{"local_standard", "local_standard"}));
}

TEST_F(ModelsPageTest, ATierAlreadyRunningIsChosenWithoutAStart) {
    running_ = {"local_lite"};
    click("local_lite");
    EXPECT_EQ(provider_changes_, 1);
    EXPECT_EQ(subtitle("local_lite"), "Active");
    EXPECT_FALSE(page().local_download_running("local_lite"));
    QTest::qWait(100);
    EXPECT_TRUE(local_->tiers().empty());
}

TEST_F(ModelsPageTest, ASpeechTierOnDiskOnlySwitchesAndAMissingOneIsFetched) {
    speech_on_disk_ = {"whisper_base"};
    click("whisper_base");
    EXPECT_EQ(saved("whisper_model_tier"), "whisper_base");
    EXPECT_EQ(subtitle("whisper_base"), "Active -- Any hardware");
    EXPECT_EQ(provider_changes_, 0) << "the AI provider is not touched";
    EXPECT_EQ(settings_->get_provider(), "local_ultralite");

    testing::LogCapture log;
    click("whisper_tiny");
    ProviderRow& tiny = row("whisper_tiny");
    EXPECT_EQ(tiny.subtitle(), "Downloading... Any hardware, weakest accuracy");
    ASSERT_TRUE(ui_until([&] { return speech_->tiers() == std::vector<std::string>{"whisper_tiny"}; }));
    speech_->report("Downloading speech model... 100%");
    ASSERT_TRUE(ui_until([&] { return tiny.progress_shown(); }));
    EXPECT_EQ(tiny.progress_bar()->percentage(), 100);
    speech_->fail("disk full");
    ASSERT_TRUE(ui_until([&] { return !page().speech_download_running("whisper_tiny"); }));
    EXPECT_TRUE(log.contains("Failed to download whisper tier whisper_tiny"));
    EXPECT_FALSE(tiny.progress_shown());
    EXPECT_EQ(tiny.subtitle(), "Download failed -- click to try again. Any hardware, weakest accuracy");
    EXPECT_TRUE(tiny.dot_filled()) << "the tier stays selected";

    // A text that arrives after the end changes nothing.
    page().apply_progress_for_current_provider("Local model ready.");
    EXPECT_FALSE(tiny.progress_shown());
}

TEST_F(ModelsPageTest, ProgressFromElsewhereGoesToTheCurrentLocalTierUntilItEnds) {
    const struct {
        const char* provider;
        const char* last_message;
        bool row_shows_progress;
        const char* subtitle;
    } cases[] = {
        {"local_ultralite", "Downloading model... 7%", true, "Downloading..."},
        {"local_ultralite", "Local model ready.", false, "Active"},
        {"local_standard", "Server ERROR: exited", false, "Download failed -- click to try again"},
        {"local_lite", "Start-up failed", false, "Download failed -- click to try again"},
        {"claude", "Downloading model... 7%", false, "not configured (active)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + ": " + c.last_message);
        settings_->set("provider", c.provider);
        page().refresh();
        page().apply_progress_for_current_provider("Checking for the latest llama.cpp release...");
        page().apply_progress_for_current_provider(c.last_message);
        ProviderRow& shown = row(c.provider);
        EXPECT_EQ(shown.progress_shown(), c.row_shows_progress);
        EXPECT_EQ(page().local_download_running(c.provider), c.row_shows_progress);
        EXPECT_EQ(shown.subtitle().toStdString(), c.subtitle);
        if (c.row_shows_progress) EXPECT_EQ(shown.progress_bar()->percentage(), 7);
        page().apply_progress_for_current_provider("Local model ready.");
    }
}

TEST(ProgressPercentage, IsTheLastWordsNumberWhenTheTextHasAPercentSign) {
    const struct {
        const char* text;
        std::optional<int> percentage;
    } cases[] = {
        {"Downloading llama.cpp... 42%", 42},
        {"Downloading speech model... 100%%", 100},
        {"0%", 0},
        {"Downloading llama.cpp...", std::nullopt},
        {"50% of the way there", std::nullopt},
        {"Downloading... abc%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_percentage(QString::fromUtf8(c.text)), c.percentage) << c.text;
}

class ProviderConfigModalTest : public ModelsPageTest {
protected:
    ProviderConfigModal& open(const char* id) {
        click(id);
        ProviderConfigModal* modal = page().open_modal();
        EXPECT_NE(modal, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(modal));
        return *modal;
    }
    // The text of the box a refused save opened; the box is closed afterwards.
    static std::string message_of(ProviderConfigModal& modal) {
        QMessageBox* box = modal.message_box();
        if (!box) return "(no box)";
        std::string text = box->windowTitle().toStdString() + ": " + box->text().toStdString();
        box->close();
        settle();
        return text;
    }
};

TEST_F(ProviderConfigModalTest, SavingAKeyMakesTheProviderActiveAndKeepsTheKeyOutOfTheFile) {
    ProviderConfigModal& modal = open("claude");
    EXPECT_EQ(modal.windowTitle(), "Configure Provider");
    EXPECT_EQ(modal.windowModality(), Qt::ApplicationModal);
    EXPECT_GE(modal.width(), ProviderConfigModal::MIN_WIDTH);
    EXPECT_EQ(modal.key_entry()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(modal.model_choice()->value().toStdString(), settings_->get_model());
    const QRect parent = host_->geometry();
    EXPECT_NEAR(modal.geometry().center().x(), parent.center().x(), 2) << "centred over the window";

    modal.key_entry()->setText("   ");
    QTest::mouseClick(modal.save_button(), Qt::LeftButton);
    EXPECT_EQ(modal.error_line()->text(), "API key required");
    QTest::keyClicks(modal.key_entry(), "sk-ant-");
    EXPECT_EQ(modal.error_line()->text(), "") << "typing clears the error";
    EXPECT_EQ(modal.key_entry()->displayText(), "**********") << "every character shows as a star";
    modal.key_entry()->setText("  sk-ant-test-key  ");
    modal.model_choice()->pick("claude-opus-4-8");
    QPointer<ProviderConfigModal> alive(&modal);
    QTest::mouseClick(modal.save_button(), Qt::LeftButton);

    ASSERT_TRUE(ui_until([&] { return alive.isNull(); })) << "the modal closes after a save";
    EXPECT_EQ(provider_changes_, 1);
    EXPECT_EQ(subtitle("claude"), "configured (active)");
    EXPECT_TRUE(row("claude").dot_filled());
    EXPECT_FALSE(row("local_ultralite").dot_filled());
    SettingsManager reread;
    EXPECT_EQ(reread.get_provider(), "claude");
    EXPECT_EQ(reread.get_api_key(), "sk-ant-test-key") << "trimmed and kept in the keyring";
    EXPECT_EQ(reread.get_model(), "claude-opus-4-8");
    const std::string file = testing::read_file(SettingsManager::config_file());
    EXPECT_EQ(file.find("sk-ant-test-key"), std::string::npos) << file;
}

TEST_F(ProviderConfigModalTest, AStoredModelTheProviderDoesNotOfferIsRefused) {
    settings_->set("openai_model", "gpt-from-an-old-version");
    ProviderConfigModal& modal = open("openai");
    modal.key_entry()->setText("sk-openai");
    modal.save();
    EXPECT_EQ(message_of(modal), "Error: Invalid model: gpt-from-an-old-version");
    EXPECT_EQ(settings_->get_provider(), "local_ultralite") << "nothing is written";
    EXPECT_EQ(page().open_modal(), &modal);
}

TEST_F(ProviderConfigModalTest, TheOllamaAddressNeedsAWebScheme) {
    const struct {
        const char* address;
        const char* refusal;  // null: saved
    } cases[] = {
        {"   ", "Warning: Please enter the Ollama base URL."},
        {"127.0.0.1:11434/v1", "Warning: Ollama base URL must start with http:// or https://"},
        {"ftp://127.0.0.1/v1", "Warning: Ollama base URL must start with http:// or https://"},
        {" https://127.0.0.1:11434/v1 ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ProviderConfigModal& modal = open("ollama");
        modal.base_url_entry()->setText(c.address);
        modal.ollama_model_box()->setCurrentText("my-own-model:7b");
        QPointer<ProviderConfigModal> alive(&modal);
        modal.save();
        if (c.refusal) {
            EXPECT_EQ(message_of(modal), c.refusal);
            EXPECT_NE(settings_->get_provider(), "ollama");
            modal.close();
            ASSERT_TRUE(ui_until([&] { return alive.isNull(); }));
            continue;
        }
        ASSERT_TRUE(ui_until([&] { return alive.isNull(); }));
        EXPECT_EQ(saved("provider"), "ollama");
        EXPECT_EQ(saved("ollama_base_url"), "https://127.0.0.1:11434/v1");
        EXPECT_EQ(saved("ollama_model"), "my-own-model:7b") << "any typed name is kept";
        EXPECT_EQ(subtitle("ollama"), "https://127.0.0.1:11434/v1 (active)");
    }
}

TEST_F(ProviderConfigModalTest, EscapeAndTheCloseButtonLeaveWithoutSaving) {
    for (const bool by_escape : {true, false}) {
        SCOPED_TRACE(by_escape ? "Escape" : "close button");
        ProviderConfigModal& modal = open("gemini");
        modal.key_entry()->setText("typed but not saved");
        QPointer<ProviderConfigModal> alive(&modal);
        if (by_escape)
            QTest::keyClick(modal.key_entry(), Qt::Key_Escape);
        else
            QTest::mouseClick(modal.close_button(), Qt::LeftButton);
        ASSERT_TRUE(ui_until([&] { return alive.isNull(); }));
        EXPECT_EQ(settings_->get_gemini_api_key(), "");
        EXPECT_EQ(provider_changes_, 0);
    }
}

TEST_F(ProviderConfigModalTest, ASaveThatFailsIsShownAndTheModalStaysOpen) {
    // A folder where config.json belongs: the file cannot be replaced.
    const std::filesystem::path config = SettingsManager::config_file();
    std::filesystem::remove(config);
    std::filesystem::create_directories(config / "blocked");
    ProviderConfigModal& modal = open("grok");
    modal.key_entry()->setText("xai-key");
    modal.save();
    EXPECT_EQ(message_of(modal), "Error: Failed to save settings.");
    EXPECT_EQ(page().open_modal(), &modal);
    EXPECT_EQ(provider_changes_, 0);
    EXPECT_EQ(settings_->get_provider(), "grok") << "the values stay in memory";
    std::filesystem::remove_all(config);
}

TEST_F(ProviderConfigModalTest, TheModalSpeaksTheInterfaceLanguage) {
    set_language("fr");
    ProviderConfigModal& modal = open("ollama");
    EXPECT_EQ(modal.windowTitle().toStdString(), "Configurer le fournisseur");
    modal.base_url_entry()->setText("localhost:11434");
    modal.save();
    EXPECT_EQ(message_of(modal), "Avertissement: L’URL de base d’Ollama doit commencer par http:// ou https://");
    EXPECT_EQ(subtitle("local_ultralite"), "Actif");
}

}  // namespace
}  // namespace velno
