// The records that cross the browser channel between a browser process and a renderer helper.
// Each record is one datagram of a SOCK_SEQPACKET socket pair: a kind, flags, browser and frame
// identifiers, a request number, a text and a typed value tree (null, bool, int, double, string,
// binary, list and dictionary stay distinct). A record holds at most kMaxRecordBytes and values nest
// at most kMaxValueDepth levels (the page layer's depth and the message around it); Decode checks every length against
// what is left before it reserves or builds anything and refuses a malformed record with a reason. Threading: plain
// values and free functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/cef/CefValues.h"

namespace cef_process {

inline constexpr std::size_t kMaxRecordBytes = 128 * 1024;
// Page values nest at most kMaxPageValueDepth containers (the page layer holds them to it both ways).
// A record's value is a message's argument list holding such a value, at most inside one more
// dictionary, and a leaf counts as a level here: every page value the page layer passes fits.
inline constexpr int kMaxPageValueDepth = 64;
inline constexpr int kMaxValueDepth = kMaxPageValueDepth + 3;

enum class RecordKind : std::uint8_t {
  // Browser to renderer.
  CreateBrowser = 1,  // browser, frame (its main frame), text url, value initial-state dictionary or none
  DestroyBrowser,     // browser
  CreateFrame,        // browser, frame, parent frame, text url: a sub-frame with its document
  Navigate,           // browser, frame, text url: a new document (the old context is released)
  RunScript,          // browser, frame, request, text script: answered by ScriptResult
  ProcessMessage,     // both ways: browser, frame, text name, value argument list
  FocusChanged,       // browser, frame, flags kHasNode / kEditable
  // Renderer to browser.
  ScriptResult,  // request, flags kOk, text: the string result or the exception's message
  ContextReady,  // browser, frame: the frame's new context has everything installed
};

inline constexpr std::uint8_t kOk = 1;
inline constexpr std::uint8_t kHasNode = 1;
inline constexpr std::uint8_t kEditable = 2;

struct Record {
  RecordKind kind = RecordKind::ProcessMessage;
  std::uint8_t flags = 0;
  std::int32_t browser = 0;
  std::int64_t frame = 0;
  std::int64_t parent = 0;
  std::int32_t request = 0;
  std::string text;
  CefRefPtr<CefValue> value;  // none, or any value
};

// The record's bytes; false (with a reason) when it does not fit a record.
bool Encode(const Record& record, std::vector<unsigned char>& out, std::string& error);
// False with a reason for anything but one well-formed record filling the bytes exactly.
bool Decode(const unsigned char* data, std::size_t size, Record& record, std::string& error);

const char* KindName(RecordKind kind);

}  // namespace cef_process
