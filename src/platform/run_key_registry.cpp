#include "platform/run_key_registry.h"

#include <stdexcept>

#include "support/replaceable_service.h"

namespace velno {
namespace {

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

namespace {
ReplaceableService<RunKeyRegistry> g_registry(make_native_run_key_registry);
}  // namespace

std::shared_ptr<RunKeyRegistry> run_key_registry() { return g_registry.get(); }

void set_run_key_registry(std::shared_ptr<RunKeyRegistry> registry) { g_registry.set(std::move(registry)); }

}  // namespace velno
