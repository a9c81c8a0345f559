#pragma once
// Opening a web address in the user's default browser, behind a replaceable function
// so that tests record the address instead of starting a browser.

#include <functional>
#include <string>

namespace velno {

// Opens `url`; true when the browser was asked successfully.
using BrowserOpener = std::function<bool(const std::string& url)>;

// Opens `url` with the installed opener (unless a test replaced it, the system's
// opener of addresses through the platform seam, started without the API-key
// variables). A failure is logged and reported as false.
bool open_in_browser(const std::string& url);
// Empty: the desktop's default browser again.
void set_browser_opener(BrowserOpener opener);

}  // namespace velno
