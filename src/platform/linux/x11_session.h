#pragma once
// The X11 desktop every Linux service of the program needs.

#include "platform/desktop_session.h"

namespace velno {

class X11DesktopSession final : public DesktopSession {
public:
    std::optional<std::string> open() override;
};

}  // namespace velno
