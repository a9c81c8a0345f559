#include "support/x11_selection_peer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <deque>
#include <future>
#include <stdexcept>

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

Atom atom(Display* d, const std::string& name) { return XInternAtom(d, name.c_str(), False); }

std::string name_of(Display* d, Atom a) {
    if (a == None) return "";
    char* n = XGetAtomName(d, a);
    std::string result = n ? n : "";
    if (n) XFree(n);
    return result;
}

}  // namespace

struct SelectionPeer::Impl {
    Display* display = nullptr;
    Window window = 0;
    std::map<std::string, std::string> formats;
    bool silent = false;
    bool manager = false;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;

    Atom clipboard() const { return atom(display, "CLIPBOARD"); }

    Time now() {
        // A zero-length change tells the server's time.
        unsigned char nothing = 0;
        XChangeProperty(display, window, atom(display, "_PEER_TIME"), XA_STRING, 8, PropModeAppend, &nothing, 0);
        XEvent e;
        for (;;) {
            XWindowEvent(display, window, PropertyChangeMask, &e);
            if (e.xproperty.atom == atom(display, "_PEER_TIME")) return e.xproperty.time;
        }
    }

    std::optional<Reply> get(Window w, Atom property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success ||
            type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        Reply r{name_of(display, type), format, {}, {}, {}};
        if (format == 8) r.bytes.assign(reinterpret_cast<char*>(data), count);
        if (format == 32) {
            const auto* items = reinterpret_cast<unsigned long*>(data);
            r.items.assign(items, items + count);
            if (type == XA_ATOM)
                for (unsigned long each : r.items) r.names.push_back(name_of(display, each));
        }
        XFree(data);
        return r;
    }

    // Waits (on this thread, leaving other events queued) for the answer to a conversion.
    std::optional<XSelectionEvent> await_notify() {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        XEvent e;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &e)) return e.xselection;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return std::nullopt;
    }

    std::optional<Reply> convert(Atom selection, Atom target) {
        const Atom into = atom(display, "_PEER_READ");
        XConvertSelection(display, selection, target, into, window, CurrentTime);
        const auto notify = await_notify();
        if (!notify || notify->property == None) return std::nullopt;
        return get(window, notify->property);
    }

    void take(Atom selection) {
        XSetSelectionOwner(display, selection, window, now());
        XFlush(display);
    }

    void answer(const XSelectionRequestEvent& request, SelectionPeer& peer) {
        if (silent) return;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const std::string target = name_of(display, request.target);
        if (request.selection == atom(display, "CLIPBOARD_MANAGER") && target == "SAVE_TARGETS" && manager) {
            save_clipboard(peer);
            reply.property = request.property;
        } else if (request.selection == clipboard() && target == "TARGETS") {
            std::vector<long> atoms{static_cast<long>(request.target)};
            for (const auto& [name, data] : formats) atoms.push_back(static_cast<long>(atom(display, name)));
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            reply.property = request.property;
        } else if (request.selection == clipboard() && formats.count(target)) {
            const std::string& data = formats[target];
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
            reply.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    // The manager's part: copy every format of the clipboard, then own it.
    void save_clipboard(SelectionPeer& peer) {
        const auto targets = convert(clipboard(), atom(display, "TARGETS"));
        std::map<std::string, std::string> copied;
        if (targets)
            for (unsigned long each : targets->items) {
                const std::string name = name_of(display, each);
                if (name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP") continue;
                const auto value = convert(clipboard(), each);
                if (value && value->format == 8) copied[name] = value->bytes;
            }
        formats = std::move(copied);
        take(clipboard());
        peer.owns_ = XGetSelectionOwner(display, clipboard()) == window;
        ++peer.saves_;
    }
};

SelectionPeer::SelectionPeer() : impl_(std::make_unique<Impl>()) {
    XInitThreads();
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) throw std::runtime_error("no X display for the selection peer");
    impl_->window = XCreateSimpleWindow(impl_->display, DefaultRootWindow(impl_->display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(impl_->display, impl_->window, PropertyChangeMask);
    XFlush(impl_->display);
    thread_ = std::thread([this] { run(); });
}

SelectionPeer::~SelectionPeer() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(impl_->display);
}

template <class T>
T SelectionPeer::on_thread(std::function<T()> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back([task = std::move(task), promise] { promise->set_value(task()); });
    }
    return future.get();
}

void SelectionPeer::run() {
    Display* d = impl_->display;
    while (!stop_) {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(impl_->mutex);
                if (impl_->tasks.empty()) break;
                task = std::move(impl_->tasks.front());
                impl_->tasks.pop_front();
            }
            task();
        }
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) impl_->answer(e.xselectionrequest, *this);
            if (e.type == SelectionClear && e.xselectionclear.selection == impl_->clipboard()) owns_ = false;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, 10);
    }
}

void SelectionPeer::own(std::map<std::string, std::string> formats, bool silent) {
    on_thread<bool>([&] {
        impl_->formats = std::move(formats);
        impl_->silent = silent;
        impl_->take(impl_->clipboard());
        owns_ = XGetSelectionOwner(impl_->display, impl_->clipboard()) == impl_->window;
        return true;
    });
}

std::optional<SelectionPeer::Reply> SelectionPeer::read(const std::string& target) {
    return on_thread<std::optional<Reply>>(
        [&] { return impl_->convert(impl_->clipboard(), atom(impl_->display, target)); });
}

std::vector<std::optional<std::string>> SelectionPeer::read_multiple(const std::vector<std::string>& targets) {
    return on_thread<std::vector<std::optional<std::string>>>([&] {
        Display* d = impl_->display;
        std::vector<long> pairs;
        for (size_t i = 0; i < targets.size(); ++i) {
            pairs.push_back(static_cast<long>(atom(d, targets[i])));
            pairs.push_back(static_cast<long>(atom(d, "_PEER_PART_" + std::to_string(i))));
        }
        const Atom list = atom(d, "_PEER_MULTIPLE");
        XChangeProperty(d, impl_->window, list, atom(d, "ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        XConvertSelection(d, impl_->clipboard(), atom(d, "MULTIPLE"), list, impl_->window, CurrentTime);
        std::vector<std::optional<std::string>> results(targets.size());
        const auto notify = impl_->await_notify();
        if (!notify || notify->property == None) return results;
        const auto answered = impl_->get(impl_->window, list);
        for (size_t i = 0; i < targets.size(); ++i) {
            const bool refused = !answered || answered->items.size() <= 2 * i || answered->items[2 * i] == None;
            if (refused) continue;
            if (auto part = impl_->get(impl_->window, static_cast<Atom>(pairs[2 * i + 1]))) results[i] = part->bytes;
        }
        return results;
    });
}

void SelectionPeer::act_as_clipboard_manager() {
    on_thread<bool>([&] {
        impl_->manager = true;
        impl_->take(atom(impl_->display, "CLIPBOARD_MANAGER"));
        return true;
    });
}

}  // namespace velno::testing
