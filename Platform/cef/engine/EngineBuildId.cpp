#include "Platform/cef/engine/EngineBuildId.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <js/BuildId.h>
#include <js/Initialization.h>
#include <jsapi.h>

namespace cef_internal {

namespace {

std::string MakeBuildId() {
  // The version text lives in the library's own read-only data, so its address names the library file.
  const char* version = JS_GetImplementationVersion();
  std::string id = version;
  Dl_info info{};
  struct stat file {};
  if (dladdr(version, &info) != 0 && info.dli_fname && stat(info.dli_fname, &file) == 0) {
    id += ';' + std::to_string(file.st_size) + ';' + std::to_string(file.st_mtim.tv_sec) + '.' +
          std::to_string(file.st_mtim.tv_nsec);
  }
  return id;
}

bool WriteBuildId(JS::BuildIdCharVector* buildId) {
  const std::string& id = EngineBuildId();
  return buildId->append(id.data(), id.size());
}

}  // namespace

const std::string& EngineBuildId() {
  static const std::string id = MakeBuildId();
  return id;
}

void InstallEngineBuildId() {
  JS::SetProcessBuildIdOp(WriteBuildId);
}

}  // namespace cef_internal
