#pragma once
// The process's peak resident memory, for tests that show a reply of any size is
// handled in bounded memory: reset the peak, do the work, read the peak.

#include <cstdint>
#include <functional>

namespace velno::testing {

// How much looser a bound on the peak must be in this build: under AddressSanitizer
// freed memory stays resident for a while (its quarantine), so every copy the test's
// own fake server makes of what it sends counts too.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t PEAK_SLACK = 4;
#else
inline constexpr std::uint64_t PEAK_SLACK = 1;
#endif

// Sets the recorded peak back to the current resident size (Linux's clear_refs);
// false when the system does not allow it.
bool reset_peak_memory();
// The peak resident size (VmHWM) in bytes; 0 when unknown.
std::uint64_t peak_memory();
// The current resident size (VmRSS) in bytes; 0 when unknown.
std::uint64_t resident_memory();

// How far the peak rose above the resident size while `work` ran (reset first).
// The growth of the whole process, the test's own threads (a fake server) included.
std::uint64_t peak_growth(const std::function<void()>& work);

}  // namespace velno::testing
