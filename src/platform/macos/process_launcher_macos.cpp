// The running program's executable and arguments as macOS reports them, and
// detached starts through fork and exec, addresses through open.

#include "platform/macos/macos_services.h"

#include <crt_externs.h>
#include <mach-o/dyld.h>

#include <stdexcept>
#include <vector>

#include "platform/posix/detached_start.h"

namespace velno {
namespace {

class MacProcessLauncher : public ProcessLauncher {
public:
    std::filesystem::path executable_path() override {
        uint32_t size = 0;
        _NSGetExecutablePath(nullptr, &size);
        std::vector<char> buffer(size + 1);
        if (_NSGetExecutablePath(buffer.data(), &size) != 0)
            throw std::runtime_error("cannot tell the path of the running executable");
        return std::filesystem::canonical(buffer.data());
    }

    std::vector<std::string> arguments() override {
        const int argc = *_NSGetArgc();
        char** argv = *_NSGetArgv();
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        return args;
    }

    void start_detached(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) override {
        start_detached_posix(program, args, env);
    }

    void open_address(const std::string& url) override {
        check_openable_address(url);
        start_detached_posix("open", {url}, {});
    }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_macos_process_launcher() { return std::make_shared<MacProcessLauncher>(); }

}  // namespace velno
