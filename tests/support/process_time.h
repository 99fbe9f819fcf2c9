// The CPU time the whole test process has used (all threads), for bounds on
// what a behaviour costs; speed itself is measured by the benchmarks.
#pragma once

#include <chrono>
#include <ctime>

namespace tobrel::test {

inline std::chrono::duration<double> processCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::duration<double>(static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9);
}

}  // namespace tobrel::test
