#include "ui/popups/working_screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace velno {

QScreen* working_screen() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace velno
