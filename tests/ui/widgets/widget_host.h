#pragma once
// A shown, themed top-level window to host a drawn widget under test, and the
// pointer events the drawn widgets react to, sent straight to them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/os.h"
#include "support/temp_home.h"
#include "ui/theme.h"

namespace velno::testing {

inline QColor pixel(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

inline void send_enter(QWidget* widget) {
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(widget, &enter);
}

inline void send_leave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// A wheel turned with the pointer at `global` (by default over `widget`), delivered to
// `widget`; `timestamp` tells one turn from the next.
inline void send_wheel(QWidget* widget, int delta, quint64 timestamp, std::optional<QPointF> global = std::nullopt) {
    const QPointF at = global.value_or(widget->mapToGlobal(QPointF(5, 5)));
    QWheelEvent wheel(widget->mapFromGlobal(at), at, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(timestamp);
    QApplication::sendEvent(widget, &wheel);
}

// The shown labels under `root` whose text does not fully show: a one-line label
// narrower than its text, or a wrapping one lower than its lines need.
inline std::vector<std::string> cut_labels(QWidget* root) {
    std::vector<std::string> cut;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
        const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                            : label->width() >= label->sizeHint().width();
        if (!fits) cut.push_back(label->text().toStdString());
    }
    return cut;
}

class WidgetHost : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        apply_theme(host_.get());
        layout_ = new QVBoxLayout(host_.get());
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    void TearDown() override { set_os_override(std::nullopt); }

    void show_host(int width, int height) {
        // The real pointer stays where an earlier test left it; out of the way, it
        // cannot light up whatever appears under it.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen->geometry().bottomRight());
        host_->resize(width, height);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        settle();
    }
    // Keyboard tests need the window to hold the focus.
    void activate_host() {
        host_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }

    TempHome home_;
    std::unique_ptr<QWidget> host_;
    QVBoxLayout* layout_ = nullptr;  // owned by host_
};

}  // namespace velno::testing
