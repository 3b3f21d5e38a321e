// Every allocation of the process through operator new is counted, so that a benchmark can
// give the allocations per record. In a file of its own: the compiler would otherwise pair
// the inlined allocation and release across the replacement and warn of a mismatch.
#pragma once

#include <cstdint>

namespace fl {

// The allocations made since the process started.
int64_t AllocationCount();

}  // namespace fl
