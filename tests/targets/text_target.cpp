// A plain Qt text field for end-to-end tests: a window with a known title that holds
// a text, and reports its state to a file (rewritten whole on every change) so a test
// can see what a user would see in it.
//
//   velno_text_target --title TITLE --report FILE [--text TEXT] [--select START LENGTH]
//                     [--shortcut KEYS] [--copy-line | --terminal-keys | --slow-paste]
//                     [--signal-on KEYS --signal-pid PID --signal N]
//
// With --shortcut the window binds KEYS (for example "Ctrl+Alt+P") to an action of
// its own, as editors do: it moves the keyboard focus into a side panel.
// With --copy-line, Ctrl+C with nothing selected copies the caret's whole line with
// its line break, as Kate, VS Code and JetBrains' editors do. With --terminal-keys it
// copies on Ctrl+Shift+C, as a terminal does, and ignores Ctrl+Shift+V: it never
// reads what is pasted. With --slow-paste, Ctrl+V reads the clipboard only after the
// field was busy for 0.8 s, as an application under load does. With --signal-on it
// sends signal N to process PID the moment the first press of KEYS ("Shift+Left")
// reaches the field, before the report says so: a test can stop the program that
// types at an exact point of its keystrokes.
//
// The report is JSON: {"text", "selected", "cursor", "focused", "keys",
// "key_times_us", "text_changed_us", "shortcut_fired"}, where
// "selected" is the selected text (line breaks as "\n"), "cursor" the caret position
// in characters, "keys" every non-modifier key press the field received, as
// "Ctrl+Alt+C", in order, "key_times_us" when each of those reached the field, and
// "text_changed_us" when the text last changed, "shortcut_fired" how often the
// window's own shortcut ran. Times are microseconds of the
// monotonic clock (the clock std::chrono::steady_clock reads in every process),
// taken as things happen: a reader that polls the report still learns exactly when
// the field saw them.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csignal>

#include <sys/types.h>

namespace {

long long monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Reporter : public QObject {
public:
    Reporter(QPlainTextEdit* edit, QString path) : edit_(edit), path_(std::move(path)) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { write(); });
        connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
            text_changed_us_ = monotonic_us();
            schedule();
        });
        connect(edit_, &QPlainTextEdit::selectionChanged, this, [this] { schedule(); });
        connect(edit_, &QPlainTextEdit::cursorPositionChanged, this, [this] { schedule(); });
        connect(qApp, &QApplication::focusChanged, this, [this] { schedule(); });
        edit_->installEventFilter(this);
    }
    void schedule() { timer_.start(); }
    void shortcut_fired() {
        ++shortcut_fired_;
        schedule();
    }
    void signal_on(QString keys, pid_t pid, int signal) {
        signal_keys_ = std::move(keys);
        signal_pid_ = pid;
        signal_ = signal;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
            case Qt::Key_Control:
            case Qt::Key_Shift:
            case Qt::Key_Alt:
            case Qt::Key_Meta:
            case Qt::Key_AltGr:
            case Qt::Key_Super_L:
            case Qt::Key_Super_R:
                break;
            default:
                keys_.append(QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText));
                if (signal_pid_ > 0 && keys_.last() == signal_keys_) {
                    ::kill(signal_pid_, signal_);
                    signal_pid_ = 0;
                }
                key_times_us_.append(static_cast<qint64>(monotonic_us()));
                schedule();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void write() {
        const QTextCursor cursor = edit_->textCursor();
        QJsonObject report{
            {"text", edit_->toPlainText()},
            {"selected", cursor.selection().toPlainText()},
            {"cursor", cursor.position()},
            {"focused", edit_->hasFocus() && edit_->window()->isActiveWindow()},
            {"keys", QJsonArray::fromStringList(keys_)},
            {"key_times_us", QJsonArray::fromVariantList(key_times_us_)},
            {"text_changed_us", static_cast<qint64>(text_changed_us_)},
            {"shortcut_fired", shortcut_fired_},
        };
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
        file.commit();
    }

    QPlainTextEdit* edit_;
    QString path_;
    QTimer timer_;
    QStringList keys_;
    QVariantList key_times_us_;
    long long text_changed_us_ = 0;
    int shortcut_fired_ = 0;
    QString signal_keys_;
    pid_t signal_pid_ = 0;
    int signal_ = 0;
};

enum class Copying { Plain, LineWhenNothingSelected, LikeATerminal, SlowToPaste };

// The copy and paste keys of an editor that copies the caret's line when nothing is
// selected, or of a terminal that never reads a paste.
class Edit : public QPlainTextEdit {
public:
    Edit(QWidget* parent, Copying copying) : QPlainTextEdit(parent), copying_(copying) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const auto keys = event->keyCombination();
        if (copying_ == Copying::LineWhenNothingSelected && event->matches(QKeySequence::Copy) &&
            !textCursor().hasSelection()) {
            QGuiApplication::clipboard()->setText(textCursor().block().text() + QLatin1Char('\n'));
            event->accept();
            return;
        }
        if (copying_ == Copying::LikeATerminal && keys.keyboardModifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            if (keys.key() == Qt::Key_C) QGuiApplication::clipboard()->setText(textCursor().selectedText());
            if (keys.key() == Qt::Key_C || keys.key() == Qt::Key_V) {
                event->accept();
                return;
            }
        }
        if (copying_ == Copying::SlowToPaste && event->matches(QKeySequence::Paste)) {
            // Busy, as an application under load: nothing else happens meanwhile.
            QThread::msleep(800);
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    Copying copying_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"title", "Window title.", "title"});
    parser.addOption({"report", "File the state is written to.", "file"});
    parser.addOption({"text", "Initial text.", "text"});
    parser.addOption({"select", "Selection start and length (two values).", "n"});
    parser.addOption({"shortcut", "A key sequence the window binds to an action of its own.", "keys"});
    parser.addOption({"copy-line", "Ctrl+C with nothing selected copies the caret's line."});
    parser.addOption({"terminal-keys", "Copy with Ctrl+Shift+C; Ctrl+Shift+V pastes nothing."});
    parser.addOption({"slow-paste", "Ctrl+V reads the clipboard only after 0.8 s of being busy."});
    parser.addOption({"signal-on", "Keys whose first press sends the signal.", "keys"});
    parser.addOption({"signal-pid", "The process the signal goes to.", "pid"});
    parser.addOption({"signal", "The signal's number.", "n"});
    parser.process(app);

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    const Copying copying = parser.isSet("copy-line")       ? Copying::LineWhenNothingSelected
                            : parser.isSet("terminal-keys") ? Copying::LikeATerminal
                            : parser.isSet("slow-paste")    ? Copying::SlowToPaste
                                                            : Copying::Plain;
    auto* edit_widget = new Edit(&window, copying);
    QPlainTextEdit& edit = *edit_widget;
    layout->addWidget(edit_widget, 1);
    window.setWindowTitle(parser.value("title"));
    edit.setPlainText(parser.value("text"));
    window.resize(480, 200);

    QTextCursor cursor(edit.document());
    const QStringList select = parser.values("select");
    if (select.size() == 2) {
        cursor.setPosition(select[0].toInt());
        cursor.setPosition(select[0].toInt() + select[1].toInt(), QTextCursor::KeepAnchor);
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    edit.setTextCursor(cursor);

    Reporter reporter(&edit, parser.value("report"));
    if (parser.isSet("signal-on"))
        reporter.signal_on(parser.value("signal-on"), static_cast<pid_t>(parser.value("signal-pid").toLongLong()),
                           parser.value("signal").toInt());
    if (parser.isSet("shortcut")) {
        auto* side_panel = new QLineEdit(&window);
        side_panel->setPlaceholderText(QStringLiteral("side panel"));
        layout->addWidget(side_panel);
        auto* action = new QAction(&window);
        action->setShortcut(QKeySequence(parser.value("shortcut")));
        QObject::connect(action, &QAction::triggered, &window, [&reporter, side_panel] {
            side_panel->setFocus();
            reporter.shortcut_fired();
        });
        window.addAction(action);
    }
    window.show();
    window.activateWindow();
    edit.setFocus();
    reporter.schedule();
    return app.exec();
}
