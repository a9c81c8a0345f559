// The notice at the bottom of a window: one line when it fits, wrapped to the window
// when it does not, never with a line cut off.

#include <gtest/gtest.h>

#include <QString>

#include "ui/widgets/transient_notice.h"
#include "widget_host.h"

namespace velno {
namespace {

using testing::cut_labels;
using Notice = testing::WidgetHost;

TEST_F(Notice, EveryLineOfItsTextShowsTheFirstTimeAndAfterTheWindowChanges) {
    const QString path = QStringLiteral("/home/somebody/.velno/config.json.broken-20270104-203154");
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"one line", QStringLiteral("Saved.")},
        {"two lines with a long file name",
         QStringLiteral("Velno could not read its settings file and started with the default settings. "
                        "The file was kept as %1.")
             .arg(path)},
        {"several lines", QStringLiteral("A notice that has a great deal to say. ").repeated(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A window that never showed a notice: the first one is measured before it is
        // polished, which is where a line went missing.
        auto window = std::make_unique<QWidget>();
        apply_theme(window.get());
        window->resize(760, 620);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        TransientNotice* notice = TransientNotice::show_over(window.get(), c.text);
        settle();
        ASSERT_TRUE(notice->isVisible());
        EXPECT_TRUE(cut_labels(window.get()).empty());
        EXPECT_LE(notice->geometry().right(), window->width());
        EXPECT_GE(notice->geometry().left(), 0);

        window->resize(640, 620);
        settle();
        EXPECT_TRUE(cut_labels(window.get()).empty()) << "after the window got narrower";
        EXPECT_LE(notice->geometry().right(), window->width());
    }
}

}  // namespace
}  // namespace velno
