#include "ui/pages/home_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "store/i18n.h"
#include "store/settings_manager.h"
#include "ui/asset_pixmap.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/card_group.h"
#include "ui/widgets/tooltip.h"

namespace velno {
namespace {

constexpr int ROW_ICON_WIDTH = 28;

}  // namespace

const std::array<Shortcut, 6> _SHORTCUTS{{
    {"mic", translatable("Speech to Text"), &SettingsManager::get_hotkey_dictate,
     translatable("Hold this hotkey and speak, then release to stop -- or tap it, depending on your Activation mode in "
                  "Settings. Velno transcribes what you said and types it in at your cursor.")},
    {"pencil", translatable("Proofread"), &SettingsManager::get_hotkey,
     translatable("Select some text anywhere, then press this hotkey. Velno fixes grammar, spelling, and punctuation in "
                  "place.")},
    {"scissors", translatable("Concise"), &SettingsManager::get_hotkey_concise,
     translatable("Select some text, then press this hotkey. Velno shortens it while keeping the meaning.")},
    {"refresh", translatable("Rephrase"), &SettingsManager::get_hotkey_rephrase,
     translatable("Select some text, then press this hotkey. Velno reworks the wording using your Rephrase tone (see "
                  "Settings).")},
    {"notepad", translatable("Summarize"), &SettingsManager::get_hotkey_summarize,
     translatable("Select some text, then press this hotkey. Velno shows a short summary in its own window.")},
    {"fact_check", translatable("Fact Check"), &SettingsManager::get_hotkey_fact_check,
     translatable("Select some text, then press this hotkey. Velno checks the claim and shows a verdict in its own "
                  "window.")},
}};

HomePage::HomePage(QWidget* parent, const SettingsManager& settings) : QFrame(parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(0);
    const QPixmap brand = brand_glyph(_pt(24, 36), this);
    if (!brand.isNull()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(brand);
        icon->setContentsMargins(0, 3, 8, 0);
        title_row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    title_row->addWidget(styled_label(qs(t("Home")), "Title", this), 0, Qt::AlignVCenter);
    title_row->addStretch(1);
    layout->addLayout(title_row);
    layout->addSpacing(4);

    auto* intro = styled_label(qs(t("Select text anywhere, then press a shortcut below.")), "Muted", this);
    // A longer translation goes on in a second line rather than being cut.
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(16);
    layout->addWidget(styled_label(qs(t("SHORTCUTS")), "SectionLabel", this));
    layout->addSpacing(6);
    layout->addWidget(build_card());
    // The scroll area stretches a short page to its height; the card stays on top.
    layout->addStretch(1);

    refresh();
}

QWidget* HomePage::build_card() {
    auto* card = new CardGroup(this, palette_color("bg"));
    for (const Shortcut& shortcut : _SHORTCUTS) {
        const auto [row, columns] = card->add_row();

        // The icon's place is kept when the file is missing, so titles stay aligned.
        auto* icon = new QLabel(row);
        set_named_style(icon, "CardRowBody");
        icon->setFixedWidth(ROW_ICON_WIDTH);
        const QPixmap pixmap = nav_icon(shortcut.icon, this);
        if (!pixmap.isNull()) icon->setPixmap(pixmap);
        columns->addWidget(icon, 0, Qt::AlignVCenter);

        columns->addWidget(styled_label(qs(t(shortcut.title)), "CardRowBody", row), 0, Qt::AlignVCenter);
        columns->addStretch(1);
        auto* hotkey = styled_label(QString(), "CardRowStatus", row);
        columns->addWidget(hotkey, 0, Qt::AlignVCenter);

        attach_tooltip(row, qs(t(shortcut.description)));
        rows_.push_back(row);
        hotkey_labels_.push_back(hotkey);
    }
    return card;
}

void HomePage::refresh() {
    for (std::size_t i = 0; i < _SHORTCUTS.size(); ++i)
        hotkey_labels_[i]->setText(qs((settings_.*(_SHORTCUTS[i].getter))()));
}

}  // namespace velno
