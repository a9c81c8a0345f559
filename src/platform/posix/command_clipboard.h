#pragma once
// The clipboard through a command-line clipboard tool (xclip, xsel, pbcopy/pbpaste):
// one short program run per read or write, so any thread may use it and large texts
// travel through pipes.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace velno {

class CommandClipboard final : public Clipboard {
public:
    struct Tool {
        std::string read_program;
        std::vector<std::string> read_args;
        std::string write_program;
        std::vector<std::string> write_args;
        std::map<std::string, std::string> env;
        // The writing tool may end before its detached child owns the selection
        // (xsel and xclip do): read back until the text is there.
        bool confirm_writes = false;
        // The reading tool also answers "" (and success) when the owner failed to
        // send the text, as xsel does when asked again while still sending a large
        // text: an empty answer is asked again before it is believed.
        bool recheck_empty_reads = false;
    };
    // The X11 tools work on CLIPBOARD, or on PRIMARY (the highlighted text) when asked.
    enum class Selection { Clipboard, Primary };
    static Tool xclip(Selection selection = Selection::Clipboard);
    static Tool xsel(Selection selection = Selection::Clipboard);
    static Tool pbcopy();

    explicit CommandClipboard(Tool tool);
    std::string text() override;
    void set_text(const std::string& text) override;

private:
    std::string read_once();

    Tool tool_;
};

// The X11 clipboard tool installed on this machine: xclip, else xsel; absent when
// neither is found on PATH.
std::optional<CommandClipboard::Tool> find_x11_clipboard_tool(
    CommandClipboard::Selection selection = CommandClipboard::Selection::Clipboard);

}  // namespace velno
