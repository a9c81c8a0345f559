#include "ui/pages/history_card_list.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QTextLayout>

#include "store/i18n.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {
namespace {

constexpr int CARD_SIDE = 2;        // space left and right of every card
constexpr int CARD_GAP = 5;         // space above and below every card
constexpr int PADDING = 10;         // inside the card's outline
constexpr int FRAME_RADIUS = 4;
constexpr int CAPTION_INDENT = 10;  // from the outline's left end to the caption
constexpr int CAPTION_GAP = 4;      // the outline stops this far each side of the caption
constexpr int TEXT_GAP = 6;         // below the original text, and above the result's title
constexpr int TITLE_GAP = 8;        // at least between a title and its button
// Enough entries for a full history and a filtered one; beyond it, texts no card
// shows any more are forgotten.
constexpr int TEXT_CACHE_LIMIT = 1000;
constexpr int FINISH_SLICE_MS = 8;

// Plain text as a label shows it: every kind of line end breaks the line.
QString with_line_separators(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar('\n'), QChar::LineSeparator);
    return text;
}

QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

}  // namespace

HistoryCardList::HistoryCardList(QWidget* parent, CopyHandler on_copy)
    : QWidget(parent),
      on_copy_(std::move(on_copy)),
      caption_font_(bold(theme_font(9, 13))),
      title_font_(bold(theme_font(8, 12))),
      text_font_(theme_font(10, 14)),
      button_font_(theme_font(10, 12)),
      copy_label_(qs(t("Copy"))),
      titles_{qs(t("Original:")), qs(t("Corrected:"))} {
    setObjectName(QStringLiteral("history_list"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::NoFocus);
    finish_timer_.setSingleShot(true);
    finish_timer_.setInterval(0);
    connect(&finish_timer_, &QTimer::timeout, this, [this] { finish_measuring(); });
    set_colors({palette_color("bg"), palette_color("fg"), palette_color("muted"), palette_color("border"),
                palette_color("card_bg"), palette_color("fg"), palette_color("border"), palette_color("border")});
    describe_for_accessibility(this, {.role = QAccessible::Button,
                                      .name =
                                          [this] {
                                              const auto id = focused_button();
                                              if (!id) return QString();
                                              return titles_[static_cast<int>(id->text)] + QLatin1Char(' ') +
                                                     button_text(*id);
                                          },
                                      .press =
                                          [this] {
                                              if (const auto id = focused_button()) press(*id);
                                          }});
}

HistoryCardList::~HistoryCardList() = default;

void HistoryCardList::set_colors(const HistoryListColors& colors) {
    colors_ = colors;
    update();
}

// ---- Layout ----

int HistoryCardList::wrap_width_for(int width) const {
    const int content = width - 2 * (CARD_SIDE + 1 + PADDING);
    // Before the list has a width of its own, lay out for the usual one.
    if (content <= 0) return WRAP_WIDTH;
    return std::clamp(content, 1, WRAP_WIDTH);
}

HistoryCardList::LaidOutText HistoryCardList::lay_out_text(const QString& text, int wrap_width) const {
    if (const auto cached = text_cache_.constFind(text); cached != text_cache_.constEnd()) return *cached;
    auto layout = std::make_shared<QTextLayout>(with_line_separators(text), text_font_);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    // Words wrap; a word longer than the line breaks where it must.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(wrap_width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    // An empty text still takes the line a label would give it.
    const int one_line = QFontMetrics(text_font_).height();
    LaidOutText laid{std::move(layout), std::max(one_line, static_cast<int>(std::ceil(y)))};
    text_cache_.insert(text, laid);
    return laid;
}

int HistoryCardList::estimated_text_height(const QString& text, int wrap_width) const {
    const QFontMetrics metrics(text_font_);
    const int per_line = std::max(1, wrap_width / std::max(1, metrics.averageCharWidth()));
    int lines = 0;
    for (const QStringView paragraph : QStringView(text).split(QLatin1Char('\n')))
        lines += std::max<qsizetype>(1, (paragraph.size() + per_line - 1) / per_line);
    return std::max(metrics.height(), lines * metrics.lineSpacing());
}

int HistoryCardList::card_height(const Card& card) const {
    const int result_row = card.data.has_result ? 2 * TEXT_GAP + BUTTON_HEIGHT + card.result.height : 0;
    return QFontMetrics(caption_font_).height() + PADDING + BUTTON_HEIGHT + card.original.height + result_row +
           PADDING + 1;
}

void HistoryCardList::measure(Card& card) const {
    card.original = lay_out_text(card.data.original, laid_out_wrap_);
    card.result = lay_out_text(card.data.result, laid_out_wrap_);
    card.height = card_height(card);
    card.measured = true;
    --unmeasured_;
}

void HistoryCardList::place_from(int index) const {
    int y = index == 0 ? 0 : cards_[index - 1].top + cards_[index - 1].height + CARD_GAP;
    for (int i = index; i < card_count(); ++i) {
        y += CARD_GAP;
        cards_[i].top = y;
        y += cards_[i].height + CARD_GAP;
    }
}

void HistoryCardList::lay_out(int wrap_width) const {
    if (wrap_width != cache_wrap_) {
        text_cache_.clear();
        cache_wrap_ = wrap_width;
    }
    laid_out_wrap_ = wrap_width;
    unmeasured_ = 0;
    // Texts laid out before are exact at once; the others have an estimate until they
    // are measured, which happens before they are painted or looked at, and for the
    // rest right after the first paint (finish_measuring).
    for (Card& card : cards_) {
        const auto original = text_cache_.constFind(card.data.original);
        const auto result = text_cache_.constFind(card.data.result);
        card.measured = original != text_cache_.constEnd() && result != text_cache_.constEnd();
        if (card.measured) {
            card.original = *original;
            card.result = *result;
        } else {
            card.original = {nullptr, estimated_text_height(card.data.original, wrap_width)};
            card.result = {nullptr, estimated_text_height(card.data.result, wrap_width)};
            ++unmeasured_;
        }
        card.height = card_height(card);
    }
    place_from(0);
    if (text_cache_.size() > TEXT_CACHE_LIMIT) {
        QHash<QString, LaidOutText> kept;
        for (const Card& card : cards_) {
            if (!card.measured) continue;
            kept.insert(card.data.original, card.original);
            kept.insert(card.data.result, card.result);
        }
        text_cache_.swap(kept);
    }
}

void HistoryCardList::measure_through(int last_card, int bottom) const {
    ensure_laid_out();
    if (unmeasured_ == 0) return;
    int first_changed = -1;
    for (int i = 0; i < card_count() && unmeasured_ > 0; ++i) {
        Card& card = cards_[i];
        if (first_changed >= 0) card.top = cards_[i - 1].top + cards_[i - 1].height + 2 * CARD_GAP;
        if (i > last_card && card.top > bottom) break;
        if (card.measured) continue;
        measure(card);
        if (first_changed < 0) first_changed = i;
    }
    if (first_changed >= 0) place_from(first_changed);
}

void HistoryCardList::finish_measuring() {
    if (laid_out_wrap_ < 0 || unmeasured_ == 0) return;
    QElapsedTimer clock;
    clock.start();
    int first_changed = -1;
    for (int i = 0; i < card_count() && unmeasured_ > 0; ++i) {
        if (cards_[i].measured) continue;
        measure(cards_[i]);
        if (first_changed < 0) first_changed = i;
        // In slices, so that a key pressed meanwhile waits little.
        if (clock.elapsed() >= FINISH_SLICE_MS) break;
    }
    if (first_changed >= 0) place_from(first_changed);
    if (unmeasured_ > 0) finish_timer_.start();
    // Only cards below everything painted so far moved: the scroll range follows.
    updateGeometry();
}

void HistoryCardList::ensure_laid_out() const {
    if (laid_out_wrap_ != wrap_width_for(width())) lay_out(wrap_width_for(width()));
}

bool HistoryCardList::measurable() const {
    // Hidden, the list has no width of its own yet (a new widget is 100 px wide), and
    // laying 400 texts out for a width that will not be used is the costliest part
    // of a fill. showEvent asks again.
    return isVisible();
}

int HistoryCardList::total_height() const {
    if (cards_.empty()) return 0;
    const Card& last = cards_.back();
    return last.top + last.height + CARD_GAP;
}

int HistoryCardList::heightForWidth(int width) const {
    if (!measurable()) return 0;
    const int wrap = wrap_width_for(width);
    if (wrap != laid_out_wrap_) lay_out(wrap);
    return total_height();
}

QSize HistoryCardList::sizeHint() const {
    if (measurable() && laid_out_wrap_ < 0) lay_out(wrap_width_for(width()));
    return {WRAP_WIDTH + 2 * (CARD_SIDE + 1 + PADDING), laid_out_wrap_ < 0 ? 0 : total_height()};
}

void HistoryCardList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (laid_out_wrap_ < 0) updateGeometry();
}

void HistoryCardList::set_cards(std::vector<HistoryCard> cards) {
    cards_.clear();
    cards_.reserve(cards.size());
    for (HistoryCard& data : cards) cards_.push_back(Card{std::move(data)});
    unmeasured_ = 0;
    ++fill_;
    button_texts_.clear();
    button_widths_.clear();
    hovered_.reset();
    // Laid out when first measured or painted: a page built hidden pays nothing yet.
    laid_out_wrap_ = -1;

    if (card_count() == 0) {
        focused_.reset();
        setFocusPolicy(Qt::NoFocus);
        if (hasFocus()) clearFocus();
    } else {
        if (focused_) {
            focused_ = std::min(*focused_, last_flat());
            if (!valid(from_flat(*focused_))) focused_ = next_flat(*focused_, false);
        }
        setFocusPolicy(Qt::TabFocus);
    }
    updateGeometry();
    update();
}

void HistoryCardList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (measurable() && laid_out_wrap_ >= 0 && wrap_width_for(width()) != laid_out_wrap_) {
        lay_out(wrap_width_for(width()));
        updateGeometry();
    }
}

HistoryCardList::CardGeometry HistoryCardList::geometry_of(int index) const {
    measure_through(index, 0);
    const Card& card = cards_.at(index);
    const int caption_height = QFontMetrics(caption_font_).height();
    CardGeometry g;
    g.frame = QRect(CARD_SIDE, card.top + caption_height / 2, width() - 2 * CARD_SIDE,
                    card.height - caption_height / 2);
    const int left = CARD_SIDE + 1 + PADDING;
    const int right = width() - CARD_SIDE - 1 - PADDING;
    int y = card.top + caption_height + PADDING;
    const int heights[2] = {card.original.height, card.result.height};
    for (int i = 0; i < rows(index); ++i) {
        const int button_w = button_width(button(index, static_cast<CardText>(i)));
        g.button[i] = QRect(right - button_w, y, button_w, BUTTON_HEIGHT);
        g.title[i] = QRect(left, y, std::max(0, right - button_w - TITLE_GAP - left), BUTTON_HEIGHT);
        y += BUTTON_HEIGHT;
        g.text[i] = QPoint(left, y);
        y += heights[i] + 2 * TEXT_GAP;
    }
    return g;
}

int HistoryCardList::button_width(const CopyButtonId& id) const {
    const int flat = flat_index(id);
    const auto grown = button_widths_.find(flat);
    const int own = QFontMetrics(button_font_).horizontalAdvance(copy_label_) + 2 * RoundedButton::TEXT_PADDING;
    return grown == button_widths_.end() ? own : std::max(own, grown->second);
}

int HistoryCardList::card_index_at(int y) const {
    measure_through(-1, y);
    const auto after = std::upper_bound(cards_.begin(), cards_.end(), y,
                                        [](int value, const Card& card) { return value < card.top; });
    if (after == cards_.begin()) return -1;
    const auto found = std::prev(after);
    if (y >= found->top + found->height) return -1;
    return static_cast<int>(found - cards_.begin());
}

// ---- Buttons ----

bool HistoryCardList::valid(const CopyButtonId& id) const {
    return id.fill == fill_ && id.card >= 0 && id.card < card_count() && static_cast<int>(id.text) < rows(id.card);
}

int HistoryCardList::first_flat() const { return card_count() == 0 ? -1 : 0; }

int HistoryCardList::last_flat() const {
    if (card_count() == 0) return -1;
    return flat_index(button(card_count() - 1, static_cast<CardText>(rows(card_count() - 1) - 1)));
}

int HistoryCardList::next_flat(int flat, bool forward) const {
    for (int target = flat + (forward ? 1 : -1); target >= 0 && target < 2 * card_count();
         target += forward ? 1 : -1)
        if (valid(from_flat(target))) return target;
    return -1;
}

bool HistoryCardList::button_exists(const CopyButtonId& id) const { return valid(id); }

QString HistoryCardList::button_text(const CopyButtonId& id) const {
    if (!valid(id)) return {};
    const auto found = button_texts_.find(flat_index(id));
    return found == button_texts_.end() ? copy_label_ : found->second;
}

void HistoryCardList::set_button_text(const CopyButtonId& id, const QString& text) {
    if (!valid(id)) return;
    const int flat = flat_index(id);
    if (text == copy_label_)
        button_texts_.erase(flat);
    else
        button_texts_[flat] = text;
    const int wanted = QFontMetrics(button_font_).horizontalAdvance(text) + 2 * RoundedButton::TEXT_PADDING;
    if (wanted > button_width(id)) button_widths_[flat] = wanted;
    // The ring, when shown, lies just outside the button.
    update(button_rect(id).adjusted(-FocusRing::MARGIN - 1, -FocusRing::MARGIN - 1, FocusRing::MARGIN + 1,
                                    FocusRing::MARGIN + 1));
}

QString HistoryCardList::copied_text(const CopyButtonId& id) const {
    if (!valid(id)) return {};
    const HistoryCard& data = cards_.at(id.card).data;
    return id.text == CardText::Original ? data.original : data.result;
}

QRect HistoryCardList::button_rect(const CopyButtonId& id) const {
    if (!valid(id)) return {};
    return geometry_of(id.card).button[static_cast<int>(id.text)];
}

QRect HistoryCardList::card_rect(int card) const {
    if (card < 0 || card >= card_count()) return {};
    measure_through(card, 0);
    return QRect(CARD_SIDE, cards_[card].top, width() - 2 * CARD_SIDE, cards_[card].height);
}

std::optional<CopyButtonId> HistoryCardList::button_at(const QPoint& point) const {
    const int index = card_index_at(point.y());
    if (index < 0) return std::nullopt;
    const CardGeometry g = geometry_of(index);
    for (int i = 0; i < rows(index); ++i)
        if (g.button[i].contains(point)) return button(index, static_cast<CardText>(i));
    return std::nullopt;
}

std::optional<CopyButtonId> HistoryCardList::focused_button() const {
    if (!hasFocus() || !focused_) return std::nullopt;
    return from_flat(*focused_);
}

bool HistoryCardList::focus_ring_shown() const { return focused_button() && focus_from_keyboard_; }

std::optional<CopyButtonId> HistoryCardList::hovered_button() const {
    if (!hovered_) return std::nullopt;
    return from_flat(*hovered_);
}

void HistoryCardList::press(const CopyButtonId& id) {
    if (!valid(id) || !on_copy_) return;
    const auto handler = on_copy_;
    handler(id);
}

void HistoryCardList::set_hovered(std::optional<CopyButtonId> id) {
    const std::optional<int> flat = id ? std::optional<int>(flat_index(*id)) : std::nullopt;
    if (flat == hovered_) return;
    if (hovered_) update(button_rect(from_flat(*hovered_)));
    hovered_ = flat;
    if (id) {
        setCursor(Qt::PointingHandCursor);
        update(button_rect(*id));
    } else {
        unsetCursor();
    }
}

void HistoryCardList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const auto id = button_at(event->position().toPoint());
    if (!id) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The press alone copies, as with every drawn button.
    press(*id);
}

void HistoryCardList::mouseMoveEvent(QMouseEvent* event) {
    set_hovered(button_at(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void HistoryCardList::leaveEvent(QEvent* event) {
    set_hovered(std::nullopt);
    QWidget::leaveEvent(event);
}

// ---- Keyboard ----

void HistoryCardList::focus_button(int flat) {
    focused_ = flat;
    update();
    const CopyButtonId id = from_flat(flat);
    if (reveal_) {
        const QRect shown = button_rect(id).adjusted(0, -FocusRing::MARGIN, 0, FocusRing::MARGIN);
        // The first button of a card brings the card's caption along.
        const int top = id.text == CardText::Original ? cards_[id.card].top : shown.top();
        reveal_(top, shown.bottom());
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void HistoryCardList::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (card_count() == 0) return;
    switch (event->reason()) {
        case Qt::MouseFocusReason: focus_from_keyboard_ = false; break;
        // Coming back to the window keeps what the keyboard had.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason: break;
        default: focus_from_keyboard_ = true; break;
    }
    if (event->reason() == Qt::TabFocusReason)
        focus_button(first_flat());
    else if (event->reason() == Qt::BacktabFocusReason)
        focus_button(last_flat());
    else
        focus_button(focused_.value_or(first_flat()));
}

void HistoryCardList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        focus_from_keyboard_ = false;
    update();
}

bool HistoryCardList::focusNextPrevChild(bool next) {
    // Tab walks through the buttons before it leaves the list.
    if (hasFocus() && focused_) {
        const int target = next_flat(*focused_, next);
        if (target >= 0) {
            focus_from_keyboard_ = true;
            focus_button(target);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void HistoryCardList::keyPressEvent(QKeyEvent* event) {
    if (is_activation_key(*event)) {
        event->accept();
        if (const auto id = focused_button()) press(*id);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Painting ----

void HistoryCardList::paint_card(QPainter& painter, int index) const {
    const Card& card = cards_[index];
    const CardGeometry g = geometry_of(index);

    // The outline, then the caption over its top line.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colors_.frame);
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(g.frame).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawPolygon(rounded_rect_polygon(frame.left(), frame.top(), frame.right(), frame.bottom(), FRAME_RADIUS));
    painter.restore();

    if (!card.data.caption.isEmpty()) {
        const QFontMetrics metrics(caption_font_);
        const int room = std::max(0, g.frame.width() - 2 * (CAPTION_INDENT + CAPTION_GAP));
        const QString caption = metrics.elidedText(card.data.caption, Qt::ElideRight, room);
        const QRect text_rect(g.frame.left() + CAPTION_INDENT + CAPTION_GAP, card.top,
                              metrics.horizontalAdvance(caption), metrics.height());
        painter.fillRect(text_rect.adjusted(-CAPTION_GAP, 0, CAPTION_GAP, 0), colors_.background);
        painter.setFont(caption_font_);
        painter.setPen(colors_.caption);
        painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, caption);
    }

    const LaidOutText* texts[2] = {&card.original, &card.result};
    for (int i = 0; i < rows(index); ++i) {
        painter.setFont(title_font_);
        painter.setPen(colors_.text);
        painter.drawText(g.title[i], Qt::AlignLeft | Qt::AlignVCenter, titles_[i]);

        const CopyButtonId id = button(index, static_cast<CardText>(i));
        const bool hovered = hovered_ && *hovered_ == flat_index(id);
        paint_button_face(painter, g.button[i],
                          {colors_.background, hovered ? colors_.button_hover : colors_.button_fill,
                           colors_.button_border, colors_.button_text, button_font_, BUTTON_RADIUS},
                          button_text(id));
        if (focus_ring_shown() && *focused_ == flat_index(id))
            paint_focus_ring(painter,
                             QRectF(g.button[i].adjusted(-FocusRing::MARGIN, -FocusRing::MARGIN, FocusRing::MARGIN,
                                                         FocusRing::MARGIN)),
                             BUTTON_RADIUS);

        painter.setPen(colors_.text);
        texts[i]->layout->draw(&painter, g.text[i]);
    }
}

void HistoryCardList::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, colors_.background);
    if (cards_.empty()) return;
    measure_through(-1, area.bottom());
    // Whatever lies below is measured right after this paint.
    if (unmeasured_ > 0 && !finish_timer_.isActive()) finish_timer_.start();
    // Only the cards that meet the area: a full history is far taller than the view.
    auto first = std::upper_bound(cards_.begin(), cards_.end(), area.top(),
                                  [](int value, const Card& card) { return value < card.top + card.height; });
    for (auto it = first; it != cards_.end() && it->top <= area.bottom(); ++it)
        paint_card(painter, static_cast<int>(it - cards_.begin()));
}

}  // namespace velno
