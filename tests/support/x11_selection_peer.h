#pragma once
// Another X client on the test display, for the clipboard tests: on a connection and
// thread of its own it owns CLIPBOARD with any formats (image/png, text/html, ...),
// can be an owner that never answers, reads the clipboard with plain ConvertSelection
// (MULTIPLE included), and can stand in for a clipboard manager (CLIPBOARD_MANAGER,
// SAVE_TARGETS). Small data only: it neither sends nor reads INCR.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velno::testing {

class SelectionPeer {
public:
    struct Reply {
        std::string type;
        int format = 0;
        std::string bytes;                // 8-bit data
        std::vector<unsigned long> items; // 32-bit data
        std::vector<std::string> names;   // the atoms' names when the data are atoms
    };

    SelectionPeer();
    ~SelectionPeer();
    SelectionPeer(const SelectionPeer&) = delete;
    SelectionPeer& operator=(const SelectionPeer&) = delete;

    // Takes CLIPBOARD to offer `formats` (target -> bytes). A silent owner never
    // answers a request.
    void own(std::map<std::string, std::string> formats, bool silent = false);
    // True until another client takes CLIPBOARD from it.
    bool owns() const { return owns_; }

    // Converts CLIPBOARD to `target`; absent when the owner refused or did not answer
    // within 3 s.
    std::optional<Reply> read(const std::string& target);
    // One MULTIPLE conversion of `targets`; each absent when the owner refused it.
    std::vector<std::optional<std::string>> read_multiple(const std::vector<std::string>& targets);

    // Owns CLIPBOARD_MANAGER; on SAVE_TARGETS copies every format of CLIPBOARD, takes
    // CLIPBOARD over itself and then confirms.
    void act_as_clipboard_manager();
    int saves() const { return saves_; }

private:
    struct Impl;
    template <class T>
    T on_thread(std::function<T()> task);
    void run();

    std::unique_ptr<Impl> impl_;
    std::atomic<bool> owns_{false};
    std::atomic<int> saves_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velno::testing
