// make-selfhosted-cache OUTPUT: compiles the script engine's self-hosted code (the parts of the standard
// library the engine writes in script) and saves the result, tied to this engine library, to OUTPUT. The
// build links it into every program that runs scripts, so their engine starts without compiling it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <js/HeapAPI.h>
#include <js/Initialization.h>
#include <jsapi.h>

#include "Platform/cef/engine/EngineBuildId.h"

namespace {

std::vector<unsigned char>* saved = nullptr;

bool Save(JSContext*, JS::SelfHostedCache compiled) {
  saved->assign(compiled.begin(), compiled.end());
  return true;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  // Written beside, then renamed: a build stopped half-way never leaves a cut file behind.
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
      return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> bytes;
  saved = &bytes;
  cef_internal::InstallEngineBuildId();
  if (!JS_Init()) {
    std::fprintf(stderr, "make-selfhosted-cache: the script engine did not start\n");
    return 1;
  }
  JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
  const bool compiled = cx && JS::InitSelfHostedCode(cx, nullptr, Save);
  if (cx)
    JS_DestroyContext(cx);
  JS_ShutDown();
  if (!compiled || bytes.empty()) {
    std::fprintf(stderr, "make-selfhosted-cache: the self-hosted code did not compile\n");
    return 1;
  }
  if (!WriteFile(argv[1], bytes)) {
    std::fprintf(stderr, "make-selfhosted-cache: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
