#include "Platform/cef/engine/SelfHostedCode.h"

// VUR_SELFHOSTED_CODE_FILE names the file make-selfhosted-cache wrote; its bytes are placed here as they
// are. The engine reads the compiled code in place, so it is aligned.
__asm__(
    ".pushsection .rodata.vur_selfhosted_code,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl vur_selfhosted_code_begin\n"
    ".hidden vur_selfhosted_code_begin\n"
    "vur_selfhosted_code_begin:\n"
    ".incbin \"" VUR_SELFHOSTED_CODE_FILE
    "\"\n"
    ".globl vur_selfhosted_code_end\n"
    ".hidden vur_selfhosted_code_end\n"
    "vur_selfhosted_code_end:\n"
    ".popsection\n");

extern "C" {
extern const std::uint8_t vur_selfhosted_code_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t vur_selfhosted_code_end[] __attribute__((visibility("hidden")));
}

namespace cef_internal {

std::span<const std::uint8_t> BuiltSelfHostedCode() {
  return {vur_selfhosted_code_begin, vur_selfhosted_code_end};
}

}  // namespace cef_internal
