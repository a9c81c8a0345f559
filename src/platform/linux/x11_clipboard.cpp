#include "platform/linux/x11_clipboard.h"

#include <algorithm>
#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "platform/linux/x11_selection_thread.h"
#include "platform/platform_error.h"
#include "platform/posix/command_clipboard.h"
#include "support/logger.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using x11::PropertyValue;
using x11::SelectionThread;

const Logger logger("velno.clipboard");

// The thread itself gives an owner up after one second without progress, which is
// what bounds a read from a silent owner; a large answer that keeps coming may take
// longer. This only guards against the thread itself being stuck.
constexpr auto READ_WAIT = 30000ms;
// Taking the selection and answering from memory never wait on another client.
constexpr auto LOCAL_WAIT = 1000ms;
constexpr auto HAND_OVER_LIMIT = 2000ms;

// Runs `task` on the clipboard's thread and waits for the answer it hands to its
// `reply` argument (at once or later, when a read ends).
template <class T>
T ask(SelectionThread& thread, std::chrono::milliseconds limit,
      std::function<void(SelectionThread&, std::function<void(T)>)> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answered = std::make_shared<std::once_flag>();
    std::future<T> future = promise->get_future();
    thread.post([&thread, task = std::move(task), promise, answered] {
        task(thread, [promise, answered](T value) {
            std::call_once(*answered, [&] { promise->set_value(std::move(value)); });
        });
    });
    if (future.wait_for(limit) != std::future_status::ready)
        throw PlatformError(fmt::format("the clipboard did not answer within {} ms", limit.count()));
    return future.get();
}

// Reads one target, from memory while we own the selection; absent when refused or
// there is no owner. Throws PlatformError when the owner does not answer.
std::optional<PropertyValue> read_target(SelectionThread& thread, const std::string& target) {
    using Outcome = x11::SelectionReader::Outcome;
    Outcome outcome = ask<Outcome>(thread, READ_WAIT, [target](SelectionThread& t, auto reply) {
        const Atom atom = XInternAtom(t.display(), target.c_str(), False);
        if (t.owner().owns_now()) {
            reply(Outcome{t.owner().value_of(atom)});
            return;
        }
        t.reader().read(atom, reply);
    });
    if (outcome.stalled) throw PlatformError("the clipboard's owner did not answer");
    return std::move(outcome.value);
}

// Targets that describe the selection rather than hold its content.
bool is_meta_target(const std::string& target) {
    static const std::set<std::string> meta{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                            "INSERT_SELECTION", "INSERT_PROPERTY"};
    return meta.count(target) > 0;
}

// Latin-1 (STRING) to UTF-8.
std::string utf8_of_latin1(const std::string& latin1) {
    std::string out;
    for (char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

}  // namespace

X11Clipboard::X11Clipboard(Selection selection)
    : selection_(selection),
      thread_(std::make_unique<SelectionThread>(selection == Selection::Primary ? "PRIMARY" : "CLIPBOARD")) {}

X11Clipboard::~X11Clipboard() = default;

std::string X11Clipboard::text() {
    // While we own it, the text of what we offer, under whichever UTF-8 name it is.
    auto own = ask<std::optional<std::string>>(*thread_, LOCAL_WAIT, [](SelectionThread& t, auto reply) {
        reply(t.owner().owns_now() ? std::optional(t.owner().offered().text().value_or("")) : std::nullopt);
    });
    if (own) return std::move(*own);
    if (auto utf8 = read_target(*thread_, "UTF8_STRING"); utf8 && utf8->format == 8) return utf8->bytes;
    // An owner from before UTF-8 may still offer Latin-1.
    if (auto latin1 = read_target(*thread_, "STRING"); latin1 && latin1->format == 8)
        return utf8_of_latin1(latin1->bytes);
    return "";
}

void X11Clipboard::set_text(const std::string& text) {
    const bool owned = ask<bool>(*thread_, LOCAL_WAIT, [text](SelectionThread& t, auto reply) {
        reply(t.owner().own_text(text));
    });
    if (!owned) throw PlatformError("the X server did not give us the clipboard");
    note_written(text);
}

ClipboardSnapshot X11Clipboard::snapshot() {
    auto own = ask<std::optional<ClipboardSnapshot>>(*thread_, LOCAL_WAIT, [](SelectionThread& t, auto reply) {
        reply(t.owner().owns_now() ? std::optional(t.owner().offered()) : std::nullopt);
    });
    if (own) return std::move(*own);

    const auto targets = read_target(*thread_, "TARGETS");
    if (!targets || targets->format != 32) {
        // An owner that cannot list its targets: keep its text at least.
        std::string current = text();
        if (current.empty()) return {};
        return {{{"UTF8_STRING", std::move(current)}}};
    }
    const auto names = ask<std::vector<std::string>>(
        *thread_, LOCAL_WAIT, [atoms = std::vector<Atom>(targets->items.begin(), targets->items.end())](
                                  SelectionThread& t, auto reply) { reply(x11::atom_names(t.display(), atoms)); });

    ClipboardSnapshot snapshot;
    std::set<std::string> seen;
    for (const auto& name : names) {
        if (name.empty() || is_meta_target(name) || !seen.insert(name).second) continue;
        std::optional<PropertyValue> value;
        try {
            value = read_target(*thread_, name);
        } catch (const PlatformError& e) {
            // An owner that answered its targets and then hangs on one: keep what came.
            logger.warning("Clipboard format {} could not be read: {}", name, e.what());
            break;
        }
        // Refused targets are left out; only byte data can be offered again as it was.
        if (!value || value->format != 8) continue;
        ClipboardFormat format{name, value->bytes};
        const std::string type = ask<std::string>(*thread_, LOCAL_WAIT, [type = value->type](SelectionThread& t,
                                                                                            auto reply) {
            reply(x11::atom_name(t.display(), type));
        });
        if (type != name) format.type = type;
        snapshot.formats.push_back(std::move(format));
    }
    return snapshot;
}

void X11Clipboard::restore(const ClipboardSnapshot& snapshot) {
    if (snapshot.empty()) {
        set_text("");
        return;
    }
    const bool owned = ask<bool>(*thread_, LOCAL_WAIT, [snapshot](SelectionThread& t, auto reply) {
        reply(t.owner().own_snapshot(snapshot));
    });
    if (!owned) throw PlatformError("the X server did not give us the clipboard");
    note_written(snapshot.text().value_or(""));
}

bool X11Clipboard::holds_last_written() {
    try {
        if (ask<bool>(*thread_, LOCAL_WAIT, [](SelectionThread& t, auto reply) { reply(t.owner().owns_now()); }))
            return true;
    } catch (const PlatformError&) {
        return false;
    }
    // A terminal that asks before it pastes (xfce4-terminal) takes the clipboard over
    // with the very text it was given when the user agrees: nobody copied anything.
    return Clipboard::holds_last_written();
}

std::uint64_t X11Clipboard::taken_mark() { return thread_->owner().hand_overs().count(); }

bool X11Clipboard::wait_until_taken(std::uint64_t mark, std::chrono::milliseconds limit) {
    return thread_->owner().hand_overs().wait_past(mark, limit);
}

void X11Clipboard::hand_over_to_manager() {
    if (selection_ != Selection::Clipboard) return;
    try {
        const bool saved = ask<bool>(*thread_, HAND_OVER_LIMIT + 500ms, [](SelectionThread& t, auto reply) {
            t.hand_over(HAND_OVER_LIMIT, reply);
        });
        if (saved) {
            logger.info("Handed the clipboard over to the clipboard manager");
            return;
        }
        // No manager took it: a clipboard tool keeps at least the text alive after
        // us, as it did when the tool served the clipboard all along.
        const auto text = ask<std::optional<std::string>>(*thread_, LOCAL_WAIT, [](SelectionThread& t, auto reply) {
            reply(t.owner().owns_now() ? t.owner().offered().text() : std::nullopt);
        });
        if (!text || text->empty()) return;
        if (const auto tool = find_x11_clipboard_tool()) {
            CommandClipboard(*tool).set_text(*text);
            logger.info("No clipboard manager runs; {} keeps the clipboard's text", tool->write_program);
        }
    } catch (const PlatformError& e) {
        logger.warning("Could not hand the clipboard over: {}", e.what());
    }
}

}  // namespace velno
