// libFuzzer harness: ParseToken over any zero-terminated text must end,
// keep every token within its buffer, and refuse only over-long tokens.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cmdlib.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetFatalMode(FatalMode::Throw);
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // stops at a zero byte
  const char *p = text.c_str();
  const char *end = p + strlen(p);
  try {
    while ((p = ParseToken(p)) != nullptr) {
      if (p > end || strlen(token_text) >= sizeof token_text) __builtin_trap();
    }
  } catch (const FatalErrorException &e) {
    if (strstr(e.what(), "1023") == nullptr) __builtin_trap();
  }
  return 0;
}
