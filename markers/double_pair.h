// Two doubles operated on lane by lane: each lane is the same IEEE
// operation as on a double, two at a time where the processor has vectors
// of two (SSE2's addpd, mulpd, divpd on x86), one after the other where it
// has not. Scalars mix in as both lanes.
#pragma once

namespace markers {

using DoublePair = double __attribute__((vector_size(16)));

}  // namespace markers
