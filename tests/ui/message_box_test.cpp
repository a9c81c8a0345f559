// Message boxes speak the interface language on their buttons too: the program loads
// no Qt translations, so Qt's own "OK", "Yes" and "No" would stay English. A
// question answers once, and only the Yes button means yes.

#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <optional>
#include <vector>

#include "store/i18n.h"
#include "support/temp_home.h"
#include "ui/about_box.h"
#include "ui/styled_label.h"

namespace velno {
namespace {

TEST(MessageBox, TheButtonsAreInTheInterfaceLanguage) {
    testing::TempHome home;
    const struct {
        const char* language;
        const char* ok;
        const char* yes;
        const char* no;
    } cases[] = {{"en", "OK", "Yes", "No"}, {"zh", "确定", "是", "否"}, {"es", "Aceptar", "Sí", "No"},
                 {"ru", "ОК", "Да", "Нет"}};
    for (const auto& c : cases) {
        set_language(c.language);
        QPointer<QMessageBox> box = show_message(nullptr, QMessageBox::Warning, qs(t("Warning")), "text");
        ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
        EXPECT_EQ(box->button(QMessageBox::Ok)->text().toStdString(), c.ok) << c.language;
        EXPECT_EQ(box->windowTitle().toStdString(), t("Warning"));
        EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
        delete box.data();

        QPointer<QMessageBox> question = ask_yes_no(nullptr, "?", "?", {});
        EXPECT_EQ(question->button(QMessageBox::Yes)->text().toStdString(), c.yes) << c.language;
        EXPECT_EQ(question->button(QMessageBox::No)->text().toStdString(), c.no) << c.language;
        delete question.data();

        QPointer<QMessageBox> about = show_about_box(nullptr);
        EXPECT_EQ(about->button(QMessageBox::Ok)->text().toStdString(), c.ok) << "About, " << c.language;
        delete about.data();
    }
    set_language("en");
}

TEST(MessageBox, AQuestionAnswersOnceAndEscapeOrEnterOnADestructiveOneMeansNo) {
    testing::TempHome home;
    const struct {
        const char* how;
        DefaultAnswer default_answer;
        bool yes;
    } cases[] = {
        {"yes", DefaultAnswer::Yes, true},     {"no", DefaultAnswer::Yes, false},
        {"escape", DefaultAnswer::Yes, false}, {"enter", DefaultAnswer::Yes, true},
        {"enter", DefaultAnswer::No, false},   {"close", DefaultAnswer::Yes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<bool> answers;
        QPointer<QMessageBox> box =
            ask_yes_no(nullptr, "Title", "Text", [&](bool yes) { answers.push_back(yes); }, c.default_answer);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
        const std::string how = c.how;
        if (how == "yes") box->button(QMessageBox::Yes)->click();
        if (how == "no") box->button(QMessageBox::No)->click();
        if (how == "escape") QTest::keyClick(box.data(), Qt::Key_Escape);
        if (how == "enter") QTest::keyClick(box.data(), Qt::Key_Return);
        if (how == "close") box->close();
        QApplication::processEvents();
        EXPECT_EQ(answers, std::vector<bool>{c.yes});
        EXPECT_TRUE(box.isNull() || !box->isVisible());
        delete box.data();
    }
}

}  // namespace
}  // namespace velno
