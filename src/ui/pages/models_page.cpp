#include "ui/pages/models_page.h"

#include <exception>
#include <optional>
#include <thread>

#include <QLabel>
#include <QVBoxLayout>

#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "ai/provider_catalogue.h"
#include "speech/speech_tiers.h"
#include "speech/whisper_install.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/dispatch.h"
#include "support/logger.h"
#include "ui/pages/provider_config_modal.h"
#include "ui/pages/provider_row.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/card_group.h"
#include "ui/widgets/rounded_card.h"

namespace velno {
namespace {

const Logger logger("velno.models");

constexpr const char* STARTING = "Starting...";

constexpr const char* DOWNLOAD_FAILED = translatable("Download failed -- click to try again");
constexpr const char* DOWNLOAD_FAILED_WITH_HINT = translatable("Download failed -- click to try again. {hint}");

// Whether a status text ends a start-up, and how: absent while it goes on.
std::optional<bool> start_up_outcome(const std::string& message) {
    const QString lower = qs(message).toLower();
    if (lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("failed"))) return false;
    if (lower.contains(QLatin1String("ready"))) return true;
    return std::nullopt;
}

// Runs `body` on a background thread; its progress texts and its end (whether it
// succeeded) are handed to the UI thread, where they reach the page only if it still
// exists.
void run_in_background(QPointer<ModelsPage> page, std::function<bool(const StatusCallback&)> body,
                       std::function<void(ModelsPage&, const std::string&)> on_progress,
                       std::function<void(ModelsPage&, bool succeeded)> on_done) {
    std::thread([page, body = std::move(body), on_progress = std::move(on_progress),
                 on_done = std::move(on_done)] {
        const StatusCallback progress = [page, on_progress](const std::string& message) {
            dispatch([page, on_progress, message] {
                if (page) on_progress(*page, message);
            });
        };
        const bool succeeded = body(progress);
        dispatch([page, on_done, succeeded] {
            if (page) on_done(*page, succeeded);
        });
    }).detach();
}

}  // namespace

ModelsPageServices real_models_page_services() {
    return ModelsPageServices{
        .is_local_tier_downloaded = [](std::string_view tier) { return is_tier_downloaded(tier); },
        .is_local_running_for = [](std::string_view tier) { return get_local_model_server().is_running_for(tier); },
        .start_local = [](std::string_view tier,
                          const StatusCallback& progress) { get_local_model_server().ensure_running(tier, progress); },
        .is_speech_model_downloaded = [](std::string_view tier) { return is_model_downloaded(tier); },
        .install_speech = [](std::string_view tier, const StatusCallback& progress) { ensure_ready(tier, progress); },
    };
}

ModelsPage::ModelsPage(QWidget* parent, SettingsManager& settings, std::function<void()> on_provider_changed,
                       ModelsPageServices services)
    : QFrame(parent),
      settings_(settings),
      on_provider_changed_(std::move(on_provider_changed)),
      services_(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(styled_label(qs(t("Models")), "Title", this));
    layout->addSpacing(4);
    auto* intro =
        styled_label(qs(t("Pick a provider. Local tiers run on this machine, no API key needed.")), "Muted", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(16);

    CardGroup* speech = add_card(t("SPEECH TO TEXT"), true);
    for (const WhisperTier& tier : WHISPER_MODEL_TIERS) {
        const std::string id = tier.id;
        add_row(speech, id, qs(t(tier.display_name)), [this, id] { on_speech_clicked(id); });
    }
    CardGroup* local = add_card(t("LOCAL"), true);
    for (const LocalModelTier& tier : LOCAL_MODEL_TIERS) {
        const std::string id = tier.id;
        add_row(local, id, qs(t(tier.display_name)), [this, id] { on_local_clicked(id); });
    }
    CardGroup* cloud = add_card(t("CLOUD / API KEY"), false);
    for (const CloudProvider& provider : CLOUD_PROVIDERS) {
        const std::string id = provider.id;
        add_row(cloud, id, qs(provider.label), [this, id] { open_config("cloud", id); });
        // A line's height until the keys are known, so the row does not grow then.
        rows_.at(id)->set_subtitle(QStringLiteral(" "));
    }
    add_row(cloud, "ollama", qs(t("Ollama")), [this] { open_config("ollama", "ollama"); });
    // The scroll area may give a short page more height; the cards stay on top.
    layout->addStretch(1);

    refresh();
}

CardGroup* ModelsPage::add_card(const std::string& title, bool space_below) {
    CardGroup* card = add_card_section(this, qs(title), space_below);
    cards_.push_back(card);
    return card;
}

void ModelsPage::add_row(CardGroup* card, const std::string& id, const QString& title,
                         std::function<void()> on_click) {
    auto* row = new ProviderRow(card->content(), title, std::move(on_click));
    row->setObjectName(QString::fromStdString("models_row_" + id));
    card->add_row_widget(row);
    rows_[id] = row;
}

ProviderRow* ModelsPage::row(std::string_view id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

void ModelsPage::refresh() {
    const Palette& palette = get_palette();
    for (RoundedCard* card : cards_)
        card->set_colors(palette.at("bg"), palette.at("card_bg"), palette.at("border"));

    const std::string provider = settings_.get_provider();
    for (const LocalModelTier& tier : LOCAL_MODEL_TIERS) {
        ProviderRow* row = rows_.at(tier.id);
        const bool selected = provider == tier.id;
        row->set_dot(selected, palette);
        if (local_download_running(tier.id)) {
            row->set_subtitle(qs(t("Downloading...")));
            continue;
        }
        row->hide_progress();
        if (failed_.count(tier.id))
            row->set_subtitle(qs(t(DOWNLOAD_FAILED)));
        else if (selected)
            row->set_subtitle(qs(t("Active")));
        else if (services_.is_local_tier_downloaded(tier.id))
            row->set_subtitle(qs(t("Downloaded -- click to switch")));
        else
            row->set_subtitle(qs(t("Not downloaded -- click to download and switch")));
    }

    const std::string speech_tier = settings_.get_whisper_model_tier();
    for (const WhisperTier& tier : WHISPER_MODEL_TIERS) {
        ProviderRow* row = rows_.at(tier.id);
        const bool selected = speech_tier == tier.id;
        row->set_dot(selected, palette);
        const std::string hint = t(tier.hardware_hint);
        if (speech_download_running(tier.id)) {
            row->set_subtitle(qs(t_with("Downloading... {hint}", "hint", hint)));
            continue;
        }
        row->hide_progress();
        if (failed_.count(tier.id)) {
            row->set_subtitle(qs(t_with(DOWNLOAD_FAILED_WITH_HINT, "hint", hint)));
            continue;
        }
        // A chosen tier whose model is missing (its download failed) says so: dictation
        // cannot use it until a click fetches it.
        const char* text = !services_.is_speech_model_downloaded(tier.id)
                               ? translatable("Not downloaded -- click to download and switch. {hint}")
                           : selected ? translatable("Active -- {hint}")
                                      : translatable("Downloaded -- click to switch. {hint}");
        row->set_subtitle(qs(t_with(text, "hint", hint)));
    }

    // Whether a cloud provider has a key is a question to the keyring. It is asked
    // once the page is seen, on a worker thread, so neither a start nor the first
    // visit to the page waits for it.
    if (isVisible() && keys_known_)
        refresh_provider_rows();
    else
        provider_rows_stale_ = true;
    refresh_ollama_row();
}

void ModelsPage::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (!provider_rows_stale_) return;
    if (keys_known_) {
        refresh_provider_rows();
        return;
    }
    if (keys_asked_) return;
    keys_asked_ = true;
    QPointer<ModelsPage> page(this);
    const SettingsManager* settings = &settings_;
    key_reader_.start([page, settings] {
        settings->load_secrets();
        dispatch([page] {
            if (!page) return;
            page->keys_known_ = true;
            page->refresh_provider_rows();
        });
    });
}

void ModelsPage::refresh_provider_rows() {
    provider_rows_stale_ = false;
    const Palette& palette = get_palette();
    const std::string provider = settings_.get_provider();
    for (const CloudProvider& cloud : CLOUD_PROVIDERS) {
        const bool selected = provider == cloud.id;
        ProviderRow* row = rows_.at(cloud.id);
        row->set_dot(selected, palette);
        const bool configured = !(settings_.*(cloud.api_key_getter))().empty();
        std::string subtitle = configured ? t("configured") : t("not configured");
        if (selected) subtitle += t(" (active)");
        row->set_subtitle(qs(subtitle));
    }
}

void ModelsPage::refresh_ollama_row() {
    const Palette& palette = get_palette();
    const std::string provider = settings_.get_provider();
    const bool ollama_selected = provider == "ollama";
    ProviderRow* ollama = rows_.at("ollama");
    ollama->set_dot(ollama_selected, palette);
    ollama->set_subtitle(qs(settings_.get_ollama_base_url() + (ollama_selected ? t(" (active)") : std::string())));
}

void ModelsPage::on_local_clicked(const std::string& tier) {
    // One start per tier at a time: a second click while it runs changes nothing.
    if (local_download_running(tier)) return;
    failed_.erase(tier);
    settings_.set("provider", tier);
    settings_.save();
    if (on_provider_changed_) on_provider_changed_();
    refresh();
    if (services_.is_local_running_for(tier)) return;

    auto start = services_.start_local;
    start_download(&ModelsPage::local_downloads_, tier, [start, tier](const StatusCallback& progress) {
        try {
            start(tier, progress);
            return true;
        } catch (const std::exception&) {
            return false;  // the server has logged its reason
        }
    });
}

void ModelsPage::on_speech_clicked(const std::string& tier) {
    if (speech_download_running(tier)) return;
    failed_.erase(tier);
    settings_.set("whisper_model_tier", tier);
    settings_.save();
    refresh();
    if (services_.is_speech_model_downloaded(tier)) return;

    auto install = services_.install_speech;
    start_download(&ModelsPage::speech_downloads_, tier, [install, tier](const StatusCallback& progress) {
        try {
            install(tier, progress);
            return true;
        } catch (const std::exception&) {
            logger.exception("Failed to download whisper tier " + tier);
            return false;
        }
    });
}

void ModelsPage::start_download(Downloads ModelsPage::*downloads, const std::string& tier,
                                std::function<bool(const StatusCallback&)> work) {
    (this->*downloads)[tier] = STARTING;
    refresh();
    run_in_background(
        this, std::move(work),
        [downloads, tier](ModelsPage& page, const std::string& message) {
            page.apply_progress(page.*downloads, tier, message);
        },
        [downloads, tier](ModelsPage& page, bool succeeded) { page.complete(page.*downloads, tier, succeeded); });
}

void ModelsPage::apply_progress(Downloads& downloads, const std::string& tier, const std::string& message) {
    const auto found = downloads.find(tier);
    if (found == downloads.end()) return;  // arrived after the end
    found->second = message;
    const QString text = qs(message);
    rows_.at(tier)->show_progress(text, progress_percentage(text));
}

void ModelsPage::complete(Downloads& downloads, const std::string& tier, bool succeeded) {
    downloads.erase(tier);
    if (succeeded)
        failed_.erase(tier);
    else
        failed_.insert(tier);
    rows_.at(tier)->hide_progress();
    refresh();
}

void ModelsPage::apply_progress_for_current_provider(const std::string& message) {
    const std::string tier = settings_.get_provider();
    if (!is_local_model_tier(tier) || !row(tier)) return;
    // Every row is worked out again (disk checks included) only when the start-up is
    // new to the page; later texts only touch the tier's own row.
    if (local_downloads_.try_emplace(tier, message).second) {
        failed_.erase(tier);
        refresh();
    }
    apply_progress(local_downloads_, tier, message);
    if (const std::optional<bool> succeeded = start_up_outcome(message))
        complete(local_downloads_, tier, *succeeded);
}

ProviderConfigModal* ModelsPage::open_modal() const { return modal_; }

void ModelsPage::open_config(const std::string& kind, const std::string& provider_id) {
    if (modal_) {
        modal_->raise();
        modal_->activateWindow();
        return;
    }
    modal_ = new ProviderConfigModal(window(), settings_, kind, provider_id, [this] { on_config_saved(); });
}

void ModelsPage::on_config_saved() {
    if (on_provider_changed_) on_provider_changed_();
    refresh();
}

}  // namespace velno
