/*
 * Checks which release archive is chosen for a system and processor name, and the error raised
 * when there is none. A refusal arrives as an InstallError, so the loop handles the rows with a
 * suffix and those without in two separate ways.
 */
#include "speech/whisper_install.h"

#include <gtest/gtest.h>

namespace velno {
namespace {

TEST(WhisperAssets, EachSystemAndProcessorGetsItsArchiveOrAClearRefusal) {
    // Letter case does not matter: "windows" and "AARCH64" are recognised. On Windows and Linux a
    // processor without an entry of its own gets the x64 archive, as ARM64 and armv7l show; on the
    // other systems listed even a common processor is refused.
    const struct {
        const char* system;
        const char* machine;
        const char* suffix;  // nullptr: no prebuilt archive
    } cases[] = {
        {"Windows", "AMD64", "-bin-x64.zip"},
        {"Windows", "x86_64", "-bin-x64.zip"},
        {"Windows", "x86", "-bin-Win32.zip"},
        {"Windows", "X86", "-bin-Win32.zip"},
        {"Windows", "i386", "-bin-Win32.zip"},
        {"Windows", "i686", "-bin-Win32.zip"},
        {"Windows", "ARM64", "-bin-x64.zip"},
        {"windows", "i686", "-bin-Win32.zip"},
        {"Linux", "x86_64", "-bin-ubuntu-x64.tar.gz"},
        {"Linux", "aarch64", "-bin-ubuntu-arm64.tar.gz"},
        {"Linux", "arm64", "-bin-ubuntu-arm64.tar.gz"},
        {"Linux", "AARCH64", "-bin-ubuntu-arm64.tar.gz"},
        {"Linux", "armv7l", "-bin-ubuntu-x64.tar.gz"},
        {"FreeBSD", "amd64", nullptr},
        {"Darwin", "arm64", nullptr},
        {"SunOS", "i86pc", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + "/" + c.machine);
        if (c.suffix) {
            EXPECT_EQ(cpu_asset_suffix(c.system, c.machine), c.suffix);
            continue;
        }
        try {
            cpu_asset_suffix(c.system, c.machine);
            // Reached only when the call returned instead of throwing. An exception of another
            // type passes the handler below and fails the test too.
            ADD_FAILURE() << "an archive was chosen";
        } catch (const InstallError& e) {
            // The message repeats both names with their letter case as given, for example
            // "SunOS/i86pc", although the lookup ignores case.
            EXPECT_EQ(std::string(e.what()),
                      std::string("No prebuilt whisper.cpp release asset for ") + c.system + "/" + c.machine);
        }
    }
}

}  // namespace
}  // namespace velno
