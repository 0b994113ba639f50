// The largest single allocation made while a watch is open, through the
// sanitizer runtime's allocation hooks (ASan in both the libFuzzer and the
// normal test build). Without a sanitizer runtime nothing is watched and the
// largest size reads 0.
#pragma once
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace fuzz {

class AllocWatch {
 public:
  AllocWatch() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    (void)installed;
    largest() = 0;
    open() = true;
  }
  ~AllocWatch() { open() = false; }
  AllocWatch(const AllocWatch&) = delete;
  AllocWatch& operator=(const AllocWatch&) = delete;
  size_t Largest() const { return largest(); }

 private:
  static size_t& largest() {
    static size_t v = 0;
    return v;
  }
  static bool& open() {
    static bool v = false;
    return v;
  }
  static void OnMalloc(const volatile void*, size_t n) {
    if (open() && n > largest()) largest() = n;
  }
  static void OnFree(const volatile void*) {}
};

}  // namespace fuzz
