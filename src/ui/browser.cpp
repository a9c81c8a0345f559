#include "ui/browser.h"

#include <mutex>

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.ui.browser");

std::mutex g_opener_mutex;
BrowserOpener g_opener;

}  // namespace

bool open_in_browser(const std::string& url) {
    BrowserOpener opener;
    {
        std::lock_guard lock(g_opener_mutex);
        opener = g_opener;
    }
    if (opener) return opener(url);
    const QUrl address(QString::fromStdString(url));
    if (QDesktopServices::openUrl(address)) return true;
    // Only the host is logged: a search address carries the user's own text.
    logger.warning("Could not open an address on {} in the browser", address.host().toStdString());
    return false;
}

void set_browser_opener(BrowserOpener opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}

}  // namespace velno
