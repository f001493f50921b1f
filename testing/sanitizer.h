// Whether the tests run in the AddressSanitizer build, whose allocator ends
// a process itself when memory runs out and which cannot run under a limit
// of address space.
#ifndef TRELVAN_TESTING_SANITIZER_H_
#define TRELVAN_TESTING_SANITIZER_H_

namespace trelvan {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SANITIZER_H_
