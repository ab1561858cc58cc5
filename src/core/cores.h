#pragma once
// How many cores this process may use, for choosing between one thread and several.

namespace brm {

// The number of cores this process may run on (its CPU affinity where the system tells it, so
// that `taskset` limits it too); at least 1.
unsigned usable_cores();

}  // namespace brm
