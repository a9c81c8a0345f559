/*
 * Builds and runs the window that sets up one provider: key and model for a cloud provider,
 * address and model for Ollama. Whether cloud_ is set decides the heading, the fields and the save
 * path, so the fields of the other form are not created. Save reads the fields, checks them and
 * writes the values to settings_; finish_save() then stores them, calls on_saved_ and closes the
 * window. A failed check shows its message and leaves both the settings and the window as they
 * are.
 */
#include "ui/pages/provider_config_modal.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "ai/provider_catalogue.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/unicode_text.h"
#include "ui/browser.h"
#include "ui/message_box.h"
#include "ui/modal_placement.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_dropdown.h"

namespace velno {
namespace {

constexpr int ENTRY_CHARS = 42;
constexpr int CHOICE_CHARS = 40;
constexpr int DESCRIPTION_WIDTH = 380;
// As tall as the drawn dropdown and buttons, with the text clear of the border.
constexpr int FIELD_HEIGHT = 30;
const QString FIELD_STYLE = QStringLiteral("QLineEdit { padding: 0 6px; }");

// Sizes fields in characters of the widget's own font, so they grow with it: at an average width
// of 7 pixels, 42 characters give 294.
int chars_wide(const QWidget* widget, int chars) { return widget->fontMetrics().averageCharWidth() * chars; }

bool has_web_scheme(const std::string& address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

// The theme's style with a star as the password mask: a key is long, and a star per
// character shows how much was typed more plainly than the style's dots.
class StarMaskStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the style it is given, so the Fusion style goes with this
    // one.
    StarMaskStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

}  // namespace

// Any kind other than "cloud" gets the Ollama form. The constructor also shows the window, and the
// caller gets control back while it is open; a successful save is reported through on_saved, which
// a cancelled window does not call.
ProviderConfigModal::ProviderConfigModal(QWidget* parent, SettingsManager& settings, const std::string& kind,
                                         const std::string& provider_id, std::function<void()> on_saved)
    : QDialog(parent), settings_(settings), provider_id_(provider_id), on_saved_(std::move(on_saved)) {
    if (kind == "cloud") cloud_ = find_cloud_provider(provider_id);
    // Both accept() and reject() end in deletion of the window, so whoever keeps a pointer to it
    // needs one that turns null, such as a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs(t("Configure Provider")));
    setWindowModality(Qt::ApplicationModal);
    setObjectName(QStringLiteral("provider_config_modal"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(styled_label(qs(cloud_ ? std::string(cloud_->label) : t("Ollama")), "Title", this), 1);
    close_ = new RoundedButton(this, QStringLiteral("✕"), palette_color("bg"),
                               secondary_button_look([this] { reject(); }));
    close_->setFixedSize(32, 26);
    close_->setAccessibleName(qs(t("Close")));
    header->addWidget(close_, 0, Qt::AlignTop);
    layout->addLayout(header);

    const std::string description =
        cloud_ ? t(cloud_->description) : t("Use your own Ollama, llama-server, or other OpenAI-compatible server.");
    auto* about = styled_label(qs(description), "Body", this);
    about->setWordWrap(true);
    about->setFixedWidth(DESCRIPTION_WIDTH);
    about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addSpacing(8);
    layout->addWidget(about);
    layout->addSpacing(12);

    if (cloud_)
        build_cloud_fields(*cloud_);
    else
        build_ollama_fields();

    save_ = new RoundedButton(this, qs(t("Save")), palette_color("bg"), secondary_button_look([this] { save(); }));
    save_->setObjectName(QStringLiteral("provider_config_save"));
    save_->setMaximumWidth(QWIDGETSIZE_MAX);
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addSpacing(4);
    layout->addWidget(save_);

    // The window follows the size its contents ask for, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(MIN_WIDTH);
    place_centred_over(this, parent, MIN_WIDTH);
    show();
    activateWindow();
    // The first thing to type goes in at once.
    if (QLineEdit* first = key_ ? key_ : base_url_) first->setFocus(Qt::ActiveWindowFocusReason);
}

void ProviderConfigModal::build_cloud_fields(const CloudProvider& provider) {
    // The cast holds because the constructor installs a QVBoxLayout before it calls this. Rows are
    // appended, so the call order is the order on screen.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    const std::string url = provider.api_key_url;
    auto* link = new LinkLabel(qs(t("Get API key")), [url] { open_in_browser(url); }, this);
    layout->addWidget(link, 0, Qt::AlignLeft);
    layout->addSpacing(12);

    layout->addWidget(styled_label(qs(t("API KEY")), "Muted", this));
    key_ = new QLineEdit(this);
    key_->setObjectName(QStringLiteral("provider_api_key"));
    key_->setAccessibleName(qs(t("API KEY")));
    key_->setStyleSheet(FIELD_STYLE);
    // The mask character comes from the style, which must be in place before the
    // echo mode asks for it.
    auto* mask_style = new StarMaskStyle;
    // setStyle() does not take ownership, so the parent is what deletes the style along with the
    // field.
    mask_style->setParent(key_);
    key_->setStyle(mask_style);
    key_->setEchoMode(QLineEdit::Password);
    key_->setMinimumHeight(FIELD_HEIGHT);
    key_->setMinimumWidth(chars_wide(key_, ENTRY_CHARS));
    key_->setText(qs((settings_.*(provider.api_key_getter))()));
    layout->addSpacing(2);
    layout->addWidget(key_);
    layout->addSpacing(2);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("provider_key_error"));
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(palette_color("danger").name()));
    layout->addWidget(error_);
    layout->addSpacing(4);
    // The first edit after "API key required" removes it. Connected after the stored key is put
    // in, so filling the field does not count as an edit.
    connect(key_, &QLineEdit::textChanged, error_, &QLabel::clear);

    layout->addWidget(styled_label(qs(t("MODEL ID")), "Muted", this));
    QStringList ids;
    // The list shows ids, not labels, so the chosen text can be compared and saved as it stands.
    for (const auto& [id, label] : *provider.models) ids << qs(id);
    model_ = new RoundedDropdown(this, ids, palette_color("bg"),
                                 {.width = chars_wide(this, CHOICE_CHARS),
                                  .bg = palette_color("card_bg"),
                                  .fg = palette_color("fg"),
                                  .border = palette_color("border")});
    model_->setObjectName(QStringLiteral("provider_model"));
    model_->setAccessibleName(qs(t("MODEL ID")));
    model_->setMaximumWidth(QWIDGETSIZE_MAX);
    model_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The stored id goes in without a check against the list; save_cloud() makes that check.
    model_->textvariable()->set(qs((settings_.*(provider.model_getter))()));
    layout->addSpacing(2);
    layout->addWidget(model_);
    layout->addSpacing(12);
}

void ProviderConfigModal::build_ollama_fields() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(styled_label(qs(t("BASE URL")), "Muted", this));
    base_url_ = new QLineEdit(this);
    base_url_->setObjectName(QStringLiteral("provider_base_url"));
    base_url_->setAccessibleName(qs(t("BASE URL")));
    base_url_->setMinimumWidth(chars_wide(base_url_, ENTRY_CHARS));
    base_url_->setStyleSheet(FIELD_STYLE);
    base_url_->setMinimumHeight(FIELD_HEIGHT);
    base_url_->setText(qs(settings_.get_ollama_base_url()));
    layout->addSpacing(2);
    layout->addWidget(base_url_);
    layout->addSpacing(12);

    layout->addWidget(styled_label(qs(t("MODEL")), "Muted", this));
    ollama_model_ = new QComboBox(this);
    ollama_model_->setObjectName(QStringLiteral("provider_ollama_model"));
    ollama_model_->setAccessibleName(qs(t("MODEL")));
    // Editable, so the listed models are suggestions and a name outside them can be typed.
    ollama_model_->setEditable(true);
    for (const auto& [id, label] : OLLAMA_MODELS) ollama_model_->addItem(qs(id));
    ollama_model_->setMinimumWidth(chars_wide(ollama_model_, CHOICE_CHARS));
    ollama_model_->setMinimumHeight(FIELD_HEIGHT);
    // Comes after the items, because the first item added to an empty box becomes the current one
    // and would replace this text. In an editable box a name outside the list shows too.
    ollama_model_->setCurrentText(qs(settings_.get_ollama_model()));
    layout->addSpacing(2);
    layout->addWidget(ollama_model_);
    layout->addSpacing(12);
}

void ProviderConfigModal::save() {
    if (cloud_)
        save_cloud();
    else
        save_ollama();
}

// Both checks come before the first set(), so a refused key or model changes no setting. Saving
// also makes this provider the current one.
void ProviderConfigModal::save_cloud() {
    // Spaces picked up when pasting a key are cut off; a field of only spaces counts as empty.
    const std::string key(trim_white_space(key_->text().toStdString()));
    const std::string model = model_->value().toStdString();
    if (key.empty()) {
        error_->setText(qs(t("API key required")));
        return;
    }
    const bool known = std::any_of(cloud_->models->begin(), cloud_->models->end(),
                                   [&](const auto& entry) { return entry.first == model; });
    if (!known) {
        show_message(true, t_with("Invalid model: {model}", "model", model));
        return;
    }
    settings_.set("provider", provider_id_);
    settings_.set(cloud_->api_key_setting, key);
    settings_.set(cloud_->model_setting, model);
    finish_save();
}

// The model name is taken as typed, with no check against OLLAMA_MODELS; only the address is
// checked.
void ProviderConfigModal::save_ollama() {
    const std::string address(trim_white_space(base_url_->text().toStdString()));
    if (address.empty()) {
        show_message(false, t("Please enter the Ollama base URL."));
        return;
    }
    if (!has_web_scheme(address)) {
        show_message(false, t("Ollama base URL must start with http:// or https://"));
        return;
    }
    settings_.set("provider", "ollama");
    settings_.set("ollama_base_url", address);
    settings_.set("ollama_model", ollama_model_->currentText().toStdString());
    finish_save();
}

// Runs after the values are set. If storing them fails, the window stays open with its fields
// filled, and on_saved_ is not called.
void ProviderConfigModal::finish_save() {
    if (!settings_.save()) {
        show_message(true, t("Failed to save settings."));
        return;
    }
    // Called before accept(), while the window is still open; an empty callback is skipped.
    if (on_saved_) on_saved_();
    accept();
}

QMessageBox* ProviderConfigModal::message_box() const { return message_; }

void ProviderConfigModal::show_message(bool error, const std::string& text) {
    // The velno:: prefix is needed: without it the name would find this method, not the free
    // function. message_ keeps the box for message_box() to return.
    message_ = velno::show_message(this, error ? QMessageBox::Critical : QMessageBox::Warning,
                                   error ? qs(t("Error")) : qs(t("Warning")), qs(text));
}

}  // namespace velno
