#include "store/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace velno {
namespace {

CredentialStore::Status status_of(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError: return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound: return CredentialStore::Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:  // what the Secret Service backend reports with no D-Bus service
        return CredentialStore::Status::Unavailable;
    default: return CredentialStore::Status::Failed;
    }
}

// Starts one job per key, then runs a local event loop until every job has
// finished or the time limit has passed. Jobs still pending delete themselves when
// they finish; their results are no longer wanted.
template <typename MakeJob, typename OnFinished>
void run_jobs(const std::vector<std::string>& keys, std::chrono::milliseconds limit, MakeJob make_job,
              OnFinished on_finished) {
    QEventLoop loop;
    QObject receiver;  // disconnects every job from this frame when the frame ends
    size_t pending = keys.size();
    for (const auto& key : keys) {
        QKeychain::Job* job = make_job(key);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, &receiver, [&, key](QKeychain::Job* done) {
            on_finished(key, done);
            if (--pending == 0) loop.quit();
        });
        job->start();
    }
    if (pending == 0) return;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

std::map<std::string, CredentialStore::Entry> KeychainCredentialStore::read(const std::vector<std::string>& keys) {
    std::map<std::string, Entry> result;
    for (const auto& key : keys) result[key] = Entry{Status::Failed, {}};  // stays so on a time-out
    if (!QCoreApplication::instance()) {
        for (auto& [key, entry] : result) entry.status = Status::Unavailable;
        return result;
    }
    run_jobs(
        keys, time_limit_,
        [](const std::string& key) {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE));
            job->setKey(QString::fromStdString(key));
            return job;
        },
        [&](const std::string& key, QKeychain::Job* job) {
            auto* read_job = static_cast<QKeychain::ReadPasswordJob*>(job);
            Entry& entry = result[key];
            entry.status = status_of(job->error());
            if (entry.status == Status::Ok) entry.value = read_job->textData().toStdString();
        });
    return result;
}

std::map<std::string, CredentialStore::Status> KeychainCredentialStore::write(
    const std::map<std::string, std::string>& values) {
    std::map<std::string, Status> result;
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) {
        keys.push_back(key);
        result[key] = Status::Failed;
    }
    if (!QCoreApplication::instance()) {
        for (auto& [key, status] : result) status = Status::Unavailable;
        return result;
    }
    run_jobs(
        keys, time_limit_,
        [&](const std::string& key) -> QKeychain::Job* {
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
        [&](const std::string& key, QKeychain::Job* job) {
            Status status = status_of(job->error());
            // Removing an entry that is not there is what we wanted.
            if (status == Status::NotFound && values.at(key).empty()) status = Status::Ok;
            result[key] = status;
        });
    return result;
}

std::map<std::string, CredentialStore::Entry> MemoryCredentialStore::read(const std::vector<std::string>& keys) {
    std::map<std::string, Entry> result;
    for (const auto& key : keys) {
        auto it = values_.find(key);
        result[key] = it == values_.end() ? Entry{Status::NotFound, {}} : Entry{Status::Ok, it->second};
    }
    return result;
}

std::map<std::string, CredentialStore::Status> MemoryCredentialStore::write(
    const std::map<std::string, std::string>& values) {
    std::map<std::string, Status> result;
    for (const auto& [key, value] : values) {
        if (value.empty())
            values_.erase(key);
        else
            values_[key] = value;
        result[key] = Status::Ok;
    }
    return result;
}

}  // namespace velno
