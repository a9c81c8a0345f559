#include "platform/run_key_registry.h"

#include <mutex>
#include <stdexcept>

namespace velno {
namespace {

std::mutex g_mutex;
std::shared_ptr<RunKeyRegistry> g_registry;

#if !defined(_WIN32)
class NoRunKeyRegistry : public RunKeyRegistry {
public:
    std::unique_ptr<RunKey> open_run_key(Access) override {
        throw std::runtime_error("the Windows registry does not exist on this system");
    }
};
#endif

}  // namespace

#if !defined(_WIN32)
std::shared_ptr<RunKeyRegistry> make_native_run_key_registry() { return std::make_shared<NoRunKeyRegistry>(); }
#endif

std::shared_ptr<RunKeyRegistry> run_key_registry() {
    std::lock_guard lock(g_mutex);
    if (!g_registry) g_registry = make_native_run_key_registry();
    return g_registry;
}

void set_run_key_registry(std::shared_ptr<RunKeyRegistry> registry) {
    std::lock_guard lock(g_mutex);
    g_registry = std::move(registry);
}

}  // namespace velno
