#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CameraExtensionHost/SystemExtension/SystemExtensionProperties.h"
#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManagerError.h"
#include "CameraExtensionHost/SystemExtension/SystemExtensionState.h"
#include "Platform/foundation/log/UnifiedLog.h"

namespace {

using Case = SystemExtensionState::Case;
using Properties = sysext::ExtensionProperties;

struct StateRow {
    Case stateCase;
    const char* description;
    bool allowsInstallation;
    bool allowsUninstallation;
};

TEST(SystemExtensionState, EveryStateHasItsTextAndRules) {
    const StateRow rows[] = {
        {Case::unknown, "Unknown", true, true},
        {Case::notInstalled, "Not installed", true, false},
        {Case::awaitingUserApproval, "Awaiting user approval", true, true},
        {Case::installing, "Installing", false, true},
        {Case::installed, "Installed", false, true},
        {Case::disabled, "Disabled", true, true},
        {Case::requiresReboot, "Requires reboot", false, true},
        {Case::needsUpdate, "Needs update", true, true},
        {Case::uninstalling, "Uninstalling", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        const SystemExtensionState state(row.stateCase);
        EXPECT_EQ(state.description(), row.description);
        EXPECT_EQ(state.allowsInstallation(), row.allowsInstallation);
        EXPECT_EQ(state.allowsUninstallation(), row.allowsUninstallation);
    }
    const auto error = SystemExtensionState::error(withRepairedUserInfo(sysext::systemExtensionError(10)));
    EXPECT_EQ(error.description(),
              "Error: Installing System Extensions is not permitted by your security policy.");
    EXPECT_TRUE(error.allowsInstallation());
    EXPECT_TRUE(error.allowsUninstallation());
}

TEST(SystemExtensionState, ErrorStatesCompareByTheirErrorsAndThrowThemAgain) {
    const auto a = SystemExtensionState::error(sysext::systemExtensionError(4));
    EXPECT_EQ(a, SystemExtensionState::error(sysext::systemExtensionError(4)));
    EXPECT_NE(a, SystemExtensionState::error(sysext::systemExtensionError(5)));
    EXPECT_NE(a, SystemExtensionState(Case::unknown));
    EXPECT_EQ(SystemExtensionState(Case::installed), SystemExtensionState(Case::installed));
    try {
        std::rethrow_exception(a.carriedError());
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), 4);
    }
}

TEST(SystemExtensionRequestManagerError, CodesAndMessages) {
    using Error = SystemExtensionRequestManagerError;
    const Error inState(
        Error::failedWithRequestUnavailableInCurrentState{SystemExtensionState(Case::notInstalled)});
    EXPECT_EQ(inState.errorCode(), 0);
    EXPECT_EQ(inState.errorDomain(), "Error");
    EXPECT_EQ(inState.errorMessage(), "Request cannot be submitted in current state: Not installed");
    EXPECT_EQ(Error(Error::failedWithRequestUnavailableWhileRequestIsPending{}).errorCode(), 1);
    EXPECT_EQ(Error(Error::failedWithInconsistentRequestUpdate{}).errorMessage(),
              "Request update is inconsistent.");
    EXPECT_EQ(Error(Error::failedWithNonCriticalInconsistentRequestUpdate{}).errorCode(), 3);
    EXPECT_EQ(Error(Error::unknownState{}).errorMessage(), "State is unknown.");
    const Error retry(Error::activationMaySucceedOnRetry{4});
    EXPECT_EQ(retry.errorCode(), 5);
    EXPECT_EQ(retry.errorMessage(),
              "Activation failed with a possibly transient error (code: 4). A retry may succeed.");
}

struct RepairRow {
    std::int64_t code;
    const char* description;
    const char* suggestion;  // null: none
};

TEST(SystemExtensionErrorTexts, ErrorsWithoutUserInfoGetReadableTexts) {
    const char* corrupt = "The application download may be corrupt. Try downloading it again.";
    const RepairRow rows[] = {
        {1, "Unknown error occurred.", nullptr},
        {2, "System Extension is missing an entitlement.", corrupt},
        {3, "App containing System Extension to be activated must be in /Applications folder.",
         "Move the app bundle containing the System Extension to your /Applications folder and try again."},
        {4, "Extension not found in App bundle.", nullptr},
        {5, "Extension is missing an identifier.", nullptr},
        {6, "Duplicate extension identifier.", nullptr},
        {7, "Unknown extension category.", nullptr},
        {8, "Invalid code signature or missing entitlements", corrupt},
        {9, "Extension validation failed.", corrupt},
        {10, "Installing System Extensions is not permitted by your security policy.",
         "Contact your system administrator."},
        {11, "Extension cancelled by host.", nullptr},
        {12,
         "System Extension request failed because the system already has a pending request for the same "
         "identifier.",
         nullptr},
        {13, "the system was unable to obtain the proper authorization.", nullptr},
        {99, "Unknown error occurred.", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const auto repaired = withRepairedUserInfo(sysext::systemExtensionError(row.code));
        EXPECT_EQ(repaired.code(), row.code);
        EXPECT_EQ(repaired.domain(), sysext::kOSSystemExtensionErrorDomain);
        EXPECT_EQ(repaired.localizedDescription(), row.description);
        const auto suggestion = repaired.userInfo().find(sysext::kNSLocalizedRecoverySuggestionErrorKey);
        if (row.suggestion) {
            ASSERT_NE(suggestion, repaired.userInfo().end());
            EXPECT_EQ(*suggestion->second.asText(), row.suggestion);
        } else {
            EXPECT_EQ(suggestion, repaired.userInfo().end());
        }
    }
}

TEST(SystemExtensionErrorTexts, AnyUserInfoKeepsTheErrorUnchanged) {
    const auto error =
        sysext::systemExtensionError(2, {{platform::kNSDebugDescriptionErrorKey, std::string("debug")}});
    EXPECT_EQ(withRepairedUserInfo(error), error);
}

Properties copy(bool enabled, bool awaiting, bool uninstalling, std::string version = "1") {
    return Properties{"app.quolt.camera", std::move(version), "1.0", enabled, awaiting, uninstalling};
}

TEST(SystemExtensionProperties, MostRelevantPrefersEnabledThenAwaitingThenDisabledThenUninstalling) {
    const auto uninstalling = copy(false, false, true, "u");
    const auto disabled = copy(false, false, false, "d");
    const auto awaiting = copy(false, true, false, "a");
    const auto enabled = copy(true, false, false, "e");
    EXPECT_EQ(mostRelevant({uninstalling, disabled}), disabled);
    EXPECT_EQ(mostRelevant({awaiting, enabled}), enabled);
    EXPECT_EQ(mostRelevant({uninstalling, awaiting, disabled}), awaiting);
    EXPECT_EQ(mostRelevant({uninstalling}), uninstalling);
    EXPECT_EQ(mostRelevant({}), std::nullopt);
    EXPECT_EQ(activationState(enabled), SystemExtensionActivationState::enabled);
    EXPECT_EQ(activationState(awaiting), SystemExtensionActivationState::awaitingUserApproval);
    EXPECT_EQ(activationState(uninstalling), SystemExtensionActivationState::uninstalling);
    EXPECT_EQ(activationState(disabled), SystemExtensionActivationState::disabled);
    EXPECT_EQ(versionDescription(Properties{"app.quolt.camera", "42", "1.2.3"}),
              "app.quolt.camera v1.2.3 (42)");
}

// An application bundle in a temporary folder, optionally carrying the camera extension.
class CarriedExtension : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("sysext-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(app() / "Contents");
        previousSink_ = platform::setUnifiedLogCaptureSink(
            [this](const platform::UnifiedLogEntry& entry) { logged_.push_back(entry.message); });
    }
    void TearDown() override {
        platform::setUnifiedLogCaptureSink(previousSink_);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path app() const { return root_ / "Vistrel.app"; }
    void carry(const std::string& infoJson) {
        const auto contents =
            app() / "Contents/Library/SystemExtensions/app.quolt.camera.systemextension/Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents / "Info.json") << infoJson;
    }
    bool isOlder(const std::string& installedVersion, const std::string& identifier = "app.quolt.camera") {
        return isOlderThanSystemExtensionBundle(copy(true, false, false, installedVersion), identifier,
                                                *platform::Bundle::open(app()));
    }

    std::filesystem::path root_;
    std::vector<std::string> logged_;
    platform::UnifiedLogSink previousSink_;
};

TEST_F(CarriedExtension, ComparesVersionsWithDigitRunsAsNumbers) {
    carry(R"({"CFBundleVersion": "1.10"})");
    EXPECT_TRUE(isOlder("1.9"));
    EXPECT_FALSE(isOlder("1.10"));
    EXPECT_FALSE(isOlder("1.11"));
    EXPECT_TRUE(logged_.empty());
}

TEST_F(CarriedExtension, AnswersYesAndLogsWhenNothingCanBeCompared) {
    EXPECT_TRUE(isOlder("1"));  // no carried extension at all
    carry(R"({"CFBundleVersion": 7})");
    EXPECT_TRUE(isOlder("100"));
    carry(R"({"CFBundleShortVersionString": "1.0"})");
    EXPECT_TRUE(isOlder("100"));
    EXPECT_EQ(logged_.size(), 3u);
}

TEST_F(CarriedExtension, IdentifiersThatAreNoFileNameAreNeverLookedUp) {
    carry(R"({"CFBundleVersion": "1"})");
    for (const std::string identifier : {"", ".", "..", "../../etc/app.quolt.camera", "a/b"}) {
        SCOPED_TRACE(identifier);
        EXPECT_TRUE(isOlder("5", identifier));
    }
    EXPECT_EQ(logged_.size(), 5u);
    EXPECT_EQ(systemExtensionsUrl(*platform::Bundle::open(app())).path(),
              (app() / "Contents/Library/SystemExtensions").string());
}

}  // namespace
