// The yardstick for the start-up benchmark: the smallest Qt 6 Widgets program that
// shows a window.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt"));
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
