#include "desktop/clipboard_manager.h"

#include <utility>

#include "support/unicode_text.h"
#include "platform/services.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.clipboard");

constexpr Seconds PASTE_POLL_INTERVAL{0.1};

}  // namespace

ClipboardManager::ClipboardManager() = default;

ClipboardManager::ClipboardManager(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<Clock> clock)
    : clipboard_(std::move(clipboard)), clock_(std::move(clock)) {}

std::shared_ptr<Clipboard> ClipboardManager::clipboard() const {
    return clipboard_ ? clipboard_ : platform_services()->clipboard;
}

std::shared_ptr<Clock> ClipboardManager::clock() const { return clock_ ? clock_ : platform_services()->clock; }

std::string ClipboardManager::get() {
    try {
        std::string text = clipboard()->text();
        return is_blank(text) ? "" : text;
    } catch (const std::exception& e) {
        logger.debug("Clipboard could not be read: {}", e.what());
        return "";
    }
}

bool ClipboardManager::set(const std::string& text) {
    if (is_blank(text) || code_point_count(text) > MAX_CLIPBOARD_SIZE) return false;
    try {
        clipboard()->set_text(text);
        return true;
    } catch (const std::exception& e) {
        logger.warning("Clipboard could not be written: {}", e.what());
        return false;
    }
}

void ClipboardManager::save_previous(std::string text) {
    std::lock_guard lock(mutex_);
    saved_ = std::move(text);
}

std::optional<std::string> ClipboardManager::restore_previous() {
    std::lock_guard lock(mutex_);
    return std::exchange(saved_, std::nullopt);
}

void ClipboardManager::put_back_previous() {
    if (const auto previous = restore_previous()) set(*previous);
}

std::unique_lock<std::mutex> hold_clipboard_sequence() {
    static std::mutex sequence;
    return std::unique_lock(sequence);
}

bool ClipboardManager::wait_for_paste(double timeout) {
    const auto time = clock();
    const std::string initial = get();
    const Seconds deadline = time->now() + Seconds(timeout);
    while (time->now() < deadline) {
        time->sleep(PASTE_POLL_INTERVAL);
        const std::string current = get();
        if (!current.empty() && current != initial) return true;
    }
    return false;
}

bool ClipboardManager::copy_to_clipboard(const std::string& text) {
    if (is_blank(text)) return false;
    save_previous(get());
    return set(text);
}

void ClipboardManager::save_snapshot() {
    std::optional<ClipboardSnapshot> snapshot;
    try {
        snapshot = clipboard()->snapshot();
    } catch (const std::exception& e) {
        logger.debug("Clipboard could not be read: {}", e.what());
    }
    std::lock_guard lock(mutex_);
    saved_snapshot_ = std::move(snapshot);
}

bool ClipboardManager::put_back_snapshot() {
    std::optional<ClipboardSnapshot> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = std::exchange(saved_snapshot_, std::nullopt);
    }
    if (!snapshot) return false;
    if (!snapshot->has_non_text()) {
        // Only text: the same rules as `set`, so an empty clipboard keeps the result.
        const std::string text = snapshot->text().value_or("");
        if (is_blank(text) || code_point_count(text) > MAX_CLIPBOARD_SIZE) return false;
    }
    const auto board = clipboard();
    if (!board->holds_last_written()) {
        logger.info("The clipboard changed while Velno worked; leaving the new content on it");
        return false;
    }
    try {
        board->restore(*snapshot);
        return true;
    } catch (const std::exception& e) {
        logger.warning("Clipboard could not be written: {}", e.what());
        return false;
    }
}

}  // namespace velno
