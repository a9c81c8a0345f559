#pragma once
// Whether a crash of this program may leave its memory on disk: the memory holds the
// user's API keys, which must never reach a plain file.

namespace velno {

class CrashDumps {
public:
    virtual ~CrashDumps() = default;
    // Keeps a crash of this process from writing its memory to disk (Linux, macOS: a
    // core size limit of 0; Windows: no error report, which would carry a dump).
    // Throws with the reason when the system refuses.
    virtual void disable() = 0;
};

}  // namespace velno
