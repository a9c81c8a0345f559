#include "platform/simulated/simulated_run_key_registry.h"

#include <stdexcept>

namespace velno {
namespace {

class SimulatedRunKey : public RunKey {
public:
    SimulatedRunKey(SimulatedRunKeyRegistry& registry, bool writable) : registry_(registry), writable_(writable) {}

    bool has_value(const std::string& name) override { return registry_.values.count(name) > 0; }

    void set_string_value(const std::string& name, const std::string& data) override {
        registry_.calls.push_back("set " + name);
        check_change();
        registry_.values[name] = data;
    }

    bool delete_value(const std::string& name) override {
        registry_.calls.push_back("delete " + name);
        check_change();
        return registry_.values.erase(name) > 0;
    }

private:
    void check_change() const {
        if (!writable_) throw std::runtime_error("access denied: the key was opened for reading");
        if (registry_.changes_fail) throw std::runtime_error("access denied");
    }

    SimulatedRunKeyRegistry& registry_;
    bool writable_;
};

}  // namespace

std::unique_ptr<RunKey> SimulatedRunKeyRegistry::open_run_key(Access access) {
    const bool full = access == Access::Full;
    calls.push_back(full ? "open full" : "open read");
    if (full ? full_open_fails : read_open_fails) throw std::runtime_error("the system cannot find the key");
    return std::make_unique<SimulatedRunKey>(*this, full);
}

}  // namespace velno
