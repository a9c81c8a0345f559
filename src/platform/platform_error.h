#pragma once
// The one failure the OS seam reports: the system refused or could not do what it
// was asked (no key for a key name, a clipboard tool that failed, an X error).

#include <stdexcept>

namespace velno {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velno
