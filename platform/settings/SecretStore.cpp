/*
 * Stores secrets in the desktop keyring, one entry per account under a service name. Each method
 * builds a QtKeychain job and hands it to runJob, which blocks until the job has finished.
 */
#include "SecretStore.h"

#include <QEventLoop>
#include <QDebug>

#include <qt5keychain/keychain.h>

SecretStore::~SecretStore() = default;

namespace {

// QtKeychain jobs are asynchronous; the settings calls are not. Run one job
// to its end in a local event loop.
bool runJob(QKeychain::Job &job)
{
    // The jobs live on the callers' stack, so they must not delete themselves.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A job may finish inside start(); quit() then comes before exec() and has no effect, so
    // entering the loop would wait forever.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return job.error() == QKeychain::NoError;
}

} // namespace

KeyringSecretStore::KeyringSecretStore(const QString &service) : m_service(service) {}

bool KeyringSecretStore::write(const QString &account, const QString &secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(account);
    job.setTextData(secret);
    const bool ok = runJob(job);
    if (!ok)
        qWarning() << "keyring write failed:" << job.errorString();
    return ok;
}

bool KeyringSecretStore::read(const QString &account, QString &secret)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(account);
    // On failure secret is left as it was.
    if (!runJob(job))
        return false;
    secret = job.textData();
    return true;
}

void KeyringSecretStore::remove(const QString &account)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(account);
    runJob(job);
}
