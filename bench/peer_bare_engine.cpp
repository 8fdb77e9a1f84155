// The helper start's peer program: the same script engine started the same way (its self-hosted code from
// the build), one context with its global, and nothing of the helper's own (no browser, frame, page
// functions or application). Started as the helper is, it makes its context when the browser's first
// record arrives on its browser channel (descriptor 3), sends the ContextReady record the helper would, and
// ends when the browser closes the channel.
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/process/Channel.h"

int main() {
    constexpr int kChannel = 3;
    cef_embedder::PrepareEngineStart();
    const auto first = std::make_unique_for_overwrite<unsigned char[]>(cef_process::kMaxRecordBytes);
    ssize_t size = 0;
    do {
        size = recv(kChannel, first.get(), cef_process::kMaxRecordBytes, 0);
    } while (size < 0 && errno == EINTR);
    if (size <= 0) return 1;
    CefRefPtr<CefV8Context> context = cef_embedder::CreateV8Context(nullptr, nullptr);
    if (!context) return 1;
    cef_process::Record ready;
    ready.kind = cef_process::RecordKind::ContextReady;
    ready.browser = 1;
    ready.frame = 1;
    std::string error;
    if (!cef_process::SendRecord(kChannel, ready, error)) return 1;
    unsigned char byte;
    while (recv(kChannel, &byte, 1, 0) < 0 && errno == EINTR) {
    }
    cef_embedder::ReleaseV8Context(context);
    return 0;
}
