#pragma once
// Whether the desktop is a Wayland session. Velno works through X11 there too (by
// XWayland), but its hotkeys and typed keys reach only the X11 windows, so the user
// is told once what works and how to get a whole X11 session.

namespace velno {

// WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says "wayland".
bool in_wayland_session();

// The start-up warning line in a Wayland session.
inline constexpr const char* WAYLAND_WARNING =
    "Wayland session: Velno runs through XWayland, so its hotkeys and text insertion reach only X11 "
    "applications, not native Wayland windows. For Velno in every application, log in to an X11 session "
    "(for example \"GNOME on Xorg\" or \"Plasma (X11)\" on the login screen).";

}  // namespace velno
