#include "support/port_listeners.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace velno {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LISTEN_STATE = "0A";  // TCP_LISTEN in the kernel's tables

using Address = std::array<unsigned char, 16>;  // an IPv4 address in the first four bytes

// The kernel writes an address as 32-bit words in the machine's own byte order, each
// as eight hex digits: read back into memory they are the address's bytes again.
bool parse_address(std::string_view hex, Address& address) {
    if (hex.size() != 8 && hex.size() != 32) return false;
    address.fill(0);
    for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
        std::uint32_t value = 0;
        const char* first = hex.data() + word * 8;
        const auto [end, error] = std::from_chars(first, first + 8, value, 16);
        if (error != std::errc{} || end != first + 8) return false;
        std::memcpy(address.data() + word * 4, &value, 4);
    }
    return true;
}

// Whether a socket bound to this address takes connections to 127.0.0.1: bound to
// it, to every address, or (IPv6) to every address or the mapped 127.0.0.1. An IPv6
// wildcard may refuse IPv4 (IPV6_V6ONLY), which the table does not say; it counts.
bool takes_loopback(const Address& address, bool ipv6) {
    static constexpr Address any{};
    static constexpr Address loopback_v4{127, 0, 0, 1};
    static constexpr Address mapped_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    if (!ipv6) return address == any || address == loopback_v4;
    return address == any || address == mapped_loopback;
}

// The inodes of the sockets in one of the kernel's TCP tables that listen on `port`
// and take connections to 127.0.0.1. False when the table cannot be read.
bool read_listeners(const char* table, bool ipv6, int port, std::set<unsigned long>& inodes) {
    std::ifstream in(table);
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != LISTEN_STATE) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        Address address;
        if (!parse_address(std::string_view(local).substr(0, colon), address)) continue;
        unsigned long listening_port = 0;
        const char* port_end = local.data() + local.size();
        const auto parsed = std::from_chars(local.data() + colon + 1, port_end, listening_port, 16);
        if (parsed.ec != std::errc{} || parsed.ptr != port_end) continue;
        if (listening_port == static_cast<unsigned long>(port) && takes_loopback(address, ipv6)) inodes.insert(inode);
    }
    return true;
}

// The inodes of the sockets among the process's open files ("socket:[<inode>]").
std::set<unsigned long> socket_inodes(int pid) {
    std::set<unsigned long> inodes;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        constexpr std::string_view prefix = "socket:[";
        if (link_ec || !target.starts_with(prefix) || !target.ends_with("]")) continue;
        try {
            inodes.insert(std::stoul(target.substr(prefix.size())));
        } catch (const std::exception&) {
        }
    }
    return inodes;
}

}  // namespace

std::optional<bool> listens_alone(int pid, int port) {
    std::set<unsigned long> listeners;
    if (!read_listeners("/proc/net/tcp", false, port, listeners)) return std::nullopt;
    // Missing where IPv6 is switched off: then nothing listens there.
    read_listeners("/proc/net/tcp6", true, port, listeners);
    if (listeners.empty()) return false;
    const std::set<unsigned long> own = socket_inodes(pid);
    for (unsigned long inode : listeners)
        if (!own.contains(inode)) return false;
    return true;
}

}  // namespace velno
