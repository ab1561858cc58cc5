#include "credentials/system_store_posix.h"
#include "credentials/system_store.h"

#include <functional>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include "core/errors.h"

namespace brm::credentials {
namespace {

struct Outcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString reason;
    QString text;
};

// Starts `job` and serves events until it finishes or `timeout` passes. The job deletes
// itself once finished, also after a time-out, when the answer comes too late for us.
Outcome run_job(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    if (!QCoreApplication::instance()) {
        delete job;
        throw ProgrammingError("El almacén de credenciales necesita una QCoreApplication.");
    }
    Outcome out;
    QEventLoop loop;
    job->setAutoDelete(true);
    // `loop` is the context: once it is gone, a late answer reaches nothing of ours.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        out.finished = true;
        out.error = done->error();
        out.reason = done->errorString();
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            out.text = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    // A job without a backend may finish inside start(); a quit before exec() would be lost.
    if (!out.finished)
        loop.exec();
    return out;
}

// Translates a failed outcome; returns normally only for NoError.
void raise_for(const Outcome& out, const char* action, std::chrono::milliseconds timeout) {
    if (!out.finished)
        throw FsError(std::string("El almacén de credenciales no respondió en ") +
                      std::to_string((timeout.count() + 999) / 1000) + " s al " + action +
                      " el token.");
    std::string reason = out.reason.toStdString();
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    switch (out.error) {
        case QKeychain::NoError: return;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented: throw config::StoreUnavailable(reason);
#if !defined(_WIN32) && !defined(__APPLE__)
        // Without a session bus or a Secret Service, libsecret's failure arrives as OtherError
        // ("Could not connect", "Object does not exist at path …/collection/login"); there is
        // no store to report to, so the token goes to the private file instead of being lost.
        case QKeychain::OtherError: throw config::StoreUnavailable(reason);
#endif
        default:
            throw FsError(std::string("El almacén de credenciales no dejó ") + action +
                          " el token: " + reason + ".");
    }
}

}  // namespace

KeychainStore::KeychainStore(std::string service, std::string key,
                             std::chrono::milliseconds timeout)
    : service_(std::move(service)), key_(std::move(key)), timeout_(timeout) {}

std::optional<std::string> KeychainStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    const Outcome out = run_job(job, timeout_);
    if (out.finished && out.error == QKeychain::EntryNotFound)
        return std::nullopt;
    raise_for(out, "leer", timeout_);
    if (out.text.isEmpty())
        return std::nullopt;
    return out.text.toStdString();
}

void KeychainStore::write(const std::string& token) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    job->setTextData(QString::fromStdString(token));
    raise_for(run_job(job, timeout_), "guardar", timeout_);
}

void KeychainStore::remove() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service_));
    job->setKey(QString::fromStdString(key_));
    const Outcome out = run_job(job, timeout_);
    if (out.finished && out.error == QKeychain::EntryNotFound)
        return;
    raise_for(out, "borrar", timeout_);
}

std::shared_ptr<config::CredentialStore> make_credential_store(const std::filesystem::path& app_dir,
                                                               std::chrono::milliseconds timeout) {
    return std::make_shared<config::FallbackCredentialStore>(
        std::make_unique<KeychainStore>(config::CREDENTIAL_SERVICE, config::credential_key(app_dir),
                                        timeout),
        std::make_unique<config::FileCredentialStore>(config::token_file_path(app_dir)));
}

}  // namespace brm::credentials
