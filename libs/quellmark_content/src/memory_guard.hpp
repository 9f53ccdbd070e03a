#pragma once

#include "quellmark_content/error.hpp"

#include <expected>
#include <new>

namespace quellmark_content {

// Runs `body`, turning a failed allocation into Error::out_of_memory(): no
// exception leaves the library's public operations.
template <typename Body> auto guard_memory(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::out_of_memory());
  }
}

} // namespace quellmark_content
