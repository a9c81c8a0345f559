#pragma once
// The system clipboard, text only. Every method may be called from any thread.

#include <string>

namespace velno {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, "" when it holds none; throws PlatformError when it cannot be read.
    virtual std::string text() = 0;
    // Puts `text` (UTF-8) on the clipboard; throws PlatformError when it cannot be written.
    virtual void set_text(const std::string& text) = 0;
};

}  // namespace velno
