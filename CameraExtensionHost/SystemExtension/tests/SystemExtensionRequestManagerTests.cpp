#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManager.h"
#include "Platform/appkit/Application.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/sysext/FakeExtensionService.h"

namespace {

using Manager = SystemExtensionRequestManager;
using Case = SystemExtensionState::Case;
using Error = SystemExtensionRequestManagerError;
using Properties = sysext::ExtensionProperties;
using sysext::FakeExtensionService;

constexpr char kIdentifier[] = "app.quolt.camera";

Properties installedCopy(bool enabled, bool awaiting, bool uninstalling, std::string version = "2") {
    return Properties{kIdentifier, std::move(version), "2.0", enabled, awaiting, uninstalling};
}
const Properties kEnabled = installedCopy(true, false, false);

struct RecordingDelegate : SystemExtensionRequestManagerDelegate {
    void didUpdateExtensionState(Manager&, const SystemExtensionState& state) override {
        states.push_back(state);
    }
    void didFailWithError(Manager&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const Error& managerError) {
            errorCodes.push_back(managerError.errorCode());
        } catch (...) {
            errorCodes.push_back(-1);
        }
    }
    void willReplaceExtension(Manager&, const Properties& existing, const Properties& replacement) override {
        replacements.emplace_back(existing, replacement);
    }
    std::vector<SystemExtensionState> states;
    std::vector<std::int64_t> errorCodes;
    std::vector<std::pair<Properties, Properties>> replacements;
};

// A manager over the scripted service, for an application that carries the extension in version "2".
class RequestManager : public ::testing::Test {
  protected:
    virtual platform::NSOperatingSystemVersion systemVersion() const { return {15, 1, 0}; }
    void SetUp() override {
        system.emplace(systemVersion());
        root_ = std::filesystem::temp_directory_path() /
                ("sysext-manager-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        const auto contents =
            root_ / "Vistrel.app/Contents/Library/SystemExtensions/app.quolt.camera.systemextension/Contents";
        std::filesystem::create_directories(contents);
        std::ofstream(contents / "Info.json") << R"({"CFBundleVersion": "2"})";
        manager = Manager::create(kIdentifier, service, platform::Bundle::open(root_ / "Vistrel.app"));
        env.run(manager->start(delegate));
    }
    void TearDown() override {
        EXPECT_TRUE(env.diagnostics().empty()) << env.diagnostics().front();
        std::filesystem::remove_all(root_);
    }

    template <typename T>
    rt::TaskHandle<T> start(rt::Task<T> task) {
        auto handle = rt::spawn(env.main(), std::move(task));
        env.runUntilIdle();
        return handle;
    }
    // Answers the oldest unanswered request with `answer(request)` and runs what follows.
    template <typename Answer>
    std::shared_ptr<sysext::Request> answer(Answer answerWith) {
        auto request = service.take();
        answerWith(request);
        env.runUntilIdle();
        return request;
    }
    template <typename T>
    std::int64_t managerErrorCode(const rt::TaskHandle<T>& handle) {
        try {
            handle.get();
        } catch (const Error& error) {
            return error.errorCode();
        }
        return -1;
    }

    std::filesystem::path root_;
    // A system with the workspace's notices unless a test says otherwise (set before the manager starts).
    std::optional<platform::ProcessInfoSystem::ScopedOperatingSystemVersion> system;
    rt::TaskEnvironment env;
    FakeExtensionService service;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Manager> manager;
};

TEST_F(RequestManager, ExtensionStateSumsUpTheInstalledCopies) {
    const struct {
        std::vector<Properties> installed;
        Case expected;
    } rows[] = {
        {{}, Case::notInstalled},
        {{kEnabled}, Case::installed},
        {{installedCopy(true, false, false, "1")}, Case::needsUpdate},
        {{installedCopy(true, false, false, "10")}, Case::installed},
        {{installedCopy(false, false, false)}, Case::disabled},
        {{installedCopy(false, true, false)}, Case::awaitingUserApproval},
        {{installedCopy(false, false, true), installedCopy(false, true, false)}, Case::awaitingUserApproval},
        {{installedCopy(false, false, true)}, Case::uninstalling},
    };
    for (const auto& row : rows) {
        service.answerPropertiesWith(row.installed);
        EXPECT_EQ(env.run(manager->extensionState()), SystemExtensionState(row.expected));
    }
    service.answerPropertiesWith(std::vector{kEnabled});
    EXPECT_EQ(env.run(manager->extensionProperties()), std::vector{kEnabled});
}

TEST_F(RequestManager, InstallNeedingApprovalReportsTheLateCompletionToTheDelegate) {
    service.answerPropertiesWith(std::vector<Properties>{});
    auto activation = start(manager->requestActivation());
    const auto request = answer([](auto& r) { FakeExtensionService::needsUserApproval(r); });
    EXPECT_EQ(request->kind(), sysext::RequestKind::activation);
    EXPECT_EQ(activation.get(), SystemExtensionState(Case::awaitingUserApproval));

    FakeExtensionService::finish(request, sysext::RequestResult::completed);  // the user approves later
    env.runUntilIdle();
    EXPECT_EQ(delegate->states, std::vector{SystemExtensionState(Case::installed)});
    EXPECT_TRUE(delegate->errorCodes.empty());
}

TEST_F(RequestManager, CompletedActivationReadsTheStateAgain) {
    service.answerPropertiesWith(std::vector<Properties>{});
    auto update = start(manager->requestActivation());
    service.answerPropertiesWith(std::vector{installedCopy(true, false, false, "1")});
    answer([](auto& r) { FakeExtensionService::finish(r, sysext::RequestResult::completed); });
    EXPECT_EQ(update.get(), SystemExtensionState(Case::needsUpdate));

    service.answerPropertiesWith(std::vector<Properties>{});
    auto install = start(manager->requestActivation());
    service.answerPropertiesWith(std::vector{kEnabled});
    answer([](auto& r) { FakeExtensionService::finish(r, sysext::RequestResult::completed); });
    EXPECT_EQ(install.get(), SystemExtensionState(Case::installed));
    EXPECT_EQ(service.submitted().size(), 6u);  // read, activate, read again; twice
}

TEST_F(RequestManager, ResultsOfActivationAndDeactivation) {
    const struct {
        std::vector<Properties> installed;
        bool activate;
        sysext::RequestResult result;
        Case expected;
    } rows[] = {
        {{}, true, sysext::RequestResult::willCompleteAfterReboot, Case::requiresReboot},
        {{installedCopy(true, false, false, "1")},
         true,
         sysext::RequestResult::willCompleteAfterReboot,
         Case::requiresReboot},
        {{kEnabled}, false, sysext::RequestResult::completed, Case::uninstalling},
        {{kEnabled}, false, sysext::RequestResult::willCompleteAfterReboot, Case::requiresReboot},
    };
    for (const auto& row : rows) {
        service.answerPropertiesWith(row.installed);
        auto handle = start(row.activate ? manager->requestActivation() : manager->requestDeactivation());
        answer([&](auto& r) { FakeExtensionService::finish(r, row.result); });
        EXPECT_EQ(handle.get(), SystemExtensionState(row.expected));
    }
    service.answerPropertiesWith(std::vector{kEnabled});
    auto odd = start(manager->requestDeactivation());
    answer([](auto& r) { FakeExtensionService::finish(r, sysext::RequestResult(7)); });
    EXPECT_EQ(managerErrorCode(odd), 4);  // unknownState
}

TEST_F(RequestManager, RequestsRefusedInTheirStateNeverReachTheService) {
    service.answerPropertiesWith(std::vector<Properties>{});
    try {
        env.run(manager->requestDeactivation());
        FAIL() << "deactivation while not installed succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCode(), 0);
        EXPECT_EQ(error.errorMessage(), "Request cannot be submitted in current state: Not installed");
    }
    service.answerPropertiesWith(std::vector{kEnabled});
    auto activation = start(manager->requestActivation());
    EXPECT_EQ(managerErrorCode(activation), 0);
    service.answerPropertiesWith(std::vector{installedCopy(false, false, true)});
    auto deactivation = start(manager->requestDeactivation());
    EXPECT_EQ(managerErrorCode(deactivation), 0);
    EXPECT_EQ(service.pendingCount(), 0u);
}

TEST_F(RequestManager, FailuresCarryTheServiceErrorWithReadableTexts) {
    service.answerPropertiesWith(std::vector<Properties>{});
    for (std::int64_t code = 1; code <= 13; ++code) {
        SCOPED_TRACE(code);
        auto activation = start(manager->requestActivation());
        answer([&](auto& r) { FakeExtensionService::fail(r, sysext::systemExtensionError(code)); });
        try {
            activation.get();
            FAIL() << "activation succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(code, sysext::kExtensionNotFound);
            EXPECT_EQ(error.errorCode(), 5);
            EXPECT_EQ(error.errorMessage(),
                      "Activation failed with a possibly transient error (code: 4). A retry may succeed.");
        } catch (const platform::PlatformError& error) {
            EXPECT_NE(code, sysext::kExtensionNotFound);
            EXPECT_EQ(error, withRepairedUserInfo(sysext::systemExtensionError(code)));
        }
    }
    // An error of another domain passes as it is.
    auto other = start(manager->requestActivation());
    const platform::PlatformError posix = platform::PlatformError::posix(EIO);
    answer([&](auto& r) { FakeExtensionService::fail(r, posix); });
    EXPECT_THROW(
        try { other.get(); } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error, posix);
            throw;
        },
        platform::PlatformError);
    EXPECT_TRUE(delegate->errorCodes.empty());
}

TEST_F(RequestManager, WaitingCallersRunOneAtATimeInOrder) {
    auto first = start(manager->extensionState());
    auto second = start(manager->extensionProperties());
    auto third = start(manager->extensionState());
    auto cancelled = start(manager->extensionState());
    auto fourth = start(manager->extensionState());
    EXPECT_EQ(service.pendingCount(), 1u);

    cancelled.cancel();
    env.runUntilIdle();
    EXPECT_THROW(cancelled.get(), rt::CancellationError);

    answer([](auto& r) { FakeExtensionService::foundProperties(r, {}); });
    EXPECT_EQ(first.get(), SystemExtensionState(Case::notInstalled));
    EXPECT_FALSE(second.isDone());
    EXPECT_EQ(service.pendingCount(), 1u);
    answer([](auto& r) { FakeExtensionService::foundProperties(r, {kEnabled}); });
    EXPECT_EQ(second.get(), std::vector{kEnabled});
    answer([](auto& r) { FakeExtensionService::foundProperties(r, {installedCopy(false, true, false)}); });
    EXPECT_EQ(third.get(), SystemExtensionState(Case::awaitingUserApproval));
    answer([](auto& r) { FakeExtensionService::foundProperties(r, {installedCopy(false, false, false)}); });
    EXPECT_EQ(fourth.get(), SystemExtensionState(Case::disabled));
    EXPECT_EQ(service.submitted().size(), 4u);
    EXPECT_EQ(service.pendingCount(), 0u);
}

TEST_F(RequestManager, AFailedPropertiesReadFreesTheSlot) {
    auto read = start(manager->extensionProperties());
    auto next = start(manager->extensionState());
    answer([](auto& r) {
        FakeExtensionService::fail(r, sysext::systemExtensionError(sysext::kAuthorizationRequired));
    });
    try {
        read.get();
        FAIL() << "the failed read succeeded";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), sysext::kAuthorizationRequired);
        EXPECT_EQ(error.localizedDescription(), "the system was unable to obtain the proper authorization.");
    }
    EXPECT_EQ(delegate->errorCodes, std::vector<std::int64_t>{3});

    auto approval = start(manager->extensionProperties());
    answer([](auto& r) { FakeExtensionService::foundProperties(r, {}); });  // the waiting read goes first
    EXPECT_EQ(next.get(), SystemExtensionState(Case::notInstalled));
    answer([](auto& r) { FakeExtensionService::needsUserApproval(r); });
    EXPECT_EQ(managerErrorCode(approval), 3);
    EXPECT_EQ(delegate->errorCodes, (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(service.pendingCount(), 0u);
}

TEST_F(RequestManager, AnswersForNoPendingRequestReachTheDelegate) {
    auto read = start(manager->extensionState());
    const auto request = answer([](auto& r) { FakeExtensionService::foundProperties(r, {}); });
    ASSERT_TRUE(read.isDone());

    FakeExtensionService::foundProperties(request, {});
    FakeExtensionService::needsUserApproval(request);
    FakeExtensionService::fail(request, sysext::systemExtensionError(1));
    FakeExtensionService::finish(request, sysext::RequestResult::completed);
    const auto deactivation = sysext::Request::deactivation(
        kIdentifier, std::make_shared<rt::DispatchQueue>("late"), service.submitted().front()->delegate());
    FakeExtensionService::finish(deactivation, sysext::RequestResult::completed);
    FakeExtensionService::finish(deactivation, sysext::RequestResult::willCompleteAfterReboot);
    env.runUntilIdle();
    EXPECT_EQ(delegate->errorCodes, (std::vector<std::int64_t>{2, 3, 3, 2}));
    EXPECT_EQ(delegate->states, (std::vector{SystemExtensionState(Case::uninstalling),
                                             SystemExtensionState(Case::requiresReboot)}));

    // A result for the pending properties read ends it instead of holding the slot.
    auto pending = start(manager->extensionState());
    answer([](auto& r) { FakeExtensionService::finish(r, sysext::RequestResult::completed); });
    EXPECT_EQ(managerErrorCode(pending), 2);
    service.answerPropertiesWith(std::vector{kEnabled});
    EXPECT_EQ(env.run(manager->extensionState()), SystemExtensionState(Case::installed));
}

TEST_F(RequestManager, LateAnswersAfterTheManagerIsGoneAreDropped) {
    service.answerPropertiesWith(std::vector<Properties>{});
    auto activation = start(manager->requestActivation());
    const auto request = answer([](auto& r) { FakeExtensionService::needsUserApproval(r); });
    EXPECT_EQ(activation.get(), SystemExtensionState(Case::awaitingUserApproval));
    manager.reset();

    FakeExtensionService::finish(request, sysext::RequestResult::completed);
    FakeExtensionService::fail(request, sysext::systemExtensionError(1));
    std::optional<sysext::ReplacementAction> replacement = sysext::ReplacementAction::cancel;
    FakeExtensionService::askReplacement(request, kEnabled, kEnabled,
                                         [&](auto action) { replacement = action; });
    service.notifyWillEnable(kEnabled);
    env.runUntilIdle();
    EXPECT_TRUE(delegate->states.empty());
    EXPECT_TRUE(delegate->errorCodes.empty());
    EXPECT_EQ(replacement, std::nullopt);  // nobody is left to ask
}

TEST_F(RequestManager, ReplacingAnInstalledCopyIsAlwaysAccepted) {
    service.answerPropertiesWith(std::vector{installedCopy(true, false, false, "1")});
    auto activation = start(manager->requestActivation());
    const auto request = service.take();
    std::optional<sysext::ReplacementAction> action;
    FakeExtensionService::askReplacement(request, installedCopy(true, false, false, "1"), kEnabled,
                                         [&](auto answer) { action = answer; });
    env.runUntilIdle();
    EXPECT_EQ(action, sysext::ReplacementAction::replace);
    ASSERT_EQ(delegate->replacements.size(), 1u);
    EXPECT_EQ(delegate->replacements[0].first.bundleVersion, "1");
    EXPECT_EQ(delegate->replacements[0].second, kEnabled);

    service.answerPropertiesWith(std::vector{kEnabled});
    FakeExtensionService::finish(request, sysext::RequestResult::completed);
    env.runUntilIdle();
    EXPECT_EQ(activation.get(), SystemExtensionState(Case::installed));
}

TEST_F(RequestManager, WorkspaceNoticesForTheExtensionReachTheDelegateUntilStopped) {
    service.notifyWillEnable(kEnabled);
    service.notifyWillDisable(kEnabled);
    service.notifyWillEnable(Properties{"app.other.extension", "1", "1"});
    service.answerPropertiesWith(std::vector{installedCopy(false, true, false)});
    service.notifyWillBecomeInactive(kEnabled);  // still awaiting approval: nothing to say
    env.runUntilIdle();
    service.answerPropertiesWith(std::vector<Properties>{});
    service.notifyWillBecomeInactive(kEnabled);
    env.runUntilIdle();
    service.answerPropertiesWith(std::nullopt);
    service.notifyWillBecomeInactive(kEnabled);  // the read fails: nothing
    env.runUntilIdle();
    answer([](auto& r) { FakeExtensionService::fail(r, sysext::systemExtensionError(1)); });
    EXPECT_EQ(delegate->states, (std::vector{SystemExtensionState(Case::installed),
                                             SystemExtensionState(Case::awaitingUserApproval),
                                             SystemExtensionState(Case::uninstalling)}));
    EXPECT_TRUE(delegate->errorCodes.empty());

    env.run(manager->stop());
    EXPECT_EQ(service.observerCount(), 0u);
    service.notifyWillEnable(kEnabled);
    env.runUntilIdle();
    EXPECT_EQ(delegate->states.size(), 3u);
}

TEST_F(RequestManager, StartFailsWhenTheWorkspaceRefuses) {
    env.run(manager->stop());
    service.refuseObserversWith(sysext::systemExtensionError(sysext::kAuthorizationRequired));
    EXPECT_THROW(env.run(manager->start(delegate)), platform::PlatformError);
}

// Before system 15.1 there are no workspace notices: the manager looks when the application resigns and
// becomes active again.
class RequestManagerBeforeWorkspaceNotices : public RequestManager {
  protected:
    platform::NSOperatingSystemVersion systemVersion() const override { return {15, 0, 0}; }
    static void post(const char* name, const void* sender = &platform::NSApplication::shared()) {
        platform::NotificationCenter::defaultCenter().post({name, sender, {}});
    }
};

TEST_F(RequestManagerBeforeWorkspaceNotices, AChangeWhileTheApplicationWasInactiveIsReportedOnReturn) {
    EXPECT_EQ(service.observerCount(), 0u) << "no workspace on this system";
    service.answerPropertiesWith(std::vector{installedCopy(false, true, false)});
    post(platform::kNSApplicationDidResignActiveNotification);
    env.runUntilIdle();
    post(platform::kNSApplicationDidBecomeActiveNotification);  // nothing changed meanwhile
    env.runUntilIdle();
    EXPECT_TRUE(delegate->states.empty());

    service.answerPropertiesWith(std::vector{kEnabled});  // approved in the settings meanwhile
    post(platform::kNSApplicationDidBecomeActiveNotification);
    post(platform::kNSApplicationDidBecomeActiveNotification, this);  // another sender: not the application
    env.runUntilIdle();
    EXPECT_EQ(delegate->states, std::vector{SystemExtensionState(Case::installed)});
    EXPECT_EQ(delegate->errorCodes, std::vector<std::int64_t>{}) << "workspace notices would have no part";
}

TEST_F(RequestManagerBeforeWorkspaceNotices, FailedReadsReachTheDelegateAndStopEndsTheLooking) {
    service.answerPropertiesWith(std::vector{kEnabled});
    post(platform::kNSApplicationDidResignActiveNotification);
    env.runUntilIdle();
    service.answerPropertiesWith(std::nullopt);  // reads now wait for a scripted answer
    post(platform::kNSApplicationDidResignActiveNotification);
    env.runUntilIdle();
    answer([](auto& r) { FakeExtensionService::fail(r, sysext::systemExtensionError(1)); });
    EXPECT_EQ(delegate->errorCodes, std::vector<std::int64_t>{-1});
    service.answerPropertiesWith(std::vector{kEnabled});
    post(platform::kNSApplicationDidBecomeActiveNotification);  // the remembered state stayed: enabled
    env.runUntilIdle();
    EXPECT_TRUE(delegate->states.empty());

    env.run(manager->stop());
    service.answerPropertiesWith(std::vector<Properties>{});
    post(platform::kNSApplicationDidBecomeActiveNotification);
    env.runUntilIdle();
    EXPECT_TRUE(delegate->states.empty());
    EXPECT_EQ(service.submitted().size(), 3u) << "no read after stop";
}

}  // namespace
