#include "Platform/foundation/reporting/ErrorReportClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <typeinfo>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/TextBounds.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/runtime/Diagnostics.h"

namespace platform::reporting {
namespace {

std::atomic<ErrorReportClient*> terminateClient{nullptr};
std::terminate_handler previousTerminateHandler = nullptr;

std::string newEventId() {
    std::string id = ProcessInfo::globallyUniqueString();
    std::erase(id, '-');
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    return id;
}

// The platform's name for an error object's type: its domain and code.
ExceptionRecord recordFor(const PlatformError& error) {
    return {shortenedText(error.domain() + " Code=" + std::to_string(error.code()),
                          ErrorReportClient::kMaximumTextBytes),
            shortenedText(error.description(), ErrorReportClient::kMaximumTextBytes)};
}

}  // namespace

ErrorReportClient::ErrorReportClient(rt::Clock& clock) : clock_(&clock) {}

ErrorReportClient::~ErrorReportClient() {
    ErrorReportClient* self = this;
    if (ownsTerminateHandler_ && terminateClient.compare_exchange_strong(self, nullptr)) {
        std::set_terminate(previousTerminateHandler);
    }
}

ErrorReportClient& ErrorReportClient::shared() {
    static ErrorReportClient* client = new ErrorReportClient(rt::SystemClock::shared());
    return *client;
}

void ErrorReportClient::start(Options options) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    options_ = std::move(options);
    if (options_.spoolFolder.empty()) options_.spoolFolder = stateFolder() / "ErrorReports";
    if (options_.enableUncaughtExceptionReporting) {
        ErrorReportClient* none = nullptr;
        if (terminateClient.compare_exchange_strong(none, this)) {
            ownsTerminateHandler_ = true;
            previousTerminateHandler = std::set_terminate(&ErrorReportClient::onTerminate);
        }
    }
}

bool ErrorReportClient::isEnabled() const {
    return started_.load(std::memory_order_acquire);
}

std::filesystem::path ErrorReportClient::spoolFile() const {
    std::lock_guard lock(mutex_);
    const auto folder = options_.spoolFolder.empty() ? stateFolder() / "ErrorReports" : options_.spoolFolder;
    return folder / "events.jsonl";
}

void ErrorReportClient::configureScope(const std::function<void(Scope&)>& configure) {
    std::lock_guard lock(mutex_);
    if (started_ && configure) configure(scope_);
}

void ErrorReportClient::captureMessage(const std::string& text,
                                       const std::function<void(Scope&)>& configure) {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    Event event;
    event.level = Level::info;
    event.message = Message{shortenedText(text, kMaximumTextBytes)};
    captureLocked(std::move(event), configure);
}

void ErrorReportClient::captureError(const PlatformError& error,
                                     const std::function<void(Scope&)>& configure) {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    Event event;
    event.level = Level::error;
    event.exceptions.push_back(recordFor(error));
    for (auto cause = error.underlyingError(); cause; cause = cause->underlyingError()) {
        event.exceptions.push_back(recordFor(*cause));
    }
    captureLocked(std::move(event), configure);
}

void ErrorReportClient::addBreadcrumb(Breadcrumb breadcrumb) {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    breadcrumb.timestamp = clock_->wallNow();
    breadcrumb.category = shortenedText(breadcrumb.category, kMaximumTextBytes);
    if (breadcrumb.message) breadcrumb.message = shortenedText(*breadcrumb.message, kMaximumTextBytes);
    if (breadcrumb.data) {
        for (auto& [key, value] : *breadcrumb.data) value = shortenedText(value, kMaximumTextBytes);
    }
    if (options_.beforeBreadcrumb) {
        auto kept = options_.beforeBreadcrumb(std::move(breadcrumb));
        if (!kept) return;
        breadcrumb = std::move(*kept);
    }
    if (options_.maxBreadcrumbs == 0) return;
    if (breadcrumbs_.size() >= options_.maxBreadcrumbs) breadcrumbs_.pop_front();
    breadcrumbs_.push_back(std::move(breadcrumb));
}

void ErrorReportClient::captureLocked(Event event, const std::function<void(Scope&)>& configure) {
    Scope scope = scope_;  // the event's own scope starts as a copy of the current one
    if (configure) configure(scope);
    event.eventId = newEventId();
    event.timestamp = clock_->wallNow();
    event.environment = options_.environment;
    event.tags = scope.tags;
    if (!scope.contexts.empty()) event.context = scope.contexts;
    event.fingerprint = scope.fingerprint;
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    if (options_.beforeSend) {
        auto kept = options_.beforeSend(std::move(event));
        if (!kept) return;
        event = std::move(*kept);
    }
    writeLocked(event);
}

void ErrorReportClient::writeLocked(const Event& event) {
    std::string line = toJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    const auto folder = options_.spoolFolder;
    const auto file = folder / "events.jsonl";
    try {
        createPrivateDirectories(folder);
    } catch (const std::exception& error) {
        rt::reportDiagnostic(std::string("error reports: cannot create the spool folder: ") + error.what());
        return;
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        rt::reportDiagnostic("error reports: cannot open the spool " + file.string());
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) spoolBytes_ = static_cast<std::size_t>(info.st_size);
    if (spoolBytes_ + line.size() > kMaximumSpoolBytes) {
        ::close(fd);
        rt::reportDiagnostic("error reports: the spool is full; an event was dropped");
        return;
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        rt::reportDiagnostic("error reports: an event could not be written to the spool");
    }
}

void ErrorReportClient::onTerminate() {
    ErrorReportClient* client = terminateClient.load();
    if (client != nullptr) {
        if (auto current = std::current_exception()) {
            Event event;
            event.level = Level::fatal;
            event.mechanism = "crash";
            try {
                std::rethrow_exception(current);
            } catch (const PlatformError& error) {
                event.exceptions.push_back(recordFor(error));
            } catch (const std::exception& error) {
                event.exceptions.push_back({typeid(error).name(), error.what()});
            } catch (...) {
                event.exceptions.push_back({"unknown", "an exception of unknown type"});
            }
            // A terminate raised while the client is busy on this thread must not wait for itself.
            std::unique_lock lock(client->mutex_, std::try_to_lock);
            if (lock.owns_lock() && client->started_) client->captureLocked(std::move(event), {});
        }
    }
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

}  // namespace platform::reporting
