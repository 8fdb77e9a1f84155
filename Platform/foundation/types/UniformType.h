// UniformType: the small table of uniform file types that the programs need: each type's identifier, its
// file-name extensions (the first preferred) and preferred MIME type. A name extension without a type in
// the table gets a dynamic type ("dyn." + the extension, no MIME type), as the platform gives one.
// Threading: immutable values; the table is built once, safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UniformType {
  public:
    const std::string& identifier() const { return identifier_; }
    const std::vector<std::string>& filenameExtensions() const { return extensions_; }
    std::optional<std::string> preferredFilenameExtension() const;
    const std::optional<std::string>& preferredMimeType() const { return mimeType_; }
    bool isDynamic() const { return identifier_.starts_with("dyn."); }

    // The type for a name extension (compared without letter case); absent for an empty extension. Every
    // type here is data, so this is the lookup "conforming to data".
    static std::optional<UniformType> fromFilenameExtension(std::string_view extension);
    // The type in the table with this identifier.
    static std::optional<UniformType> withIdentifier(std::string_view identifier);

    // Named types of the table.
    static const UniformType& plainText();
    static const UniformType& json();
    static const UniformType& html();
    static const UniformType& javaScript();
    static const UniformType& xml();
    static const UniformType& commaSeparatedText();
    static const UniformType& movie();
    static const UniformType& video();
    static const UniformType& quickTimeMovie();
    static const UniformType& mpeg4Movie();
    static const UniformType& avi();
    static const UniformType& mpeg2Video();
    static const UniformType& appleProtectedMPEG4Video();
    static const UniformType& audio();
    static const UniformType& mp3();
    static const UniformType& mpeg4Audio();
    static const UniformType& wav();
    static const UniformType& aiff();
    static const UniformType& midi();
    static const UniformType& appleProtectedMPEG4Audio();
    static const UniformType& png();
    static const UniformType& jpeg();
    static const UniformType& pdf();
    static const UniformType& data();

    bool operator==(const UniformType& other) const { return identifier_ == other.identifier_; }

    UniformType(std::string identifier, std::vector<std::string> extensions,
                std::optional<std::string> mimeType)
        : identifier_(std::move(identifier)),
          extensions_(std::move(extensions)),
          mimeType_(std::move(mimeType)) {}

  private:
    std::string identifier_;
    std::vector<std::string> extensions_;
    std::optional<std::string> mimeType_;
};

}  // namespace platform
