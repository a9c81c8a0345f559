#pragma once
// The program's icon in the notification area (the menu bar on macOS) with its small
// menu: Show, History, Settings, Donate, Quit. Whether the icon exists decides how
// the rest of the program behaves: without one, closing the main window quits and
// --minimized is ignored.
//
// Menu choices and the icon's own activation never run their action directly: they
// hand it to `dispatch`, as the controller passes the UI dispatch function, so the
// action runs on the UI thread even where the system delivers menu clicks on a
// thread of its own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velno {

class SystemTray {
public:
    using Callback = std::function<void()>;
    using Dispatch = std::function<void(std::function<void()>)>;

    // Builds the menu (labels translated now, once), loads the image and shows the
    // icon. Never fails: without a tray host the failure is logged at ERROR and the
    // tray has no icon. Absent callbacks do nothing; an absent `dispatch` runs its
    // argument at once. UI thread only.
    explicit SystemTray(std::string app_name = "Velno", Callback on_show = {}, Callback on_history = {},
                        Callback on_settings = {}, Callback on_quit = {}, Dispatch dispatch = {});
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    // Removes the icon. Does not call on_quit: the controller's stop calls this, and
    // is itself reached from the Quit item. A second call does nothing.
    void quit();
    // True while an icon exists: after a successful creation and before quit.
    bool is_visible() const;
    // A balloon message from the icon, titled with the application name; false
    // without an icon. UI thread only.
    bool show_message(const std::string& text);

    // The callbacks themselves, on the calling thread, without dispatch.
    void show_window();
    void show_history();
    void show_settings();

    const std::string& app_name() const { return app_name_; }
    // The menu in order (also without an icon) and the image the icon shows.
    QMenu* menu() const { return menu_.get(); }
    const QImage& image() const { return image_; }
    QSystemTrayIcon* icon() const { return icon_; }

private:
    void build_menu();
    void create_icon();
    QAction* add_item(const char* label, Callback action);

    std::string app_name_;
    Callback on_show_, on_history_, on_settings_, on_quit_;
    Dispatch dispatch_;
    std::unique_ptr<QMenu> menu_;
    QImage image_;
    QSystemTrayIcon* icon_ = nullptr;
};

// `tray_icon.png` in the assets folder.
std::filesystem::path tray_icon_file();
// The image in `file` as 8-bit RGBA, or the drawn fall-back image when the file is
// missing or unreadable (logged at ERROR with the path).
QImage load_tray_image(const std::filesystem::path& file);
// 64 x 64, transparent, a blue (#2563EB) circle inscribed in (4, 4)-(60, 60) and a
// white "S" whose top-left corner is at (22, 16).
QImage draw_fallback_tray_image();

}  // namespace velno
