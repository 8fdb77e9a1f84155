#include "Platform/foundation/types/UniformType.h"

#include <algorithm>

#include "Platform/foundation/AsciiText.h"

namespace platform {
namespace {

enum Index {
    plainTextType,
    jsonType,
    htmlType,
    javaScriptType,
    xmlType,
    csvType,
    movieType,
    videoType,
    quickTimeType,
    mpeg4MovieType,
    aviType,
    mpeg2VideoType,
    protectedVideoType,
    audioType,
    mp3Type,
    mpeg4AudioType,
    wavType,
    aiffType,
    midiType,
    protectedAudioType,
    pngType,
    jpegType,
    pdfType,
    dataType,
};

const std::vector<UniformType>& table() {
    static const std::vector<UniformType> types{
        {"public.plain-text", {"txt", "text"}, "text/plain"},
        {"public.json", {"json"}, "application/json"},
        {"public.html", {"html", "htm"}, "text/html"},
        {"com.netscape.javascript-source", {"js", "mjs"}, "text/javascript"},
        {"public.xml", {"xml"}, "application/xml"},
        {"public.comma-separated-values-text", {"csv"}, "text/csv"},
        {"public.movie", {}, std::nullopt},
        {"public.video", {}, std::nullopt},
        {"com.apple.quicktime-movie", {"mov", "qt"}, "video/quicktime"},
        {"public.mpeg-4", {"mp4", "mpeg4"}, "video/mp4"},
        {"public.avi", {"avi"}, "video/avi"},
        {"public.mpeg-2-video", {"m2v"}, "video/mpeg2"},
        {"com.apple.protected-mpeg-4-video", {}, "video/mp4"},
        {"public.audio", {}, std::nullopt},
        {"public.mp3", {"mp3"}, "audio/mpeg"},
        {"public.mpeg-4-audio", {"m4a"}, "audio/mp4"},
        {"com.microsoft.waveform-audio", {"wav", "wave"}, "audio/vnd.wave"},
        {"public.aiff-audio", {"aiff", "aif"}, "audio/aiff"},
        {"public.midi-audio", {"mid", "midi"}, "audio/midi"},
        {"com.apple.protected-mpeg-4-audio", {"m4p"}, "audio/mp4"},
        {"public.png", {"png"}, "image/png"},
        {"public.jpeg", {"jpeg", "jpg"}, "image/jpeg"},
        {"com.adobe.pdf", {"pdf"}, "application/pdf"},
        {"public.data", {}, std::nullopt},
    };
    return types;
}

}  // namespace

std::optional<std::string> UniformType::preferredFilenameExtension() const {
    if (extensions_.empty()) return std::nullopt;
    return extensions_.front();
}

std::optional<UniformType> UniformType::fromFilenameExtension(std::string_view extension) {
    if (extension.empty()) return std::nullopt;
    const std::string wanted = asciiLowercased(extension);
    for (const auto& type : table()) {
        const auto& extensions = type.filenameExtensions();
        if (std::find(extensions.begin(), extensions.end(), wanted) != extensions.end()) return type;
    }
    return UniformType("dyn." + wanted, {wanted}, std::nullopt);
}

std::optional<UniformType> UniformType::withIdentifier(std::string_view identifier) {
    for (const auto& type : table()) {
        if (type.identifier() == identifier) return type;
    }
    return std::nullopt;
}

const UniformType& UniformType::plainText() {
    return table()[plainTextType];
}
const UniformType& UniformType::json() {
    return table()[jsonType];
}
const UniformType& UniformType::html() {
    return table()[htmlType];
}
const UniformType& UniformType::javaScript() {
    return table()[javaScriptType];
}
const UniformType& UniformType::xml() {
    return table()[xmlType];
}
const UniformType& UniformType::commaSeparatedText() {
    return table()[csvType];
}
const UniformType& UniformType::movie() {
    return table()[movieType];
}
const UniformType& UniformType::video() {
    return table()[videoType];
}
const UniformType& UniformType::quickTimeMovie() {
    return table()[quickTimeType];
}
const UniformType& UniformType::mpeg4Movie() {
    return table()[mpeg4MovieType];
}
const UniformType& UniformType::avi() {
    return table()[aviType];
}
const UniformType& UniformType::mpeg2Video() {
    return table()[mpeg2VideoType];
}
const UniformType& UniformType::appleProtectedMPEG4Video() {
    return table()[protectedVideoType];
}
const UniformType& UniformType::audio() {
    return table()[audioType];
}
const UniformType& UniformType::mp3() {
    return table()[mp3Type];
}
const UniformType& UniformType::mpeg4Audio() {
    return table()[mpeg4AudioType];
}
const UniformType& UniformType::wav() {
    return table()[wavType];
}
const UniformType& UniformType::aiff() {
    return table()[aiffType];
}
const UniformType& UniformType::midi() {
    return table()[midiType];
}
const UniformType& UniformType::appleProtectedMPEG4Audio() {
    return table()[protectedAudioType];
}
const UniformType& UniformType::png() {
    return table()[pngType];
}
const UniformType& UniformType::jpeg() {
    return table()[jpegType];
}
const UniformType& UniformType::pdf() {
    return table()[pdfType];
}
const UniformType& UniformType::data() {
    return table()[dataType];
}

}  // namespace platform
