#pragma once
// Libraries that only some features need (HTTP, archives, audio), opened when a
// feature first needs them instead of at start-up. Linking them would make the
// program load and relocate their whole dependency chains (TLS, Kerberos, LDAP,
// XML, ALSA, JACK...) before its first window, for features the user may not touch
// that session.
//
// A library once opened stays open for the life of the process: its functions may
// be in use on any thread, and some of them (TLS back ends) register exit handlers
// that must still find their code at exit.

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velno {

// The libraries opened on first use.
enum class OptionalLibrary { Curl, Archive, PortAudio };

// The file names `library` goes by on the system this program was built for, in the
// order they are tried.
std::vector<std::string> library_file_names(OptionalLibrary library);

class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
public:
    // Opens the first of `file_names` that loads. A bare name ("libcurl.so.4") is
    // looked for where the system looks for libraries; a path is used as given.
    // `label` names the library in messages. Throws LibraryError naming the
    // library with the reason each name failed.
    static SharedLibrary open(const std::string& label, const std::vector<std::string>& file_names);

    // The function `name` as a `Function` pointer; throws LibraryError naming the
    // function and the library when it has none (an older version, another build).
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(lookup(name));
    }

    // Fills `slot` with the function `name`, as function() does.
    template <typename Function>
    void resolve(Function& slot, const char* name) const {
        slot = function<Function>(name);
    }

    const std::string& label() const { return label_; }
    const std::string& file_name() const { return file_name_; }  // the name that loaded

private:
    using Symbol = void (*)();

    SharedLibrary(void* handle, std::string label, std::string file_name)
        : handle_(handle), label_(std::move(label)), file_name_(std::move(file_name)) {}
    Symbol lookup(const char* name) const;

    void* handle_;
    std::string label_;
    std::string file_name_;
};

// The functions `Api` takes from one library, loaded on first use. get() may be
// called from any thread: the first caller loads while the others wait, and all
// of them get the same table, valid for the life of the process.
//
// `resolve` fills an Api from the opened library and may initialise it; whatever
// it throws reaches the caller of get(). A load that failed is tried again on the
// next get(), so a library installed while the program runs is found without a
// restart.
template <typename Api>
class LazyLibrary {
public:
    using Resolver = std::unique_ptr<Api> (*)(const SharedLibrary&);

    LazyLibrary(std::string label, std::vector<std::string> file_names, Resolver resolve)
        : label_(std::move(label)), defaults_(std::move(file_names)), names_(defaults_), resolve_(resolve) {}

    const Api& get() {
        std::lock_guard lock(mutex_);
        auto found = loaded_.find(names_);
        if (found != loaded_.end()) return *found->second;
        std::unique_ptr<Api> api = resolve_(SharedLibrary::open(label_, names_));
        return *loaded_.emplace(names_, std::move(api)).first->second;
    }

    // For tests: load from `file_names` from now on (an empty list restores the
    // usual names). Tables already handed out stay valid, and one loaded before
    // under the same names is reused rather than loaded and initialised again.
    void use_file_names(std::vector<std::string> file_names) {
        std::lock_guard lock(mutex_);
        names_ = file_names.empty() ? defaults_ : std::move(file_names);
    }

private:
    std::mutex mutex_;
    std::string label_;
    std::vector<std::string> defaults_;
    std::vector<std::string> names_;
    Resolver resolve_;
    std::map<std::vector<std::string>, std::unique_ptr<Api>> loaded_;
};

}  // namespace velno
