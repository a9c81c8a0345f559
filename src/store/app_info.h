#pragma once
// Facts about the program shown in several places, from the start-up code down to
// the tray menu.

namespace velno {

// Shown by the About box, the Settings page and the permissions window.
inline constexpr const char* APP_VERSION = "1.0.0";
// The reverse-DNS name of the installed desktop entry, icon and AppStream file.
inline constexpr const char* APP_ID = "app.velno.Velno";
// The donation page opened from the tray menu, the sidebar and the onboarding.
inline constexpr const char* DONATE_URL = "https://velno.app/donate";

}  // namespace velno
