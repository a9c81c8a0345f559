// The popup shown instead of typing when the focus moved to another window while
// Velno worked: its texts, its two Copy buttons and their flashes, its wording per
// case, and the translated popup.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "store/i18n.h"
#include "support/temp_home.h"
#include "ui/popups/window_changed_popup.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

class WindowChangedPopupTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<ResultPopup*>(top)) top->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_language("en");
    }
    static void wait_shown(QWidget* popup) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QApplication::processEvents();
    }
    static QString message_of(QWidget* popup) {
        auto* label = popup->findChild<QLabel*>(QStringLiteral("popup_message"));
        return label ? label->text() : QString();
    }
    testing::TempHome home_;
};

TEST_F(WindowChangedPopupTest, ATextActionOffersTheResultAndTheOriginalEachWithItsOwnCopy) {
    QPointer<WindowChangedPopup> popup =
        show_window_changed_popup(nullptr, std::string("I have an apple."), std::string("i has a apple"));
    wait_shown(popup.data());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("The window changed"));
    EXPECT_EQ(popup->title_label()->text(), QStringLiteral("The window changed"));
    EXPECT_TRUE(message_of(popup).contains(QStringLiteral("The placeholder is still in the first window")));
    EXPECT_EQ(popup->size(), WindowChangedPopup::SIZE);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(popup->pos(), QPoint((screen.width() - 520) / 2, (screen.height() - 460) / 2));
    ASSERT_NE(popup->result_box(), nullptr);
    ASSERT_NE(popup->original_box(), nullptr);
    EXPECT_EQ(popup->result_box()->toPlainText(), QStringLiteral("I have an apple."));
    EXPECT_EQ(popup->original_box()->toPlainText(), QStringLiteral("i has a apple"));
    EXPECT_TRUE(popup->result_box()->isReadOnly());
    EXPECT_LT(popup->result_box()->geometry().bottom(), popup->result_copy_button()->geometry().top())
        << "each Copy button stands under its own text";
    EXPECT_LT(popup->result_copy_button()->geometry().bottom(), popup->original_box()->geometry().top());
    EXPECT_LT(popup->original_box()->geometry().bottom(), popup->original_copy_button()->geometry().top());
    EXPECT_LT(popup->original_copy_button()->geometry().bottom(), popup->close_button()->geometry().top());
    EXPECT_EQ(popup->copy_button(), nullptr) << "no third Copy in the bottom row";

    // Each button copies its own text and flashes by itself.
    QTest::mousePress(popup->original_copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("i has a apple"));
    EXPECT_EQ(popup->original_copy_button()->text(), QStringLiteral("Copied!"));
    EXPECT_EQ(popup->result_copy_button()->text(), QStringLiteral("Copy"));
    QTest::mousePress(popup->result_copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("I have an apple."));
    EXPECT_EQ(popup->result_copy_button()->text(), QStringLiteral("Copied!"));
    QTRY_COMPARE_WITH_TIMEOUT(popup->original_copy_button()->text(), QStringLiteral("Copy"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(popup->result_copy_button()->text(), QStringLiteral("Copy"), 5000);

    QTest::keyClick(popup.data(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull()) << "Escape closes it";
}

TEST_F(WindowChangedPopupTest, TheWordingAndTheTextsFollowWhatThereIsToOffer) {
    struct Case {
        const char* what;
        std::optional<std::string> result, original;
        bool dictation;
        QString heading_text;  // the one text box's content
        QString message_part;
        NotTyped why = NotTyped::FocusMoved;
        QString title = QStringLiteral("The window changed");
    };
    const QString terminal_title = QStringLiteral("Not pasted into the terminal");
    const std::vector<Case> cases{
        {"dictation", "Hello there.", std::nullopt, true, QStringLiteral("Hello there."),
         QStringLiteral("the dictated text was not typed")},
        {"failed request", std::nullopt, "i has a apple", false, QStringLiteral("i has a apple"),
         QStringLiteral("The placeholder is still in the first window")},
        {"terminal: nothing replaced", "I have an apple.", std::nullopt, false, QStringLiteral("I have an apple."),
         QStringLiteral("the result was not typed")},
        {"a result the terminal could run", "touch x\nI have an apple.", std::nullopt, false,
         QStringLiteral("touch x\nI have an apple."), QStringLiteral("The result has line breaks or control characters"),
         NotTyped::TerminalCouldRunIt, terminal_title},
        {"a dictation the terminal could run", "Hello.\nThere.", std::nullopt, true, QStringLiteral("Hello.\nThere."),
         QStringLiteral("The dictated text has line breaks or control characters"), NotTyped::TerminalCouldRunIt,
         terminal_title},
        {"a result the terminal did not take", "I have an apple.", std::nullopt, false,
         QStringLiteral("I have an apple."), QStringLiteral("The terminal did not take the result"),
         NotTyped::TerminalDidNotTake, terminal_title},
        {"a dictation the terminal did not take", "Hello there.", std::nullopt, true, QStringLiteral("Hello there."),
         QStringLiteral("The terminal did not take the dictated text"), NotTyped::TerminalDidNotTake, terminal_title},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<WindowChangedPopup> popup =
            show_window_changed_popup(nullptr, c.result, c.original, c.dictation, c.why);
        wait_shown(popup.data());
        EXPECT_EQ(popup->windowTitle(), c.title);
        EXPECT_EQ(popup->title_label()->text(), c.title);
        EXPECT_TRUE(message_of(popup).contains(c.message_part)) << message_of(popup).toStdString();
        EXPECT_EQ(popup->size(), WindowChangedPopup::SIZE_ONE_TEXT);
        QPlainTextEdit* box = c.result ? popup->result_box() : popup->original_box();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->toPlainText(), c.heading_text);
        EXPECT_EQ(c.result ? popup->original_box() : popup->result_box(), nullptr);
        RoundedButton* copy = c.result ? popup->result_copy_button() : popup->original_copy_button();
        QTest::mousePress(copy, Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.heading_text);
        popup->close();
    }
}

// When Velno could not put the answer in place (the placeholder was not found again,
// the application never read the paste, the action hung), both texts are offered and
// the message says why, with the placeholder possibly still in the field.
TEST_F(WindowChangedPopupTest, ATextThatWasNotReplacedOffersBothTextsAndSaysWhy) {
    const struct {
        NotTyped why;
        const char* message_part;
    } cases[] = {
        {NotTyped::PlaceholderLost, "could not select its placeholder again"},
        {NotTyped::NotTaken, "The application did not take the text Velno pasted"},
        {NotTyped::Stuck, "could not finish replacing your text in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message_part);
        QPointer<WindowChangedPopup> popup = show_window_changed_popup(
            nullptr, std::string("I have an apple."), std::string("i has a apple"), false, c.why);
        wait_shown(popup.data());
        EXPECT_EQ(popup->windowTitle(), QStringLiteral("The text was not replaced"));
        EXPECT_TRUE(message_of(popup).contains(QString::fromUtf8(c.message_part))) << message_of(popup).toStdString();
        EXPECT_EQ(popup->size(), WindowChangedPopup::SIZE);
        ASSERT_NE(popup->result_box(), nullptr);
        ASSERT_NE(popup->original_box(), nullptr);
        EXPECT_EQ(popup->original_box()->toPlainText(), QStringLiteral("i has a apple"));
        popup->close();
    }
    QPointer<WindowChangedPopup> dictated =
        show_window_changed_popup(nullptr, std::string("Hello there."), std::nullopt, true, NotTyped::NotTaken);
    wait_shown(dictated.data());
    EXPECT_TRUE(message_of(dictated).contains(QStringLiteral("did not take the dictated text")));
    EXPECT_EQ(dictated->size(), WindowChangedPopup::SIZE_ONE_TEXT);
}

TEST_F(WindowChangedPopupTest, TheTextsAreTranslated) {
    set_language("fr");
    QPointer<WindowChangedPopup> popup =
        show_window_changed_popup(nullptr, std::string("J'ai une pomme."), std::string("j'ai un pomme"));
    wait_shown(popup.data());
    EXPECT_EQ(popup->windowTitle(), QString::fromStdString(t("The window changed")));
    EXPECT_NE(popup->windowTitle(), QStringLiteral("The window changed"));
    EXPECT_EQ(popup->result_copy_button()->text(), QStringLiteral("Copier"));
    EXPECT_TRUE(message_of(popup).startsWith(QStringLiteral("Le focus")));

    QPointer<WindowChangedPopup> terminal = show_window_changed_popup(nullptr, std::string("J'ai une pomme."),
                                                                      std::nullopt, false, NotTyped::TerminalCouldRunIt);
    wait_shown(terminal.data());
    EXPECT_EQ(terminal->windowTitle(), QStringLiteral("Non collé dans le terminal"));
    EXPECT_TRUE(message_of(terminal).startsWith(QStringLiteral("Le résultat contient"))) << message_of(terminal).toStdString();
}

}  // namespace
}  // namespace velno
