// Message boxes speak the interface language on their button too: the program loads
// no Qt translations, so Qt's own "OK" would stay English.

#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>

#include "store/i18n.h"
#include "support/temp_home.h"
#include "ui/about_box.h"

namespace velno {
namespace {

TEST(MessageBox, TheOkButtonIsInTheInterfaceLanguage) {
    testing::TempHome home;
    const struct {
        const char* language;
        const char* ok;
    } cases[] = {{"en", "OK"}, {"zh", "确定"}, {"es", "Aceptar"}, {"ru", "ОК"}};
    for (const auto& c : cases) {
        set_language(c.language);
        QPointer<QMessageBox> box = new_message_box(QMessageBox::Warning, t("Warning"), "text", nullptr);
        ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
        EXPECT_EQ(box->button(QMessageBox::Ok)->text().toStdString(), c.ok) << c.language;
        EXPECT_EQ(box->windowTitle().toStdString(), t("Warning"));
        EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
        delete box.data();

        QPointer<QMessageBox> about = show_about_box(nullptr);
        EXPECT_EQ(about->button(QMessageBox::Ok)->text().toStdString(), c.ok) << "About, " << c.language;
        delete about.data();
    }
    set_language("en");
}

}  // namespace
}  // namespace velno
