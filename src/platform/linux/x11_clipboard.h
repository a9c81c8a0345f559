#pragma once
// The X11 clipboard served and read inside the program: CLIPBOARD (or PRIMARY)
// owned by a window of our own on a connection and thread of its own, instead of a
// clipboard tool started for every read and write. Every method may be called from
// any thread except the clipboard's own; each waits for its thread with a time limit,
// so an owner that never answers holds the caller for about a second at most.

#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace velno {

namespace x11 {
class SelectionThread;
}

class X11Clipboard final : public Clipboard {
public:
    enum class Selection { Clipboard, Primary };

    // Connects to the display named by DISPLAY; throws PlatformError when it cannot.
    explicit X11Clipboard(Selection selection = Selection::Clipboard);
    ~X11Clipboard() override;

    std::string text() override;
    void set_text(const std::string& text) override;
    ClipboardSnapshot snapshot() override;
    void restore(const ClipboardSnapshot& snapshot) override;
    // True while we own the selection, or while its new owner offers the very text we
    // last wrote.
    bool holds_last_written() override;
    // Counts the requests of other clients that we answered with content while we
    // owned the selection.
    std::uint64_t taken_mark() override;
    bool wait_until_taken(std::uint64_t mark, std::chrono::milliseconds limit) override;
    // CLIPBOARD only: hands what we own to the clipboard manager (SAVE_TARGETS) and
    // waits up to about 2 s for it to confirm. Without a manager, the text (not the
    // other formats) goes to a clipboard tool, which keeps serving it after we quit.
    void hand_over_to_manager() override;

private:
    Selection selection_;
    std::unique_ptr<x11::SelectionThread> thread_;
};

}  // namespace velno
