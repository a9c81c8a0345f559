#pragma once
// Key injection on X11 through the XTest extension, on a Display connection of its own.

#include <mutex>

#include "platform/key_injector.h"
#include "platform/linux/x11_connection.h"

namespace velno {

class XTestKeyInjector final : public KeyInjector {
public:
    XTestKeyInjector();
    void press(Key key) override;
    void release(Key key) override;

private:
    void send(Key key, bool down);

    std::mutex mutex_;
    X11Connection connection_;
    bool has_xtest_ = false;
};

}  // namespace velno
