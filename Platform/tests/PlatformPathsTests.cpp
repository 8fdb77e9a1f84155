// The folder check every folder of ours goes through: the runtime folder in a shared temporary folder,
// links, another user's folder, and a folder of ours with wider rights.
#include "Platform/foundation/PlatformPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

namespace fs = std::filesystem;

// An environment without the platform root and the runtime folder variable, with its own temporary
// folder, as on a system without a per-user runtime folder.
class SharedTemporaryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = sandbox.root() / "shared-tmp";
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
        for (const char* name : {platform::kPlatformRootVariable, "XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    }
    static std::optional<std::string> refusal(const fs::path& folder) {
        try {
            platform::createPrivateDirectories(folder);
            return std::nullopt;
        } catch (const platform::PlatformError& error) {
            return error.localizedDescription();
        }
    }

    testsupport::PlatformSandbox sandbox;
    fs::path tmp;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(SharedTemporaryFolder, RuntimeFolderFallsBackToAPrivateFolderOfTheUser) {
    const auto runtime = platform::runtimeFolder();
    EXPECT_EQ(runtime, tmp / ("vurirev-run-" + std::to_string(::getuid())));
    EXPECT_EQ(refusal(runtime / "xpc"), std::nullopt);
    EXPECT_EQ(mode(runtime), 0700u);
    EXPECT_EQ(mode(runtime / "xpc"), 0700u);
}

// Another user made the fixed name first: refused, and nothing of ours is made in it.
TEST_F(SharedTemporaryFolder, AnotherUsersRuntimeFolderIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const auto runtime = platform::runtimeFolder();
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::all);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    const auto refused = refusal(runtime / "menubar");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("is not a folder private to this user"), std::string::npos) << *refused;
    EXPECT_NE(refused->find(runtime.string()), std::string::npos) << *refused;
    EXPECT_FALSE(fs::exists(runtime / "menubar"));
    EXPECT_EQ(mode(runtime), 0777u);  // not ours to change
}

TEST_F(SharedTemporaryFolder, LinksAndFilesAreRefusedAndOurWideFoldersMadePrivate) {
    const auto runtime = platform::runtimeFolder();
    const auto elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere, runtime);
    EXPECT_TRUE(refusal(runtime / "workspace"));
    EXPECT_TRUE(refusal(runtime));
    fs::remove(runtime);

    // A folder of ours below the runtime folder made with wider rights (an earlier version, a umask).
    fs::create_directories(runtime / "notify");
    fs::permissions(runtime, fs::perms::all);
    fs::permissions(runtime / "notify",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(refusal(runtime / "notify"), std::nullopt);
    EXPECT_EQ(mode(runtime), 0700u);
    EXPECT_EQ(mode(runtime / "notify"), 0700u);

    // A link inside our folder is refused too, and a folder outside our base folders is checked alone.
    fs::create_directory_symlink(elsewhere, runtime / "camera");
    EXPECT_TRUE(refusal(runtime / "camera"));
    EXPECT_TRUE(refusal(runtime / "camera" / "inner"));
    const auto alone = sandbox.root() / "alone" / "inner";
    EXPECT_EQ(refusal(alone), std::nullopt);
    EXPECT_EQ(mode(alone), 0700u);
    EXPECT_NO_THROW(platform::requirePrivateFolder(alone));
    EXPECT_THROW(platform::requirePrivateFolder(sandbox.root() / "missing"), platform::PlatformError);
}

}  // namespace
