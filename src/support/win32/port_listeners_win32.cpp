#include "support/port_listeners.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velno {
namespace {

// One of the system's listener tables with the owning process of each socket; false
// when the system would not give it.
bool listener_table(ULONG family, std::vector<unsigned char>& table) {
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return true;
        if (result != ERROR_INSUFFICIENT_BUFFER) return false;
        // Listeners may come between the two calls: room for a few more.
        table.assign(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID), 0);
        size = static_cast<DWORD>(table.size());
    }
    return false;
}

bool port_matches(DWORD local_port, int port) {
    return ntohs(static_cast<u_short>(local_port)) == static_cast<u_short>(port);
}

// What one listener of the port says: the process itself, another one, or nobody
// known (process 0 owns no socket on Windows; wine reports it for every socket).
enum class Owner { Self, Other, Unknown };
Owner owner_of(DWORD owning_pid, int pid) {
    if (owning_pid == 0) return Owner::Unknown;
    return owning_pid == static_cast<DWORD>(pid) ? Owner::Self : Owner::Other;
}

}  // namespace

std::optional<bool> listens_alone(int pid, int port) {
    std::vector<unsigned char> v4;
    if (!listener_table(AF_INET, v4)) return std::nullopt;
    std::vector<Owner> owners;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        // Bound to 127.0.0.1 or to every address: it takes connections to 127.0.0.1.
        const bool takes_loopback = row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
        if (port_matches(row.dwLocalPort, port) && takes_loopback) owners.push_back(owner_of(row.dwOwningPid, pid));
    }
    // Missing where IPv6 is switched off: then nothing listens there.
    std::vector<unsigned char> v6;
    if (listener_table(AF_INET6, v6)) {
        const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows6->table[i];
            static const unsigned char any[16] = {};
            static const unsigned char mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
            // A dual-stack wildcard takes IPv4 connections too.
            const bool takes_loopback = std::memcmp(row.ucLocalAddr, any, 16) == 0 ||
                                        std::memcmp(row.ucLocalAddr, mapped_loopback, 16) == 0;
            if (port_matches(row.dwLocalPort, port) && takes_loopback) owners.push_back(owner_of(row.dwOwningPid, pid));
        }
    }
    if (std::find(owners.begin(), owners.end(), Owner::Other) != owners.end()) return false;
    if (std::find(owners.begin(), owners.end(), Owner::Unknown) != owners.end()) return std::nullopt;
    return !owners.empty();
}

}  // namespace velno
