#include "Platform/cef/engine/EngineCode.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <jsapi.h>

namespace cef_internal {

namespace {

struct Search {
  std::uintptr_t inLibrary;  // an address of the library's own data
  std::span<const std::byte> code;
};

// The executable segment of the loaded object that holds `search->inLibrary`.
int FindCode(dl_phdr_info* object, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  bool holds = false;
  const ElfW(Phdr)* code = nullptr;
  for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD)
      continue;
    const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
    if (search->inLibrary >= begin && search->inLibrary - begin < segment.p_memsz)
      holds = true;
    if ((segment.p_flags & PF_X) != 0)
      code = &segment;
  }
  if (!holds || code == nullptr)
    return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (object->dlpi_addr + code->p_vaddr) & ~(page - 1);
  const std::uintptr_t end = (object->dlpi_addr + code->p_vaddr + code->p_memsz + page - 1) & ~(page - 1);
  search->code = {reinterpret_cast<const std::byte*>(begin), end - begin};
  return 1;
}

}  // namespace

std::span<const std::byte> EngineCode() {
  // The version text lives in the library's own read-only data.
  Search search{reinterpret_cast<std::uintptr_t>(JS_GetImplementationVersion()), {}};
  dl_iterate_phdr(FindCode, &search);
  return search.code;
}

bool MapEngineCode() {
  const std::span<const std::byte> code = EngineCode();
  return !code.empty() && madvise(const_cast<std::byte*>(code.data()), code.size(), MADV_POPULATE_READ) == 0;
}

}  // namespace cef_internal
