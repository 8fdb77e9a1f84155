#include "Platform/runtime/ThreadName.h"

#include <pthread.h>

#include <string>

namespace rt {

void nameCurrentThread(std::string_view name) {
    const std::string cut(name.substr(0, kMaxThreadNameBytes));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace rt
