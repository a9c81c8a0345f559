#pragma once
// Where the user picks the AI provider and the speech tier. Local and speech tiers are
// chosen and fetched with one click; a cloud provider or Ollama opens a small window
// for its key and model, or its address and model. Downloads and start-ups run on
// background threads and report into their rows, also while the page is hidden.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QFrame>
#include <QPointer>

#include "support/worker_group.h"

namespace velno {

class CardGroup;

class ProviderConfigModal;
class ProviderRow;
class RoundedCard;
class SettingsManager;

using StatusCallback = std::function<void(const std::string& status)>;

// What the page asks of the local model server and the speech installation. The
// real ones by default; tests put in their own to produce any progress and outcome.
struct ModelsPageServices {
    std::function<bool(std::string_view tier)> is_local_tier_downloaded;
    std::function<bool(std::string_view tier)> is_local_running_for;
    // Blocks until the tier's server is ready; throws when it cannot start it.
    std::function<void(std::string_view tier, const StatusCallback& progress)> start_local;
    std::function<bool(std::string_view tier)> is_speech_model_downloaded;
    // Blocks until the speech engine and the tier's model are installed; throws on failure.
    std::function<void(std::string_view tier, const StatusCallback& progress)> install_speech;
};

ModelsPageServices real_models_page_services();

class ModelsPage : public QFrame {
    Q_OBJECT
public:
    ModelsPage(QWidget* parent, SettingsManager& settings, std::function<void()> on_provider_changed,
               ModelsPageServices services = real_models_page_services());

    // Recomputes every row from the settings and the downloads in progress.
    void refresh();
    // A local-model status text from a start-up this page did not begin (a hotkey or
    // the Playground), shown in the row of the current provider. UI thread only.
    void apply_progress_for_current_provider(const std::string& message);

    // The row of a speech tier, local tier, cloud provider id or "ollama"; null for
    // any other id.
    ProviderRow* row(std::string_view id) const;
    // The configuration window open now, or null.
    ProviderConfigModal* open_modal() const;
    bool local_download_running(std::string_view tier) const { return local_downloads_.count(tier) != 0; }
    bool speech_download_running(std::string_view tier) const { return speech_downloads_.count(tier) != 0; }
    // Whether the cloud rows show the stored keys as they are now.
    bool provider_rows_current() const { return !provider_rows_stale_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Downloads = std::map<std::string, std::string, std::less<>>;

    // `title`: the section label, translated.
    CardGroup* add_card(const std::string& title, bool space_below);
    void add_row(CardGroup* card, const std::string& id, const QString& title, std::function<void()> on_click);
    // The cloud rows, which need the keys; the Ollama row, which does not.
    void refresh_provider_rows();
    void refresh_ollama_row();
    void on_local_clicked(const std::string& tier);
    void on_speech_clicked(const std::string& tier);
    void open_config(const std::string& kind, const std::string& provider_id);
    void on_config_saved();
    // Records a download of `tier` in `downloads` and runs `work` (true: it succeeded)
    // on a background thread, its progress and end applied to the tier's row.
    void start_download(Downloads ModelsPage::*downloads, const std::string& tier,
                        std::function<bool(const StatusCallback&)> work);
    void apply_progress(Downloads& downloads, const std::string& tier, const std::string& message);
    void complete(Downloads& downloads, const std::string& tier, bool succeeded);

    SettingsManager& settings_;
    std::function<void()> on_provider_changed_;
    ModelsPageServices services_;
    Downloads local_downloads_;
    Downloads speech_downloads_;
    // Tiers (of either kind) whose last download or start-up failed, until clicked again.
    std::set<std::string, std::less<>> failed_;
    std::map<std::string, ProviderRow*, std::less<>> rows_;
    std::vector<RoundedCard*> cards_;
    QPointer<ProviderConfigModal> modal_;
    bool provider_rows_stale_ = false;
    bool keys_asked_ = false;  // the worker that reads the keys was started
    bool keys_known_ = false;  // and has answered
    // The key reader uses the settings store: the page waits for it before it goes.
    // Last, so it is the first member to go.
    WorkerGroup key_reader_;
};

}  // namespace velno
