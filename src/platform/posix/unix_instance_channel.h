#pragma once
// The single-instance channel of Linux and macOS: a Unix domain socket that only its
// user can reach, in the user's runtime folder (XDG_RUNTIME_DIR when it is the user's
// own, else a folder of the user's own under the temporary folder). Holding an
// advisory lock on a file beside it is what makes a copy the running one, so a
// socket file a killed copy left behind is told from a live one without guessing.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/instance_channel.h"

namespace velno {

class UnixInstanceChannel final : public InstanceChannel {
public:
    static constexpr const char* SOCKET_NAME = "velno.sock";
    static constexpr const char* LOCK_NAME = "velno.lock";

    Listening listen() override;
    std::unique_ptr<InstanceConnection> connect(std::chrono::milliseconds limit) override;
};

// The folder that holds the channel: XDG_RUNTIME_DIR when it is a folder of this
// user's that no one else may enter, else "velno-<uid>" in TMPDIR (or /tmp), made
// with mode 0700 when missing. Absent, with `why` filled, when neither is safe.
std::optional<std::filesystem::path> instance_channel_folder(std::string& why);

}  // namespace velno
