#include "support/shared_library.h"

#include <filesystem>

#ifdef _WIN32
#include "support/win32/windows_text.h"
#else
#include <dlfcn.h>
#endif

namespace velno {
namespace {

// "name: reason", unless the reason already starts with the name (dlerror's do).
std::string reason_for(const std::string& name, const std::string& reason) {
    if (reason.rfind(name, 0) == 0) return reason;
    return name + ": " + reason;
}

#ifdef _WIN32

void* open_one(const std::string& name, std::string& reason) {
    const std::wstring wide = wide_from_utf8(name);
    // Only the program's own folder, the system folders and folders added with
    // AddDllDirectory are searched, never the working folder, so a file of the
    // same name dropped there is not loaded in its place. A library given by path
    // may bring the libraries it needs from its own folder.
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (std::filesystem::path(wide).is_absolute()) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    // A missing library is reported to the caller, never in a dialog box.
    DWORD previous_mode = 0;
    const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode) != 0;
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    const DWORD error = module ? 0 : GetLastError();
    if (mode_set) SetThreadErrorMode(previous_mode, nullptr);
    if (!module) reason = reason_for(name, windows_error_message(error));
    return reinterpret_cast<void*>(module);
}

#else

void* open_one(const std::string& name, std::string& reason) {
    // RTLD_NOW: a library that cannot resolve its own needs fails here, not in the
    // middle of a request. RTLD_LOCAL: its symbols stay out of the global scope.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        reason = reason_for(name, text ? text : "cannot be opened");
    }
    return handle;
}

#endif

}  // namespace

SharedLibrary SharedLibrary::open(const std::string& label, const std::vector<std::string>& file_names) {
    std::string reasons;
    for (const auto& name : file_names) {
        std::string reason;
        if (void* handle = open_one(name, reason)) return SharedLibrary(handle, label, name);
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (file_names.empty()) reasons = "no file name to load it from";
    throw LibraryError(label + " could not be loaded: " + reasons);
}

SharedLibrary::Symbol SharedLibrary::lookup(const char* name) const {
#ifdef _WIN32
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address) return reinterpret_cast<Symbol>(address);
    const std::string reason = windows_error_message(GetLastError());
#else
    ::dlerror();  // clear an earlier error, so the one read below is this lookup's
    void* address = ::dlsym(handle_, name);
    if (address) return reinterpret_cast<Symbol>(address);
    const char* text = ::dlerror();
    const std::string reason = text ? text : "not found";
#endif
    throw LibraryError(label_ + " (" + file_name_ + ") has no function " + name + ": " + reason);
}

std::vector<std::string> library_file_names(OptionalLibrary library) {
    switch (library) {
#if defined(_WIN32)
    // vcpkg's builds first, then the names other Windows builds use.
    case OptionalLibrary::Curl: return {"libcurl.dll", "libcurl-x64.dll"};
    case OptionalLibrary::Archive: return {"archive.dll", "libarchive.dll", "libarchive-13.dll"};
    // MSYS2 names it after its Unix build; PortAudio's own Visual Studio build
    // after the machine.
    case OptionalLibrary::PortAudio:
        return {"portaudio.dll", "libportaudio.dll", "libportaudio-2.dll", "portaudio_x64.dll"};
#elif defined(__APPLE__)
    case OptionalLibrary::Curl: return {"libcurl.4.dylib"};
    case OptionalLibrary::Archive:
#if defined(VELNO_LIBARCHIVE_DIR)
        // A package manager may keep libarchive off the library search path
        // (Homebrew's is keg-only), so the folder it was built against comes next.
        return {"libarchive.13.dylib", VELNO_LIBARCHIVE_DIR "/libarchive.13.dylib"};
#else
        return {"libarchive.13.dylib"};
#endif
    // The bare name is looked for in /usr/local/lib and /usr/lib only: Homebrew on
    // Apple silicon and MacPorts install elsewhere.
    case OptionalLibrary::PortAudio:
        return {"libportaudio.2.dylib", "/opt/homebrew/lib/libportaudio.2.dylib",
                "/opt/local/lib/libportaudio.2.dylib"};
#else
    case OptionalLibrary::Curl: return {"libcurl.so.4"};
    case OptionalLibrary::Archive: return {"libarchive.so.13"};
    case OptionalLibrary::PortAudio: return {"libportaudio.so.2"};
#endif
    }
    return {};
}

}  // namespace velno
