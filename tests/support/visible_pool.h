// OpenCV's parallel loops on a pool whose synchronisation ThreadSanitizer
// sees. Debian's OpenCV runs them on TBB, which is not instrumented: a
// stripe's reads and writes then show no order with the caller's, so every
// stripe of a parallel pass would be reported, and suppressing those reports
// would hide a real race between our stripes as well. Linked into the stress
// tests of a ThreadSanitizer build only (tests/support/CMakeLists.txt), it
// replaces OpenCV's backend before main() runs; the library under test is
// unchanged.
#pragma once

namespace tobrel::test {

// Loop stripes run so far on the pool's own workers (not on the calling
// thread): a test that means to run stripes in parallel checks it grew.
long visiblePoolWorkerStripes();

}  // namespace tobrel::test
