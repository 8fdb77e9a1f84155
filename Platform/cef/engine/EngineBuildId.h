// EngineBuildId: the identity of the script engine library this process runs, which the engine writes into
// compiled code it saves and checks when it loads such code again. Code compiled by another engine library
// (another version, or the same version built again) is then refused, and compiled afresh.
// Threading: any thread. Lifetime: the identity is worked out once per process.
#pragma once

#include <string>

namespace cef_internal {

// "<engine version>;<library file size>;<library file modification time>", or the version alone when the
// library file cannot be found.
const std::string& EngineBuildId();

// Registers EngineBuildId with the engine; before JS_Init.
void InstallEngineBuildId();

}  // namespace cef_internal
