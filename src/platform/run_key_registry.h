#pragma once
// The current user's Run key in the Windows registry
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run), where programs
// that start at login are listed. Only Windows has one; elsewhere opening it fails.

#include <memory>
#include <string>

namespace velno {

// An open Run key. Names and data are UTF-8.
class RunKey {
public:
    virtual ~RunKey() = default;
    // Whether a value of that name exists. Throws on a system error.
    virtual bool has_value(const std::string& name) = 0;
    // Writes a string value (REG_SZ), replacing any value of that name. Throws on failure.
    virtual void set_string_value(const std::string& name, const std::string& data) = 0;
    // Deletes a value; false when there was none. Throws on other errors.
    virtual bool delete_value(const std::string& name) = 0;
};

class RunKeyRegistry {
public:
    enum class Access { Read, Full };
    virtual ~RunKeyRegistry() = default;
    // Opens the Run key. Throws when it cannot be opened.
    virtual std::unique_ptr<RunKey> open_run_key(Access access) = 0;
};

}  // namespace velno
