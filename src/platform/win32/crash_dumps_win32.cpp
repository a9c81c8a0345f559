// Crash dumps on Windows: a crash goes to Windows Error Reporting, which keeps a dump
// of the process (and may send it away). With SEM_NOGPFAULTERRORBOX the system does
// not invoke it for this process; a crash then just ends the process.

#include "platform/win32/win32_services.h"

#include <windows.h>

namespace velno {
namespace {

class ErrorReportingOff final : public CrashDumps {
public:
    // Adds to the mode rather than replacing it, so a choice made before (the
    // critical-error boxes) stays.
    void disable() override { SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX); }
};

}  // namespace

std::shared_ptr<CrashDumps> make_win32_crash_dumps() { return std::make_shared<ErrorReportingOff>(); }

}  // namespace velno
