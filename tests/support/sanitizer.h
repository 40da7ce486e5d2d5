// Whether this build runs under AddressSanitizer: its shadow memory needs
// more address space than a small `ulimit -v`, its leak check a thread at
// exit, and every run takes several times as long.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
