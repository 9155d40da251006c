// SPDX-License-Identifier: MIT
// Whether the tests are built with AddressSanitizer, which reserves far more
// address space for itself than a test's limit of it (RLIMIT_AS) allows.
#pragma once

namespace crtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

} // namespace crtest
