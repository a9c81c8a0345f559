#include "ui/browser.h"

#include <mutex>

#include <QString>
#include <QUrl>

#include "platform/services.h"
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
    // Not QDesktopServices: on X11 it starts xdg-open with our whole environment, and
    // the browser that starts then holds the API keys. Where the seam's opener cannot
    // start, the address stays unopened rather than taking that way.
    try {
        platform_services()->launcher->open_address(url);
        return true;
    } catch (...) {
        // Only the host is logged: a search address carries the user's own text.
        logger.warning("Could not open an address on {} in the browser",
                       QUrl(QString::fromStdString(url)).host().toStdString());
        logger.debug("The address opener failed: {}", describe_exception(std::current_exception()));
        return false;
    }
}

void set_browser_opener(BrowserOpener opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}

}  // namespace velno
