#pragma once
// The one AI operation every provider client offers: a text and a system prompt in,
// the provider's result text out, or nothing when the call failed. Failures are
// logged by the provider that met them and never thrown to the caller.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velno {

class APIProvider {
public:
    virtual ~APIProvider() = default;

    // Absent for a blank text (no request is made) and for any failure, which is
    // logged as one ERROR line. Safe to call from several threads at once.
    virtual std::optional<std::string> transform(std::string_view text, std::string_view system_prompt) const = 0;

    // transform() with the proofreading prompt.
    std::optional<std::string> proofread(std::string_view text) const;

protected:
    APIProvider() = default;
    APIProvider(const APIProvider&) = default;
    APIProvider& operator=(const APIProvider&) = default;
};


// `text` with every occurrence of `secret` blanked out. Failure texts pass through
// this before they are logged: a server may quote the key it was sent (some echo
// the Authorization header in their error body), and the key must never reach a
// log line.
std::string without_secret(std::string text, std::string_view secret);

// The failure text of an error status: the status, where the request went
// (`where`, already printable) and the start of the body the server sent.
std::string http_status_failure(long status, std::string_view url, std::string_view body);

// The limit of a whole provider request with the per-wait time-out `timeout`: one
// time-out to connect and one for the answer. The per-wait time-out alone would let
// a server that sends a byte now and then hold the request (and a worker thread)
// for ever.
inline std::chrono::milliseconds provider_request_limit(std::chrono::seconds timeout) { return 2 * timeout; }

// `base` without the slashes at its end, so a path can be appended with one.
std::string without_trailing_slashes(std::string base);

}  // namespace velno
