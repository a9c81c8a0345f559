#include "platform/clipboard.h"

#include <algorithm>
#include <array>

#include "support/unicode_text.h"

namespace velno {
namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) { return ascii_lower(a) == ascii_lower(b); }

// The names of UTF-8 text, the preferred first.
constexpr std::array UTF8_TEXT_TARGETS{"UTF8_STRING", UTF8_TEXT_FORMAT};

// STRING and TEXT may hold Latin-1 or compound text, so only the UTF-8 names are read
// as the snapshot's text; they still count as text when deciding what a snapshot holds.
constexpr std::array OTHER_TEXT_TARGETS{"STRING", "TEXT", "text/plain", "COMPOUND_TEXT"};

}  // namespace

bool is_text_format(const std::string& target) {
    const auto matches = [&](const char* name) { return same_ignoring_case(target, name); };
    return std::any_of(UTF8_TEXT_TARGETS.begin(), UTF8_TEXT_TARGETS.end(), matches) ||
           std::any_of(OTHER_TEXT_TARGETS.begin(), OTHER_TEXT_TARGETS.end(), matches);
}

std::optional<std::string> ClipboardSnapshot::text() const {
    for (const char* name : UTF8_TEXT_TARGETS)
        for (const auto& format : formats)
            if (same_ignoring_case(format.target, name)) return format.data;
    return std::nullopt;
}

bool ClipboardSnapshot::has_non_text() const {
    return std::any_of(formats.begin(), formats.end(), [](const auto& f) { return !is_text_format(f.target); });
}

ClipboardSnapshot Clipboard::snapshot() {
    std::string current = text();
    if (current.empty()) return {};
    return {{{UTF8_TEXT_FORMAT, std::move(current)}}};
}

void Clipboard::restore(const ClipboardSnapshot& snapshot) {
    if (snapshot.empty()) {
        set_text("");
        return;
    }
    if (const auto text = snapshot.text()) set_text(*text);
}

bool Clipboard::holds_last_written() {
    std::optional<std::string> written;
    {
        std::lock_guard lock(written_mutex_);
        written = last_written_;
    }
    if (!written) return false;
    try {
        return text() == *written;
    } catch (...) {
        return false;
    }
}

void Clipboard::note_written(const std::string& text) {
    std::lock_guard lock(written_mutex_);
    last_written_ = text;
}

}  // namespace velno
