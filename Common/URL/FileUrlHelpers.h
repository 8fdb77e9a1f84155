// What the programs read of a file URL: its creation date, its uniform type and MIME type from the name
// extension, and its content prepared for upload (text types as text, everything else as Base64); with
// the three fixed lists of text, movie and audio types.
// Threading: any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/types/UniformType.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/Clock.h"

// The file's creation date, absent when the file system records none. Throws PlatformError.
std::optional<rt::WallTime> creationDate(const platform::Url& url);
// The type for the URL's path extension, absent without one.
std::optional<platform::UniformType> utType(const platform::Url& url);
// The preferred MIME type of utType, absent without a type or when it has none.
std::optional<std::string> mimeType(const platform::Url& url);
// The file's content as UTF-8 text when its type is one of textUTTypes, else its bytes as Base64 (padded,
// one line). Only a file URL is read (Cocoa code 262 for any other, 258 for a name holding a NUL) and only
// a regular file (never waited on). Throws PlatformError when the file cannot be read (Cocoa code 260 when
// it does not exist, the POSIX error otherwise) or a text file is not valid UTF-8.
std::string base64FileContent(const platform::Url& url);

// plainText, json, html, javaScript, xml, commaSeparatedText.
const std::vector<platform::UniformType>& textUTTypes();
// movie, video, quickTimeMovie, mpeg4Movie, avi, mpeg2Video, appleProtectedMPEG4Video.
const std::vector<platform::UniformType>& movieUTTypes();
// audio, mp3, mpeg4Audio, wav, aiff, midi, appleProtectedMPEG4Audio.
const std::vector<platform::UniformType>& audioUTTypes();
