// The boundary of every export: no exception leaves the library.
#pragma once

#include <type_traits>

namespace tobrel {

// Runs body() and returns its result, or `failure` when it throws.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// For exports without a result.
template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace tobrel
