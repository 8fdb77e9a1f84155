#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/url/PercentEncoding.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/foundation/url/UrlComponents.h"

using namespace platform;

namespace {

struct ParseCase {
    const char* text;
    std::optional<std::string> scheme, user, password, host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query, fragment;
};

TEST(UrlParsing, SplitsEveryPiece) {
    const ParseCase cases[] = {
        {"https://u:p@example.com:8080/a/b%20c?x=1&y#top", "https", "u", "p", "example.com", 8080, "/a/b%20c",
         "x=1&y", "top"},
        {"quolt-hybrid:///camera", "quolt-hybrid", {}, {}, "", {}, "/camera", {}, {}},
        {"quolt-hybrid:///lastused?autolaunch=true",
         "quolt-hybrid",
         {},
         {},
         "",
         {},
         "/lastused",
         "autolaunch=true",
         {}},
        {"mailto:someone@example.com", "mailto", {}, {}, {}, {}, "someone@example.com", {}, {}},
        {"relative/path?q", {}, {}, {}, {}, {}, "relative/path", "q", {}},
        {"http://[::1]:80/x", "http", {}, {}, "[::1]", 80, "/x", {}, {}},
        {"http://h?", "http", {}, {}, "h", {}, "", "", {}},
        {"file:///tmp/a.txt", "file", {}, {}, "", {}, "/tmp/a.txt", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        const auto& parts = url->parts();
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.user, c.user);
        EXPECT_EQ(parts.password, c.password);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
        EXPECT_EQ(parts.query, c.query);
        EXPECT_EQ(parts.fragment, c.fragment);
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(UrlParsing, RejectsWhatIsNoUrl) {
    for (const char* text :
         {"", "has space", "http://h/%zz", "http://h/%4", "1abc:x", "http://h:99999/", "http://h/a\"b",
          "http://h/\xC3\xA9", "http://h:8x/", "http://[::1/", "https://um:6:/x", "https://a:b:c/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

TEST(UrlPaths, FileUrlsAndPathPieces) {
    const Url file = Url::fileUrl("/tmp/my logs/app.log");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20logs/app.log");
    EXPECT_TRUE(file.isFileUrl());
    EXPECT_EQ(file.path(), "/tmp/my logs/app.log");
    EXPECT_EQ(file.lastPathComponent(), "app.log");
    EXPECT_EQ(file.pathExtension(), "log");
    EXPECT_EQ(file.deletingPathExtension().absoluteString(), "file:///tmp/my%20logs/app");
    EXPECT_EQ(file.deletingPathExtension().appendingPathComponent("app.1.log").path(),
              "/tmp/my logs/app/app.1.log");

    const Url folder = Url::fileUrl("/tmp/dir", true);
    EXPECT_EQ(folder.absoluteString(), "file:///tmp/dir/");
    EXPECT_TRUE(folder.hasDirectoryPath());
    EXPECT_EQ(folder.path(), "/tmp/dir");
    EXPECT_EQ(folder.appendingPathComponent("a#b?.txt").absoluteString(), "file:///tmp/dir/a%23b%3F.txt");
    EXPECT_EQ(folder.appendingPathComponent("sub", true).absoluteString(), "file:///tmp/dir/sub/");

    EXPECT_EQ(Url::fileUrl("/").lastPathComponent(), "/");
    EXPECT_EQ(Url::fileUrl("/tmp/.hidden").pathExtension(), "");
    EXPECT_EQ(Url::fileUrl("/tmp/a.tar.gz").pathExtension(), "gz");
    EXPECT_EQ(Url::fileUrl("/tmp/noext").deletingPathExtension().path(), "/tmp/noext");
    EXPECT_EQ(Url::fileUrl("relative.txt").path(),
              std::filesystem::current_path().string() + "/relative.txt");
    EXPECT_EQ(Url::parse("https://h/q?x=1")->appendingPathComponent("a b").absoluteString(),
              "https://h/q/a%20b?x=1");
}

TEST(UrlComponentsTest, QueryItemsRoundTrip) {
    auto components = UrlComponents::parse("https://h/p?a=1&flag&b=x%20y&=v&c=");
    ASSERT_TRUE(components);
    const std::vector<UrlQueryItem> expected{{"a", "1"}, {"flag", {}}, {"b", "x y"}, {"", "v"}, {"c", ""}};
    EXPECT_EQ(components->queryItems(), expected);

    components->setQueryItems(std::vector<UrlQueryItem>{{"k&=+", "v&=+ é"}, {"n", {}}});
    EXPECT_EQ(components->percentEncodedQuery(), "k%26%3D%2B=v%26=%2B%20%C3%A9&n");
    EXPECT_EQ(components->queryItems(), (std::vector<UrlQueryItem>{{"k&=+", "v&=+ é"}, {"n", {}}}));

    components->setQueryItems(std::vector<UrlQueryItem>{});
    EXPECT_EQ(components->string(), "https://h/p?");
    components->setQueryItems(std::nullopt);
    EXPECT_EQ(components->string(), "https://h/p");
    EXPECT_FALSE(UrlComponents::parse("https://h/p")->queryItems());
    EXPECT_FALSE(UrlComponents::parse("https://h/p?a=%FF")->queryItems());
}

TEST(UrlComponentsTest, DeepLinksFromTable) {
    struct Case {
        const char* link;
        std::vector<UrlQueryItem> items;
        const char* expected;
    };
    const Case cases[] = {
        {"quolt-hybrid:///camera", {{"autolaunch", "true"}}, "quolt-hybrid:///camera?autolaunch=true"},
        {"quolt-hybrid:///recorder",
         {{"record", "true"}, {"window", "true"}},
         "quolt-hybrid:///recorder?record=true&window=true"},
        {"quolt-hybrid:///stacks", {}, "quolt-hybrid:///stacks?"},
        {"quolt-hybrid:///lastused", {{"autolaunch", "true"}}, "quolt-hybrid:///lastused?autolaunch=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto components = UrlComponents::parse(c.link);
        ASSERT_TRUE(components);
        auto items = components->queryItems().value_or(std::vector<UrlQueryItem>{});
        items.insert(items.end(), c.items.begin(), c.items.end());
        components->setQueryItems(items);
        const auto url = components->url();
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.expected);
        EXPECT_EQ(url->scheme(), "quolt-hybrid");
    }
}

TEST(UrlComponentsTest, PiecesEncodeAndBuildOnlyValidUrls) {
    UrlComponents components;
    components.setScheme("https");
    components.setHost("example.com");
    components.setUser("a b");
    components.setPassword("p@ss:");
    components.setPath("/a b/ü;x");
    components.setFragment("sec tion/%");
    EXPECT_EQ(components.string(), "https://a%20b:p%40ss%3A@example.com/a%20b/%C3%BC%3Bx#sec%20tion/%25");
    EXPECT_EQ(components.fragment(), "sec tion/%");
    EXPECT_EQ(components.path(), "/a b/ü;x");

    components.setPath("relative");
    EXPECT_FALSE(components.url());  // an authority needs an absolute path
    UrlComponents noAuthority;
    noAuthority.setPath("//x");
    EXPECT_FALSE(noAuthority.url());
    EXPECT_FALSE(UrlComponents().url());
    EXPECT_THROW(components.setPercentEncodedPath("/a b"), std::invalid_argument);
    components.setPercentEncodedPath("/a%20b/");
    EXPECT_EQ(components.path(), "/a b/");
}

TEST(UrlComponentsTest, RebuiltUrlNeverGivesItsPiecesAnotherMeaning) {
    UrlComponents script;
    script.setPath("javascript:alert(1)");
    EXPECT_FALSE(script.url());
    EXPECT_FALSE(script.string());
    script.setPath("./javascript:alert(1)");  // the colon no longer stands in the first piece
    EXPECT_EQ(script.string(), "./javascript:alert(1)");
    script.setPath("/javascript:alert(1)");
    EXPECT_EQ(script.string(), "/javascript:alert(1)");

    auto withQuery = *UrlComponents::parse("https://h/p");
    withQuery.setPercentEncodedQuery("a=1#b");
    EXPECT_FALSE(withQuery.url());
    auto portOnly = UrlComponents();
    portOnly.setPath("/p");
    portOnly.setPort(80);
    EXPECT_FALSE(portOnly.url());
}

TEST(UrlComponentsTest, PercentEncodedPathRefusesMalformedEscapes) {
    UrlComponents components;
    for (const char* path : {"/a%zz", "/a%", "/a%4", "/%g1", "/a%%41"}) {
        EXPECT_THROW(components.setPercentEncodedPath(path), std::invalid_argument) << path;
    }
    EXPECT_EQ(components.percentEncodedPath(), "");
    for (const char* path : {"/a%41", "/%ff%FF", "%2e"}) {
        components.setPercentEncodedPath(path);
        EXPECT_EQ(components.percentEncodedPath(), path);
    }
}

TEST(PercentEncodingTest, EncodesAndDecodes) {
    EXPECT_EQ(addingPercentEncoding("a b%/?#", UrlCharacterSet::fragment), "a%20b%25/?%23");
    EXPECT_EQ(addingPercentEncoding("a;b", UrlCharacterSet::path), "a%3Bb");
    EXPECT_FALSE(addingPercentEncoding("\xFF", UrlCharacterSet::path));
    EXPECT_EQ(removingPercentEncoding("%2E%e2%82%AC"), ".€");
    EXPECT_FALSE(removingPercentEncoding("%"));
    EXPECT_FALSE(removingPercentEncoding("%2"));
    EXPECT_FALSE(removingPercentEncoding("%C3"));  // a lone lead byte is no text
}

TEST(FileCreationDateTest, ReadsBirthTimeOrReportsTheFailure) {
    const auto folder = std::filesystem::temp_directory_path() / ("url-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "created.txt";
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    const auto date = fileCreationDate(Url::fileUrl(file.string()));
    if (date) {  // file systems without birth times report none
        EXPECT_GE(*date, before);
        EXPECT_LE(*date, std::chrono::system_clock::now() + std::chrono::seconds(5));
    }
    try {
        fileCreationDate(Url::fileUrl((folder / "missing").string()));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), kNSCocoaErrorDomain);
        EXPECT_EQ(error.code(), 260);
    }
    EXPECT_THROW(fileCreationDate(*Url::parse("https://h/x")), PlatformError);
    try {
        fileCreationDate(
            *Url::parse("file://" + file.string() + "%00.png"));  // would examine the file itself
        ADD_FAILURE() << "no error for a name holding a NUL";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), 258);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
