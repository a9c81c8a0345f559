#include "ui/popups/dictate_indicator.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "store/paths.h"
#include "ui/popups/floating_window.h"
#include "ui/popups/working_screen.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_card.h"

namespace velno {
namespace {

constexpr int CARD_RADIUS = 16;
const QColor TEXT_COLOR(0xff, 0xff, 0xff);

QPointer<DictateIndicator>& shown() {
    static QPointer<DictateIndicator> indicator;
    return indicator;
}

WaveHeights idle_heights() {
    WaveHeights heights;
    heights.fill(WAVE_MIN_BAR);
    return heights;
}

QLabel* text_label(const QString& text, bool bold, int size, int size_mac, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = theme_font(size, size_mac);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TEXT_COLOR);
    palette.setColor(QPalette::Window, palette_color("card_bg"));
    label->setPalette(palette);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(TEXT_COLOR.name()));
    return label;
}

}  // namespace

double wave_bar_height(double rms) {
    const double fraction = std::clamp(rms / LEVEL_MAX_RMS, 0.0, 1.0);
    return WAVE_MIN_BAR + fraction * (WAVE_HEIGHT - WAVE_MIN_BAR);
}

QPoint dictate_indicator_top_left(const QRect& screen) {
    const int free_width = screen.width() - DICTATE_INDICATOR_WIDTH;
    const int left = free_width >= 0 ? free_width / 2 : -((-free_width + 1) / 2);
    return {screen.x() + left,
            screen.y() + screen.height() - DICTATE_INDICATOR_HEIGHT - DICTATE_INDICATOR_BOTTOM_MARGIN};
}

// The sound wave: one bar per level update, new bars entering at the right.
class DictateIndicator::Wave : public QWidget {
public:
    explicit Wave(QWidget* parent) : QWidget(parent), heights_(idle_heights()) {
        setFixedSize(WAVE_WIDTH, WAVE_HEIGHT);
        setFocusPolicy(Qt::NoFocus);
    }

    void push(double height) {
        std::rotate(heights_.begin(), heights_.begin() + 1, heights_.end());
        heights_.back() = height;
        update();
    }
    void reset() {
        heights_ = idle_heights();
        update();
    }
    const WaveHeights& heights() const { return heights_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette_color("card_bg"));
        const double centre = WAVE_HEIGHT / 2.0;
        for (int i = 0; i < WAVE_BAR_COUNT; ++i) {
            const double h = heights_[static_cast<std::size_t>(i)];
            painter.fillRect(QRectF(i * (WAVE_BAR_WIDTH + WAVE_BAR_GAP), centre - h / 2, WAVE_BAR_WIDTH, h),
                             TEXT_COLOR);
        }
    }

private:
    WaveHeights heights_;
};

DictateIndicator::DictateIndicator(const QString& status)
    : QWidget(nullptr, FLOATING_WINDOW_FLAGS) {
    const QColor outer = make_floating(this);
    setFixedSize(DICTATE_INDICATOR_WIDTH, DICTATE_INDICATOR_HEIGHT);

    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new RoundedCard(this, outer, palette_color("card_bg"), palette_color("border"),
                                 {.radius = CARD_RADIUS, .content_padding_x = 0, .content_padding_y = 0,
                                  .fixed_height = false, .content_margin = CARD_RADIUS});
    card->pack(outer_layout, 1);
    QVBoxLayout* rows = card->content_layout();
    rows->addStretch(1);

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(0, 1, 0, 3);
    brand->setSpacing(0);
    brand->addStretch(1);
    const QString icon_file = QString::fromStdString(get_assets_dir().string()) +
                              QStringLiteral("/icon_mono_%1.png").arg(_pt(22, 30));
    if (QFile::exists(icon_file)) {
        auto* icon = new QLabel(card->content());
        icon->setPixmap(QPixmap(icon_file));
        icon->setContentsMargins(0, 0, 6, 4);
        icon->setStyleSheet(QStringLiteral("background: transparent;"));
        brand->addWidget(icon, 0, Qt::AlignVCenter);
    }
    brand->addWidget(text_label(QStringLiteral("Velno"), true, 11, 15, card->content()), 0, Qt::AlignVCenter);
    brand->addStretch(1);
    rows->addLayout(brand);

    status_label_ = text_label(status, false, 9, 13, card->content());
    status_label_->setAlignment(Qt::AlignHCenter);
    // A longer translation wraps onto a second line rather than being cut at the edges.
    status_label_->setWordWrap(true);
    status_label_->setFixedWidth(DICTATE_INDICATOR_WIDTH - 2 * CARD_RADIUS);
    status_label_->setContentsMargins(0, 0, 0, 6);
    rows->addWidget(status_label_, 0, Qt::AlignHCenter);

    wave_ = new Wave(card->content());
    rows->addWidget(wave_, 0, Qt::AlignHCenter);
    rows->addStretch(1);

    move(dictate_indicator_top_left(working_screen()->geometry()));
    // The status names the window too: what a screen reader or a window list says of it.
    setWindowTitle(status);
}

QString DictateIndicator::status() const { return status_label_->text(); }

void DictateIndicator::set_status(const QString& status) {
    status_label_->setText(status);
    setWindowTitle(status);
    wave_->reset();
}

void DictateIndicator::hide_wave() { wave_->hide(); }

void DictateIndicator::push_level(double rms) { wave_->push(wave_bar_height(rms)); }

const WaveHeights& DictateIndicator::heights() const { return wave_->heights(); }

QRect DictateIndicator::wave_geometry() const {
    if (wave_->isHidden()) return {};
    return {wave_->mapTo(this, QPoint(0, 0)), wave_->size()};
}

void show_dictate_indicator(const std::string& status) {
    hide_dictate_indicator();
    auto* indicator = new DictateIndicator(QString::fromStdString(status));
    shown() = indicator;
    indicator->show();
    indicator->raise();
}

void show_dictate_notice(const std::string& status, std::chrono::milliseconds shown_for) {
    show_dictate_indicator(status);
    DictateIndicator* notice = shown();
    notice->hide_wave();
    // Tied to the notice: a timer of one that is already gone never fires.
    QTimer::singleShot(shown_for, notice, [notice] {
        if (shown() == notice) hide_dictate_indicator();
    });
}

void update_dictate_indicator(const std::string& status) {
    if (DictateIndicator* indicator = shown()) indicator->set_status(QString::fromStdString(status));
}

void update_dictate_level(double rms) {
    if (DictateIndicator* indicator = shown()) indicator->push_level(rms);
}

void hide_dictate_indicator() {
    if (DictateIndicator* indicator = shown()) {
        indicator->hide();
        indicator->deleteLater();
    }
    shown() = nullptr;
}

DictateIndicator* current_dictate_indicator() { return shown(); }

}  // namespace velno
