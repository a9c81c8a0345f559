#pragma once
// The History page's list: one card per entry with its caption, the original text and
// the result (when the action got one), each text under a title with a Copy button.
// The cards are painted, not built from widgets: a full history (200 entries, 400
// wrapped texts and buttons) built as widgets takes far longer than a page switch or
// a keystroke may, while painting costs only what shows. Wrapped texts are laid out
// once and kept while their text and wrap width stay the same, so filtering and
// refilling stay cheap.
//
// The painted Copy buttons behave like RoundedButton: hover look, the press alone
// copies, Tab reaches each in turn with a focus ring, and Space or Enter presses it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QWidget>

class QTextLayout;

namespace velno {

struct HistoryCard {
    QString caption;
    QString original;
    QString result;
    // An action that never finished has no result: its card shows the original alone.
    bool has_result = true;
};

// Which of a card's two texts.
enum class CardText { Original = 0, Result = 1 };

// One Copy button of one fill of the list. Every fill makes new buttons, so an id of
// an earlier fill names a button that no longer exists.
struct CopyButtonId {
    quint64 fill = 0;
    int card = -1;
    CardText text = CardText::Original;
    bool operator==(const CopyButtonId&) const = default;
};

// The look of the painted parts, from the theme's palette.
struct HistoryListColors {
    QColor background;    // behind and inside the cards
    QColor text;          // titles and texts
    QColor caption;       // the card's caption
    QColor frame;         // the card's outline
    QColor button_fill;
    QColor button_text;
    QColor button_border;
    QColor button_hover;
};

class HistoryCardList : public QWidget {
    Q_OBJECT
public:
    using CopyHandler = std::function<void(const CopyButtonId&)>;
    // Asked to bring the part between `top` and `bottom` (list coordinates) into view.
    using RevealHandler = std::function<void(int top, int bottom)>;

    HistoryCardList(QWidget* parent, CopyHandler on_copy);
    ~HistoryCardList() override;

    // Shows these cards instead of the current ones; their buttons are new and read
    // "Copy".
    void set_cards(std::vector<HistoryCard> cards);
    int card_count() const { return static_cast<int>(cards_.size()); }
    const HistoryCard& card(int index) const { return cards_.at(index).data; }
    quint64 fill() const { return fill_; }

    // The button of a card in the current fill.
    CopyButtonId button(int card, CardText text) const { return {fill_, card, text}; }
    bool button_exists(const CopyButtonId& id) const;
    // The text a button shows now; empty for a button that does not exist.
    QString button_text(const CopyButtonId& id) const;
    // A longer text widens the button, a shorter one never narrows it. Ignored for a
    // button that no longer exists.
    void set_button_text(const CopyButtonId& id, const QString& text);
    // The text a button copies: the text shown below its title.
    QString copied_text(const CopyButtonId& id) const;
    // Where things are, in the list's own coordinates (empty for what does not exist).
    QRect button_rect(const CopyButtonId& id) const;
    QRect card_rect(int card) const;
    // The button under `point`, if any.
    std::optional<CopyButtonId> button_at(const QPoint& point) const;
    // The button the keyboard is on while the list has the focus, and whether its
    // ring shows (the focus came from the keyboard).
    std::optional<CopyButtonId> focused_button() const;
    bool focus_ring_shown() const;
    std::optional<CopyButtonId> hovered_button() const;
    // Some cards below what was painted still have estimated heights.
    bool measuring() const { return unmeasured_ > 0; }

    void set_colors(const HistoryListColors& colors);
    void set_reveal_handler(RevealHandler reveal) { reveal_ = std::move(reveal); }

    // The texts wrap at this width, or narrower when the card is narrower.
    static constexpr int WRAP_WIDTH = 500;
    static constexpr int BUTTON_HEIGHT = 30;
    static constexpr int BUTTON_RADIUS = 8;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct LaidOutText {
        std::shared_ptr<QTextLayout> layout;
        int height = 0;
    };
    struct Card {
        HistoryCard data;
        // Without a layout: an estimated height, until the card is measured.
        LaidOutText original{};
        LaidOutText result{};
        bool measured = false;
        int top = 0;     // the card's caption top
        int height = 0;  // from the caption's top to the outline's bottom line
    };
    // Where the parts of one card are, relative to the list.
    struct CardGeometry {
        QRect frame;
        QRect title[2];
        QRect button[2];
        QPoint text[2];
    };

    int wrap_width_for(int width) const;
    void lay_out(int wrap_width) const;
    void ensure_laid_out() const;
    bool measurable() const;
    int estimated_text_height(const QString& text, int wrap_width) const;
    int card_height(const Card& card) const;
    void measure(Card& card) const;
    void place_from(int index) const;
    // Measures every card up to `last_card` and every card that starts above `bottom`.
    void measure_through(int last_card, int bottom) const;
    void finish_measuring();
    LaidOutText lay_out_text(const QString& text, int wrap_width) const;
    int total_height() const;
    CardGeometry geometry_of(int index) const;
    int button_width(const CopyButtonId& id) const;
    int card_index_at(int y) const;
    bool valid(const CopyButtonId& id) const;
    int flat_index(const CopyButtonId& id) const { return id.card * 2 + static_cast<int>(id.text); }
    CopyButtonId from_flat(int index) const { return button(index / 2, static_cast<CardText>(index % 2)); }
    // How many text rows (and buttons) a card has: its original, and its result if any.
    int rows(int card) const { return cards_[card].data.has_result ? 2 : 1; }
    // The first and last flat index of an existing button, and the next one after (or
    // before) `flat`; -1 when there is none.
    int first_flat() const;
    int last_flat() const;
    int next_flat(int flat, bool forward) const;
    void focus_button(int flat);
    void press(const CopyButtonId& id);
    void set_hovered(std::optional<CopyButtonId> id);
    void paint_card(QPainter& painter, int index) const;

    CopyHandler on_copy_;
    RevealHandler reveal_;
    HistoryListColors colors_;
    QFont caption_font_;
    QFont title_font_;
    QFont text_font_;
    QFont button_font_;
    QString copy_label_;
    QString titles_[2];

    // Laid out for one wrap width (-1: not laid out since the last change); the
    // cards' texts and places follow it.
    mutable std::vector<Card> cards_;
    mutable int laid_out_wrap_ = -1;
    // Texts laid out for cache_wrap_, kept across fills.
    mutable QHash<QString, LaidOutText> text_cache_;
    mutable int cache_wrap_ = -1;
    mutable int unmeasured_ = 0;
    // Measures the cards left after a paint, in slices.
    mutable QTimer finish_timer_;
    quint64 fill_ = 0;
    // Per button of the current fill: its text when not "Copy", and its width once
    // a longer text widened it.
    std::map<int, QString> button_texts_;
    std::map<int, int> button_widths_;
    std::optional<int> focused_;
    bool focus_from_keyboard_ = false;
    std::optional<int> hovered_;
};

}  // namespace velno
