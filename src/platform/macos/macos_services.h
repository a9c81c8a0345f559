#pragma once
// The macOS back-ends of the services, each made by its own file here.

#include <memory>

#include "platform/services.h"

namespace velno {

std::shared_ptr<ProcessLauncher> make_macos_process_launcher();
std::shared_ptr<MacSystem> make_macos_system();
std::shared_ptr<UserEnvironment> make_macos_user_environment();

}  // namespace velno
