/*
 * Records a key combination and hands it on as text. While recording, key presses land in
 * keyPressEvent, with Tab sent there by event(): modifiers gather in held_, and the first other
 * key that has a token goes to finish, which may refuse it or else stores and reports it.
 * Recording starts and ends through set_recording, which resets the gathered state and tells the
 * observer; the destructor alone tells it directly. Painting and the accessible value both take
 * their text from display_text.
 */
#include "ui/widgets/hotkey_capture_box.h"

#include <algorithm>
#include <map>

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "store/i18n.h"
#include "support/os.h"
#include "ui/theme.h"
#include "ui/styled_label.h"
#include "ui/widgets/accessible_control.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/rounded_rect.h"

namespace velno {
namespace {

// The order in which modifiers are written, whatever order they were pressed in. Each label
// modifier_label can return must be listed: an absent one gets index -1 and would sort first.
const QStringList MODIFIER_ORDER{QStringLiteral("Cmd"), QStringLiteral("Ctrl"), QStringLiteral("Option"),
                                 QStringLiteral("Alt"), QStringLiteral("Shift"), QStringLiteral("Super")};

// Shift pressed before Ctrl still gives "Ctrl+Shift", as Ctrl has index 1 and Shift index 4.
void sort_by_modifier_order(QStringList& labels) {
    std::sort(labels.begin(), labels.end(), [](const QString& a, const QString& b) {
        return MODIFIER_ORDER.indexOf(a) < MODIFIER_ORDER.indexOf(b);
    });
}

// The X11 names of the keys whose symbol is longer than one character.
const std::map<int, const char*>& named_keys() {
    // Tab and Backtab share a name because Shift with Tab arrives as Backtab; the result is then
    // "Shift+<tab>". Return and the keypad's Enter stay distinct.
    static const std::map<int, const char*> names{
        {Qt::Key_Space, "space"},
        {Qt::Key_Exclam, "exclam"},
        {Qt::Key_QuoteDbl, "quotedbl"},
        {Qt::Key_NumberSign, "numbersign"},
        {Qt::Key_Dollar, "dollar"},
        {Qt::Key_Percent, "percent"},
        {Qt::Key_Ampersand, "ampersand"},
        {Qt::Key_Apostrophe, "apostrophe"},
        {Qt::Key_ParenLeft, "parenleft"},
        {Qt::Key_ParenRight, "parenright"},
        {Qt::Key_Asterisk, "asterisk"},
        {Qt::Key_Plus, "plus"},
        {Qt::Key_Comma, "comma"},
        {Qt::Key_Minus, "minus"},
        {Qt::Key_Period, "period"},
        {Qt::Key_Slash, "slash"},
        {Qt::Key_Colon, "colon"},
        {Qt::Key_Semicolon, "semicolon"},
        {Qt::Key_Less, "less"},
        {Qt::Key_Equal, "equal"},
        {Qt::Key_Greater, "greater"},
        {Qt::Key_Question, "question"},
        {Qt::Key_At, "at"},
        {Qt::Key_BracketLeft, "bracketleft"},
        {Qt::Key_Backslash, "backslash"},
        {Qt::Key_BracketRight, "bracketright"},
        {Qt::Key_AsciiCircum, "asciicircum"},
        {Qt::Key_Underscore, "underscore"},
        {Qt::Key_QuoteLeft, "grave"},
        {Qt::Key_BraceLeft, "braceleft"},
        {Qt::Key_Bar, "bar"},
        {Qt::Key_BraceRight, "braceright"},
        {Qt::Key_AsciiTilde, "asciitilde"},
        {Qt::Key_Return, "return"},
        {Qt::Key_Enter, "kp_enter"},
        {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},
        {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Delete, "delete"},
        {Qt::Key_Insert, "insert"},
        {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},
        {Qt::Key_PageUp, "prior"},
        {Qt::Key_PageDown, "next"},
        {Qt::Key_Left, "left"},
        {Qt::Key_Up, "up"},
        {Qt::Key_Right, "right"},
        {Qt::Key_Down, "down"},
        {Qt::Key_CapsLock, "caps_lock"},
        {Qt::Key_NumLock, "num_lock"},
        {Qt::Key_ScrollLock, "scroll_lock"},
        {Qt::Key_Print, "print"},
        {Qt::Key_Pause, "pause"},
        {Qt::Key_Menu, "menu"},
    };
    return names;
}

}  // namespace

std::optional<QString> modifier_label(int qt_key) {
    const bool mac = current_os() == Os::MacOS;
    switch (qt_key) {
    case Qt::Key_Shift: return QStringLiteral("Shift");
    case Qt::Key_Control: return mac ? QStringLiteral("Cmd") : QStringLiteral("Ctrl");
    case Qt::Key_Meta: return mac ? QStringLiteral("Ctrl") : QStringLiteral("Super");
    case Qt::Key_Alt: return mac ? QStringLiteral("Option") : QStringLiteral("Alt");
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return QStringLiteral("Super");
    default: return std::nullopt;
    }
}

std::optional<QString> hotkey_token(int qt_key, const QString& text) {
    // Qt's codes for these keys are the ASCII capitals and digits, so 65 becomes "A" and then "a".
    // The code is used rather than the text because with Ctrl held the text can be a control
    // character.
    if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9))
        return QString(QChar(qt_key)).toLower();
    // The F key codes are consecutive: F5 is 4 above F1, and adding 1 gives "<f5>".
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24)
        return QStringLiteral("<f%1>").arg(qt_key - Qt::Key_F1 + 1);
    if (const auto found = named_keys().find(qt_key); found != named_keys().end())
        return QStringLiteral("<%1>").arg(QLatin1String(found->second));
    // A letter of another alphabet is its own one-character symbol.
    if (text.size() == 1 && text.at(0).isLetterOrNumber()) return text.toLower();
    return std::nullopt;
}

HotkeyCaptureBox::HotkeyCaptureBox(QWidget* parent, QString value, QColor outer_bg, Captured on_captured,
                                   HotkeyCaptureBoxOptions options)
    : QWidget(parent),
      value_(std::move(value)),
      outer_bg_(std::move(outer_bg)),
      on_captured_(std::move(on_captured)),
      options_(std::move(options)) {
    // Kept as the full-size font, from which paintEvent derives any smaller one.
    font_ = options_.font.value_or(theme_font(11, 13));
    setFont(font_);
    setFixedSize(options_.width, options_.height);
    setCursor(Qt::PointingHandCursor);
    // A click takes the focus for the recording; Tab reaches the box, and Space or
    // Enter there starts one.
    setFocusPolicy(Qt::StrongFocus);
    attach_focus_ring(this, options_.radius);
    describe_for_accessibility(this, {.role = QAccessible::Button,
                                      .value = [this] { return display_text(); },
                                      .press = [this] { start_recording(); }});
}

HotkeyCaptureBox::~HotkeyCaptureBox() {
    // An observer that was told true must also hear false when the box goes away in the middle of
    // a recording.
    if (recording_ && observer_) observer_(false);
}

void HotkeyCaptureBox::set_recording(bool recording) {
    // Cleared before the early return, so a click during a recording starts it over with no
    // modifiers and no refusal text, yet the observer is not told a second time.
    held_.clear();
    refused_.clear();
    if (recording_ == recording) return;
    recording_ = recording;
    if (observer_) observer_(recording);
}

void HotkeyCaptureBox::set_value(const QString& value) {
    value_ = value;
    // During a recording display_text does not use value_, so there is nothing to repaint.
    if (!recording_) update();
}

// The muted and refused text colours are not covered and keep the values given in the options.
void HotkeyCaptureBox::set_colors(QColor outer_bg, QColor bg, QColor fg, QColor border, QColor accent) {
    outer_bg_ = std::move(outer_bg);
    options_.bg = std::move(bg);
    options_.fg = std::move(fg);
    options_.border = std::move(border);
    options_.accent = std::move(accent);
    update();
}

QString HotkeyCaptureBox::display_text() const {
    if (!recording_) return value_;
    // A refusal goes before the held modifiers, and the prompt appears when there is neither. With
    // Ctrl and Alt held the last line gives "Ctrl+Alt+…".
    if (!refused_.isEmpty()) return refused_;
    if (held_.isEmpty()) return qs(t("Press keys… (Esc to cancel)"));
    return held_.join(QLatin1Char('+')) + QStringLiteral("+…");
}

void HotkeyCaptureBox::start_recording() {
    set_recording(true);
    // The mouse reason keeps the focus ring from appearing when the box gains the focus here. If
    // Space or Enter started the recording, the box already has the focus and the ring stays.
    setFocus(Qt::MouseFocusReason);
    update();
}

void HotkeyCaptureBox::cancel_recording() {
    // focusOutEvent calls this on every loss of focus, recording or not. value_ is left alone, so
    // the earlier hotkey shows again.
    if (!recording_) return;
    set_recording(false);
    update();
}

void HotkeyCaptureBox::finish(const QString& token) {
    // Held "Ctrl" and "Alt" with the token "p" give "Ctrl+Alt+p"; with nothing held the token
    // stands alone, as in "<f5>".
    QStringList parts = held_;
    parts << token;
    const QString hotkey = parts.join(QLatin1Char('+'));
    if (refusal_) {
        if (QString why = refusal_(hotkey); !why.isEmpty()) {
            // recording_ stays true here and the observer hears nothing; the next combination is
            // built up from an empty list.
            held_.clear();
            refused_ = std::move(why);
            update();
            return;
        }
    }
    // This empties held_, so the hotkey must be joined before it. The observer is told false here,
    // while value_ is still the old one.
    set_recording(false);
    value_ = hotkey;
    update();
    // Comes last, so that value() and recording() already give the outcome when the callback runs.
    if (on_captured_) on_captured_(value_);
}

bool HotkeyCaptureBox::event(QEvent* event) {
    // While recording, Tab is a key to record, not a move to the next control.
    if (recording_ && event->type() == QEvent::KeyPress) {
        // QWidget::event would use Tab to move the focus, and losing the focus would cancel the
        // recording.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QWidget::event(event);
}

void HotkeyCaptureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the corners that the rounded shape leaves uncovered.
    painter.fillRect(rect(), outer_bg_);
    if (width() <= 2 || height() <= 2) return;
    paint_rounded_shape(painter, size(), options_.radius, options_.bg,
                        recording_ ? options_.accent : options_.border);
    // The same condition under which display_text falls through to the prompt.
    const bool placeholder = recording_ && held_.isEmpty() && refused_.isEmpty();
    painter.setPen(placeholder ? options_.muted : !refused_.isEmpty() ? options_.refused : options_.fg);
    // A text wider than the box (the placeholder in a longer language) is drawn
    // smaller, down to 70 %, and only then shortened with an ellipsis.
    const QString text = display_text();
    // A box 200 wide leaves 200 - 16 = 184 pixels for the text.
    const int room = width() - 2 * TEXT_MARGIN;
    QFont font = font_;
    // Each size is taken from font_, not from the previous try, so the steps do not compound: 11
    // points go to 10.45, then 9.9.
    for (double scale = 0.95; QFontMetrics(font).horizontalAdvance(text) > room && scale >= 0.7; scale -= 0.05)
        font.setPointSizeF(font_.pointSizeF() * scale);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // elidedText also cuts a text that fits to the pixel, through rounding.
    painter.drawText(rect(), Qt::AlignCenter,
                     metrics.horizontalAdvance(text) <= room ? text : metrics.elidedText(text, Qt::ElideRight, room));
}

void HotkeyCaptureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    start_recording();
}

void HotkeyCaptureBox::keyPressEvent(QKeyEvent* event) {
    if (!recording_) {
        if (is_activation_key(*event)) {
            event->accept();
            start_recording();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted whatever the key is, so that during a recording none reaches the parent; Escape,
    // for one, cancels here and does nothing further up.
    event->accept();
    // Without this, holding down the Space or Enter that started the recording would record that
    // same key at once.
    if (event->isAutoRepeat()) return;
    // Checked before any token is looked up, so Escape cancels even with modifiers held and cannot
    // be part of a hotkey.
    if (event->key() == Qt::Key_Escape) {
        cancel_recording();
        return;
    }
    refused_.clear();
    if (const auto label = modifier_label(event->key())) {
        // The left and right keys of a modifier share one label, which must appear once:
        // "Shift+p", not "Shift+Shift+p".
        if (!held_.contains(*label)) {
            held_ << *label;
            sort_by_modifier_order(held_);
        }
        update();
        return;
    }
    // A key the grammar cannot name (AltGr, a dead key) leaves the recording open.
    if (const auto token = hotkey_token(event->key(), event->text())) finish(*token);
}

void HotkeyCaptureBox::keyReleaseEvent(QKeyEvent* event) {
    if (!recording_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) return;
    if (const auto label = modifier_label(event->key())) {
        // Does nothing for a modifier that was already down when the recording began, as its press
        // was never added.
        held_.removeAll(*label);
        update();
    }
}

void HotkeyCaptureBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Once the focus is gone key releases no longer arrive here, and held_ would go on listing
    // modifiers that are up.
    cancel_recording();
}

}  // namespace velno
