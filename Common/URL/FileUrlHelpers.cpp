#include "Common/URL/FileUrlHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/RegularFile.h"
#include "Platform/foundation/url/PercentEncoding.h"

namespace {

using platform::UniformType;

// The bytes of the regular file that the file URL `url` names.
std::string readFile(const platform::Url& url) {
    const std::string path = platform::requireFileSystemPath(url);
    std::string content;
    if (const int error = platform::readRegularFile(path, content); error != 0) {
        if (error == ENOENT) {
            throw platform::PlatformError(
                platform::kNSCocoaErrorDomain, 260,
                {{"NSFilePath", path}, {platform::kNSDebugDescriptionErrorKey, std::strerror(error)}});
        }
        throw platform::PlatformError::posix(error, path);
    }
    return content;
}

}  // namespace

std::optional<rt::WallTime> creationDate(const platform::Url& url) {
    return platform::fileCreationDate(url);
}

std::optional<UniformType> utType(const platform::Url& url) {
    return UniformType::fromFilenameExtension(url.pathExtension());
}

std::optional<std::string> mimeType(const platform::Url& url) {
    const auto type = utType(url);
    if (!type) return std::nullopt;
    return type->preferredMimeType();
}

std::string base64FileContent(const platform::Url& url) {
    const auto type = utType(url);
    const auto& texts = textUTTypes();
    std::string content = readFile(url);
    if (type && std::find(texts.begin(), texts.end(), *type) != texts.end()) {
        if (!platform::isValidUtf8(content)) {
            throw platform::PlatformError(platform::kNSCocoaErrorDomain, 261,
                                          {{"NSFilePath", url.path()},
                                           {platform::kNSDebugDescriptionErrorKey, "not valid UTF-8 text"}});
        }
        return content;
    }
    return platform::base64Encode(platform::PlistValue::Bytes(content.begin(), content.end()));
}

const std::vector<UniformType>& textUTTypes() {
    static const std::vector<UniformType> types{UniformType::plainText(), UniformType::json(),
                                                UniformType::html(),      UniformType::javaScript(),
                                                UniformType::xml(),       UniformType::commaSeparatedText()};
    return types;
}

const std::vector<UniformType>& movieUTTypes() {
    static const std::vector<UniformType> types{UniformType::movie(),
                                                UniformType::video(),
                                                UniformType::quickTimeMovie(),
                                                UniformType::mpeg4Movie(),
                                                UniformType::avi(),
                                                UniformType::mpeg2Video(),
                                                UniformType::appleProtectedMPEG4Video()};
    return types;
}

const std::vector<UniformType>& audioUTTypes() {
    static const std::vector<UniformType> types{UniformType::audio(),
                                                UniformType::mp3(),
                                                UniformType::mpeg4Audio(),
                                                UniformType::wav(),
                                                UniformType::aiff(),
                                                UniformType::midi(),
                                                UniformType::appleProtectedMPEG4Audio()};
    return types;
}
