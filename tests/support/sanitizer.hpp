#pragma once

namespace posecat_test {

// True in a build with AddressSanitizer, whose shadow memory dwarfs any
// address-space limit a test would set.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kShadowMemory = true;
#else
inline constexpr bool kShadowMemory = false;
#endif
#else
inline constexpr bool kShadowMemory = false;
#endif

} // namespace posecat_test
