// Fuzzes the reader of C++ mangled class names in the failure report: it never
// reads or writes out of bounds, whatever the bytes and the room it is given,
// and a name it makes readable is the one the C++ runtime's demangler gives.
#include <cxxabi.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/failure_report.h"

// The first byte is the room for the readable name; the rest, NUL-ended, the mangled name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t capacity = data[0];
  // Heap buffers of the exact sizes, so that AddressSanitizer sees any overrun.
  const std::unique_ptr<char[]> mangled(new char[size]);
  memcpy(mangled.get(), data + 1, size - 1);
  mangled[size - 1] = '\0';
  const std::unique_ptr<char[]> out(new char[capacity]);

  const std::string_view name = ReadableClassName(mangled.get(), out.get(), capacity);

  if (name.data() == mangled.get()) {
    if (name.size() != strlen(mangled.get())) abort();
    return 0;
  }
  if (name.data() != out.get() || name.size() > capacity) abort();
  int status = 0;
  const std::unique_ptr<char, decltype(&free)> demangled(
      abi::__cxa_demangle(mangled.get(), nullptr, nullptr, &status), &free);
  if (status == 0 && name != demangled.get()) abort();
  return 0;
}
