#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <stdexcept>

#include <fmt/format.h>

#include "store/app_info.h"
#include "store/i18n.h"
#include "store/paths.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"
#include "ui/browser.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.tray");

constexpr int FALLBACK_SIZE = 64;
const QColor FALLBACK_CIRCLE(37, 99, 235, 255);  // #2563EB
const QColor FALLBACK_LETTER(255, 255, 255, 255);
constexpr int FALLBACK_LETTER_PIXELS = 32;

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// The text of the failure being handled, for the one-line creation error.
std::string failure_reason() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

fs::path tray_icon_file() { return get_assets_dir() / "tray_icon.png"; }

QImage draw_fallback_tray_image() {
    QImage image(FALLBACK_SIZE, FALLBACK_SIZE, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(FALLBACK_CIRCLE);
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    // The initial of the name the product was first published under.
    QFont font = QGuiApplication::font();
    font.setPixelSize(FALLBACK_LETTER_PIXELS);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(FALLBACK_LETTER);
    painter.drawText(QRect(22, 16, FALLBACK_SIZE - 22, FALLBACK_SIZE - 16), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("S"));
    painter.end();
    return image;
}

QImage load_tray_image(const fs::path& file) {
    try {
        QImage image;
        if (!image.load(qt_text(utf8_path(file))))
            throw std::runtime_error(fs::exists(file) ? "not a readable image" : "no such file");
        return image.convertToFormat(QImage::Format_RGBA8888);
    } catch (...) {
        logger.exception(fmt::format("Failed to load tray icon from {}, using fallback", utf8_path(file)));
        return draw_fallback_tray_image();
    }
}

SystemTray::SystemTray(std::string app_name, Callback on_show, Callback on_history, Callback on_settings,
                       Callback on_quit, Dispatch dispatch)
    : app_name_(std::move(app_name)),
      on_show_(std::move(on_show)),
      on_history_(std::move(on_history)),
      on_settings_(std::move(on_settings)),
      on_quit_(std::move(on_quit)),
      dispatch_(std::move(dispatch)) {
    if (!dispatch_) dispatch_ = [](std::function<void()> fn) { fn(); };
    // Menus and icons need a widget application; a windowless run has no tray.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        logger.error("Failed to create system tray: {}", "no graphical application");
        return;
    }
    try {
        build_menu();
    } catch (...) {
        logger.error("Failed to create system tray: {}", failure_reason());
        return;
    }
    image_ = load_tray_image(tray_icon_file());
    try {
        create_icon();
        logger.info("System tray icon created: {}", app_name_);
    } catch (...) {
        logger.error("Failed to create system tray: {}", failure_reason());
        if (icon_) {
            icon_->setContextMenu(nullptr);
            delete icon_;
            icon_ = nullptr;
        }
    }
}

SystemTray::~SystemTray() {
    quit();
    // The menu may still be open, emitting; let the event loop finish with it.
    if (menu_) menu_.release()->deleteLater();
}

QAction* SystemTray::add_item(const char* label, Callback action) {
    QAction* item = menu_->addAction(qt_text(t(label)));
    // Copies only: the menu may outlive this object by one turn of the event loop.
    QObject::connect(item, &QAction::triggered, item, [dispatch = dispatch_, action = std::move(action)] {
        dispatch([action] {
            if (action) action();
        });
    });
    return item;
}

void SystemTray::build_menu() {
    menu_ = std::make_unique<QMenu>();
    QAction* show = add_item(translatable("Show"), on_show_);
    menu_->setDefaultAction(show);
    menu_->addSeparator();
    add_item(translatable("History"), on_history_);
    add_item(translatable("Settings"), on_settings_);
    add_item(translatable("Donate"), [] { open_in_browser(DONATE_URL); });
    menu_->addSeparator();
    add_item(translatable("Quit"), on_quit_);
}

void SystemTray::create_icon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw std::runtime_error("no system tray host is running");
    QIcon picture(QPixmap::fromImage(image_));
    // A mask icon becomes a template image in the macOS menu bar, which colours it
    // for the current appearance and follows later switches by itself.
    if (current_os() == Os::MacOS) picture.setIsMask(true);
    icon_ = new QSystemTrayIcon(picture);
    icon_->setObjectName(QStringLiteral("velno"));
    icon_->setToolTip(qt_text(app_name_));
    icon_->setContextMenu(menu_.get());
    // Clicking the icon is Show, where the platform has such a default action; on
    // macOS a click opens the menu instead.
    if (current_os() != Os::MacOS) {
        QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                         [dispatch = dispatch_, show = on_show_](QSystemTrayIcon::ActivationReason reason) {
                             if (reason != QSystemTrayIcon::Trigger) return;
                             dispatch([show] {
                                 if (show) show();
                             });
                         });
    }
    icon_->show();
}

void SystemTray::quit() {
    if (!icon_) return;
    QSystemTrayIcon* icon = icon_;
    icon_ = nullptr;
    try {
        icon->hide();
        icon->setContextMenu(nullptr);
    } catch (...) {
        logger.exception("Error stopping tray icon");
    }
    icon->deleteLater();
}

bool SystemTray::is_visible() const { return icon_ != nullptr; }

bool SystemTray::show_message(const std::string& text) {
    if (!icon_) return false;
    icon_->showMessage(qt_text(app_name_), qt_text(text), QSystemTrayIcon::Information);
    return true;
}

void SystemTray::show_window() {
    if (on_show_) on_show_();
}
void SystemTray::show_history() {
    if (on_history_) on_history_();
}
void SystemTray::show_settings() {
    if (on_settings_) on_settings_();
}

}  // namespace velno
