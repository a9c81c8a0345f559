#pragma once
// The system clipboard. Every method may be called from any thread.
//
// Besides text, a clipboard may offer its content in several formats at once (an
// image as image/png, rich text as text/html next to plain text). A snapshot keeps
// each of them with its bytes so that they can all be offered again later. A
// clipboard that only knows text (a command-line tool) snapshots and restores just
// its text.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velno {

// One format of the clipboard's content: its name (an X11 target or a MIME type)
// and its bytes as the owner sent them.
struct ClipboardFormat {
    std::string target;
    std::string data;
    // The X11 type the owner labelled the bytes with, "" when it is the target itself.
    std::string type{};

    bool operator==(const ClipboardFormat&) const = default;
};

// Everything the clipboard offered at one moment; no formats when it was empty.
struct ClipboardSnapshot {
    std::vector<ClipboardFormat> formats;

    bool empty() const { return formats.empty(); }
    // The UTF-8 text it holds, absent when it has none.
    std::optional<std::string> text() const;
    // True when it holds something other than text (an image, rich text, files).
    bool has_non_text() const;
};

// The name a text-only clipboard files its text under in a snapshot.
inline constexpr const char* UTF8_TEXT_FORMAT = "text/plain;charset=utf-8";
// True for the names under which clipboards offer plain text.
bool is_text_format(const std::string& target);

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, "" when it holds none; throws PlatformError when it cannot be read.
    virtual std::string text() = 0;
    // Puts `text` (UTF-8) on the clipboard; throws PlatformError when it cannot be written.
    virtual void set_text(const std::string& text) = 0;

    // Every format the clipboard offers, with its bytes; throws PlatformError when it
    // cannot be read. This default keeps only the text.
    virtual ClipboardSnapshot snapshot();
    // Offers exactly what `snapshot` holds; an empty snapshot leaves an empty text.
    // Throws PlatformError when it cannot be written. This default writes only the
    // snapshot's text, and nothing when it has none.
    virtual void restore(const ClipboardSnapshot& snapshot);
    // True while the clipboard still holds what this program last put there: nobody
    // has copied anything since. This default compares the text with the last text
    // written; false before the first write or when the clipboard cannot be read.
    virtual bool holds_last_written();
    // A mark to pass to wait_until_taken: how often another program has been handed
    // what this program put on the clipboard so far. Take it after writing, before
    // the key that makes the target read. 0 where the clipboard cannot tell.
    virtual std::uint64_t taken_mark() { return 0; }
    // Waits until another program has been handed the content this program last
    // wrote (the text or another format, not just the list of formats), by a request
    // answered after `mark` was taken; false when none came within `limit`. A
    // clipboard that cannot see who reads it (a clipboard tool, the system's own
    // clipboard API) waits for nothing and says true, so a paste there counts as
    // taken as it always did.
    virtual bool wait_until_taken(std::uint64_t /*mark*/, std::chrono::milliseconds /*limit*/) { return true; }
    // Called once when the program quits: hands what this program put on the
    // clipboard to a clipboard manager, so it outlives the program. Nothing by default.
    virtual void hand_over_to_manager() {}

protected:
    // Implementations that rely on the default holds_last_written report each text
    // they wrote successfully.
    void note_written(const std::string& text);

private:
    std::mutex written_mutex_;
    std::optional<std::string> last_written_;
};

}  // namespace velno
