#pragma once
// What the machine can hold: used to refuse, with a clear error, work whose memory could
// never be had, instead of letting the kernel's out-of-memory handler end the process.

#include <cstdint>

namespace corvane {

// Physical memory of the machine in bytes (0 if it cannot be told).
std::uint64_t physical_memory_bytes();

}  // namespace corvane
