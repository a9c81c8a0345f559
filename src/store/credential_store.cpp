#include "store/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <qt6keychain/keychain.h>

#if defined(__unix__) && !defined(__APPLE__)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#define VELNO_SECRET_SERVICE 1
#endif

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.keychain");

// The thread every keychain job lives on. The jobs report through Qt signals (the
// Secret Service backend through GLib callbacks first), so they need a running event
// loop. With one of their own, no caller ever runs an event loop for them, where a
// timer or a queued call could re-enter the caller while it waits.
class KeychainThread {
public:
    // Started on first use and never stopped: it holds nothing the process has to
    // finish, and it blocks nothing at exit.
    static KeychainThread& instance() {
        static KeychainThread thread;
        return thread;
    }

    // Runs `fn` on the keychain thread.
    void post(std::function<void()> fn) { QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection); }

private:
    KeychainThread() {
        std::thread([this] {
            QEventLoop loop;  // gives this thread its event dispatcher
            QObject context;
            {
                std::lock_guard lock(mutex_);
                context_ = &context;
                started_.notify_one();
            }
            loop.exec();
        }).detach();
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return context_ != nullptr; });
    }

    std::mutex mutex_;
    std::condition_variable started_;
    QObject* context_ = nullptr;
};

// Whether the session has a Secret Service, running or startable. QtKeychain reports
// a missing bus, a missing service and a service that refused alike (OtherError,
// with a message in the user's language), so the bus itself is asked.
bool credential_service_missing() {
#if defined(VELNO_SECRET_SERVICE)
    static const QString SECRET_SERVICE = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return true;
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return false;
    const QDBusReply<bool> running = names->isServiceRegistered(SECRET_SERVICE);
    if (!running.isValid() || running.value()) return false;
    const QDBusReply<QStringList> startable = names->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && !startable.value().contains(SECRET_SERVICE);
#else
    return false;
#endif
}

// What the jobs of one call report. Shared with the keychain thread, so a job that
// finishes after its caller stopped waiting still has somewhere to report to.
struct Batch {
    struct Outcome {
        bool finished = false;
        QKeychain::Error error = QKeychain::NoError;
        std::string value;  // of a read
    };
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, Outcome> outcomes;
    size_t pending = 0;
    bool complete = false;
    bool service_missing = false;
};

CredentialStore::Status status_of(const Batch::Outcome& outcome, bool service_missing) {
    if (!outcome.finished) return CredentialStore::Status::Failed;  // no answer within the time limit
    switch (outcome.error) {
    case QKeychain::NoError: return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound: return CredentialStore::Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return CredentialStore::Status::Unavailable;
    case QKeychain::OtherError:
        return service_missing ? CredentialStore::Status::Unavailable : CredentialStore::Status::Failed;
    default: return CredentialStore::Status::Failed;
    }
}

void finish(const std::shared_ptr<Batch>& batch, const std::string& key, QKeychain::Job* job) {
    Batch::Outcome outcome{true, job->error(), {}};
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job); read && outcome.error == QKeychain::NoError)
        outcome.value = read->textData().toStdString();
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        logger.debug("Credential store job for {} failed: error {}, {}", key, static_cast<int>(outcome.error),
                     job->errorString().toStdString());
    bool last = false, other_error = false;
    {
        std::lock_guard lock(batch->mutex);
        batch->outcomes[key] = std::move(outcome);
        last = --batch->pending == 0;
        if (last)
            for (const auto& [name, o] : batch->outcomes) other_error |= o.error == QKeychain::OtherError;
    }
    if (!last) return;
    const bool missing = other_error && credential_service_missing();
    {
        std::lock_guard lock(batch->mutex);
        batch->service_missing = missing;
        batch->complete = true;
    }
    batch->done.notify_all();
}

using MakeJob = std::function<QKeychain::Job*(const std::string& key)>;

// Starts one job per key on the keychain thread and waits until all have finished or
// the time limit has passed. Jobs still pending then delete themselves when they
// finish; their results are no longer wanted.
template <typename Result>
std::map<std::string, Result> run_jobs(const std::vector<std::string>& keys, std::chrono::milliseconds limit,
                                       MakeJob make_job, Result (*result_of)(const Batch::Outcome&, bool)) {
    auto batch = std::make_shared<Batch>();
    for (const auto& key : keys) batch->outcomes[key];
    batch->pending = keys.size();
    batch->complete = keys.empty();
    if (!keys.empty()) {
        KeychainThread::instance().post([batch, keys, make_job = std::move(make_job)] {
            for (const auto& key : keys) {
                QKeychain::Job* job = make_job(key);
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished,
                                 [batch, key](QKeychain::Job* done) { finish(batch, key, done); });
                job->start();
            }
        });
    }
    std::unique_lock lock(batch->mutex);
    if (!batch->done.wait_for(lock, limit, [&] { return batch->complete; }))
        logger.debug("The credential store did not answer within {} ms", limit.count());
    std::map<std::string, Result> results;
    for (const auto& [key, outcome] : batch->outcomes) results[key] = result_of(outcome, batch->service_missing);
    return results;
}

CredentialStore::Entry entry_of(const Batch::Outcome& outcome, bool service_missing) {
    CredentialStore::Entry entry{status_of(outcome, service_missing), {}};
    if (entry.status == CredentialStore::Status::Ok) entry.value = outcome.value;
    return entry;
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

std::map<std::string, CredentialStore::Entry> KeychainCredentialStore::read(const std::vector<std::string>& keys) {
    if (!QCoreApplication::instance()) {
        std::map<std::string, Entry> result;
        for (const auto& key : keys) result[key] = Entry{Status::Unavailable, {}};
        return result;
    }
    return run_jobs<Entry>(
        keys, time_limit_,
        [](const std::string& key) -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE));
            job->setKey(QString::fromStdString(key));
            return job;
        },
        entry_of);
}

std::map<std::string, CredentialStore::Status> KeychainCredentialStore::write(
    const std::map<std::string, std::string>& values) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) keys.push_back(key);
    if (!QCoreApplication::instance()) {
        std::map<std::string, Status> result;
        for (const auto& key : keys) result[key] = Status::Unavailable;
        return result;
    }
    auto result = run_jobs<Status>(
        keys, time_limit_,
        [values](const std::string& key) -> QKeychain::Job* {
            const std::string& value = values.at(key);
            if (value.empty()) {
                auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(SERVICE));
                job->setKey(QString::fromStdString(key));
                return job;
            }
            auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(SERVICE));
            job->setKey(QString::fromStdString(key));
            job->setTextData(QString::fromStdString(value));
            return job;
        },
        status_of);
    // Removing an entry that is not there is what was asked for.
    for (auto& [key, status] : result)
        if (status == Status::NotFound && values.at(key).empty()) status = Status::Ok;
    return result;
}

}  // namespace velno
