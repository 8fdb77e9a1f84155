#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "Common/URL/FileUrlHelpers.h"
#include "Common/URL/UrlComponentsEditing.h"
#include "Common/URL/UrlRedaction.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::Url;
using platform::UrlComponents;

namespace {

TEST(UrlRedaction, RedactsFromTable) {
    struct Case {
        const char* url;
        std::set<std::string> names;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h/p?a=1&sid=x&SID=y", {"Sid"}, "https://h/p?a=1&sid=REDACTED&SID=REDACTED"},
        {"https://h/p?a=1&sid=x&SID=y", {}, "https://h/p?a=REDACTED&sid=REDACTED&SID=REDACTED"},
        {"https://h/p?flag", {}, "https://h/p?flag=REDACTED"},
        {"https://h/p?token=%C3%84&keep=a%20b", {"TOKEN"}, "https://h/p?token=REDACTED&keep=a%20b"},
        {"https://h/p?%C3%84rger=1&x=2", {"ärger"}, "https://h/p?%C3%84rger=REDACTED&x=2"},
        {"https://h/p", {"a"}, "https://h/p"},
        {"https://h/p?", {}, "https://h/p?"},
        {"https://h/p?a=1#frag", {}, "https://h/p?a=REDACTED#frag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto redacted = redactingQueryValues(*Url::parse(c.url), c.names);
        ASSERT_TRUE(redacted);
        EXPECT_EQ(redacted->absoluteString(), c.expected);
    }
    EXPECT_FALSE(redactingQueryValues(*Url::parse("https://h/p?a=%FF"), {}));  // the query yields no items
    EXPECT_FALSE(redactedQueryItems(*UrlComponents::parse("https://h/p"), {}));
}

TEST(UrlRedaction, DescriptionsAreSafeToLog) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/p?a=1", "https://h/p?a=REDACTED"},
        {"https://h/p", "https://h/p"},
        {"https://user:secret@h/p?k=v", "https://user:REDACTED@h/p?k=REDACTED"},
        {"https://user@h/p", "https://user@h/p"},
        {"", "unavailable URL"},
        {"not a url", "unavailable URL"},
        {"https://h/p?a=%FF", "unavailable URL"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(redactedDescription(std::string_view(text)), expected) << text;
    EXPECT_EQ(redactedDescription(*Url::parse("quolt-hybrid:///camera?autolaunch=true")),
              "quolt-hybrid:///camera?autolaunch=REDACTED");
}

TEST(UrlComponentsEditingTest, PathsFromTable) {
    struct Case {
        const char* path;
        const char* withoutSlashes;
        const char* withIndex;
    };
    const Case cases[] = {
        {"/a/b///", "/a/b", "/a/b/index.html"},
        {"///", "/", "///"},
        {"/", "/", "/"},
        {"", "", ""},
        {"/a/b", "/a/b", "/a/b/index.html"},
        {"/docs/", "/docs", "/docs/index.html"},
        {"/docs/page.html", "/docs/page.html", "/docs/page.html"},
        {"/docs/v1%2Ehtml", "/docs/v1%2Ehtml", "/docs/v1%2Ehtml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UrlComponents components;
        components.setPercentEncodedPath(c.path);
        UrlComponents copy = components;
        removeTrailingPathSlashes(components);
        EXPECT_EQ(components.percentEncodedPath(), c.withoutSlashes);
        appendIndexDocumentToDirectoryPath(copy);
        EXPECT_EQ(copy.percentEncodedPath(), c.withIndex);
    }
}

TEST(UrlComponentsEditingTest, FragmentsAppendAndEncodeTwice) {
    auto components = *UrlComponents::parse("file:///app/index.html");
    appendFragment(components, "", true);
    EXPECT_FALSE(components.percentEncodedFragment());
    appendFragment(components, "a", false);
    appendFragment(components, "b", false);
    EXPECT_EQ(components.string(), "file:///app/index.html#a&b");

    auto encoded = *UrlComponents::parse("file:///app/index.html#");
    appendFragment(encoded, "x y", true);
    EXPECT_EQ(encoded.string(), "file:///app/index.html#x%2520y");  // "%" of the first encoding encoded again
    auto plain = *UrlComponents::parse("file:///app/index.html");
    appendFragment(plain, "x y", false);
    EXPECT_EQ(plain.string(), "file:///app/index.html#x%20y");
}

TEST(UrlComponentsEditingTest, FragmentThatIsNoTextIsRefusedAndTheFragmentKept) {
    for (const bool encoding : {false, true}) {
        auto components = *UrlComponents::parse("file:///app/index.html#keep");
        appendFragment(components, "bad\xFF", encoding);
        EXPECT_EQ(components.string(), "file:///app/index.html#keep");
        auto undecodable = *UrlComponents::parse("file:///app/index.html#%FF");
        appendFragment(undecodable, "x", encoding);
        EXPECT_EQ(undecodable.string(), "file:///app/index.html#%FF");
    }
}

class FileUrlHelpersTest : public testing::Test {
  protected:
    Url write(const std::string& name, const std::string& content) {
        const auto path = sandbox.root() / name;
        std::ofstream(path, std::ios::binary) << content;
        return Url::fileUrl(path.string());
    }
    testsupport::PlatformSandbox sandbox;
};

TEST_F(FileUrlHelpersTest, UploadContentIsTextForTextTypesAndBase64Otherwise) {
    EXPECT_EQ(base64FileContent(write("note.txt", "hello\n")), "hello\n");
    EXPECT_EQ(base64FileContent(write("data.JSON", "{}")), "{}");
    EXPECT_EQ(base64FileContent(write("image.png", "\x89PNG")), "iVBORw==");
    EXPECT_EQ(base64FileContent(write("noextension", "abc")), "YWJj");
    EXPECT_THROW(base64FileContent(write("bad.txt", "\xFF\xFE")), platform::PlatformError);
    EXPECT_THROW(base64FileContent(Url::fileUrl((sandbox.root() / "missing.png").string())),
                 platform::PlatformError);
}

// The Cocoa or POSIX code of the error that `read` throws, or a failure when it throws none.
template <typename F>
std::pair<std::string, std::int64_t> errorOf(F read) {
    try {
        read();
    } catch (const platform::PlatformError& error) {
        return {error.domain(), error.code()};
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST_F(FileUrlHelpersTest, OnlyRegularFilesNamedByFileUrlsAreRead) {
    const auto secret = write("secret", "do not upload");
    const std::string path = secret.path();
    const auto cocoa = [](std::int64_t code) {
        return std::make_pair(std::string(platform::kNSCocoaErrorDomain), code);
    };
    const auto posix = [](std::int64_t code) {
        return std::make_pair(std::string(platform::kNSPOSIXErrorDomain), code);
    };

    EXPECT_EQ(errorOf([&] { base64FileContent(*Url::parse("https://example.com" + path)); }), cocoa(262));
    EXPECT_EQ(errorOf([&] { base64FileContent(*Url::parse("file://" + path + "%00.png")); }), cocoa(258));
    EXPECT_EQ(errorOf([&] { creationDate(*Url::parse("file://" + path + "%00.png")); }), cocoa(258));
    EXPECT_EQ(errorOf([&] { base64FileContent(Url::fileUrl(sandbox.root().string(), true)); }),
              posix(EISDIR));
    EXPECT_EQ(errorOf([&] { base64FileContent(Url::fileUrl((sandbox.root() / "missing.png").string())); }),
              cocoa(260));
    const auto fifo = sandbox.root() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { base64FileContent(Url::fileUrl(fifo.string())); }), posix(EINVAL));
    EXPECT_EQ(base64FileContent(secret), "ZG8gbm90IHVwbG9hZA==");
}

TEST_F(FileUrlHelpersTest, TypesAndMimeTypesFromTheExtension) {
    EXPECT_EQ(utType(*Url::parse("file:///a/b.mp4")), platform::UniformType::mpeg4Movie());
    EXPECT_EQ(mimeType(*Url::parse("file:///a/b.mp4")), "video/mp4");
    EXPECT_EQ(mimeType(*Url::parse("https://h/x.HTML?q=1")), "text/html");
    EXPECT_TRUE(utType(*Url::parse("file:///a/b.unknownext"))->isDynamic());
    EXPECT_FALSE(mimeType(*Url::parse("file:///a/b.unknownext")));
    EXPECT_FALSE(utType(*Url::parse("file:///a/noext")));
    EXPECT_EQ(textUTTypes().size(), 6u);
    EXPECT_EQ(movieUTTypes().front(), platform::UniformType::movie());
    EXPECT_EQ(audioUTTypes().back(), platform::UniformType::appleProtectedMPEG4Audio());
    EXPECT_NO_THROW(creationDate(write("dated.txt", "x")));
}

}  // namespace
