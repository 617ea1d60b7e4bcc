#pragma once

// The updater's own settings context: "Application.ini" in the program
// folder, the few keys the updater reads and the version it writes. The
// updater links no settings library, as it may be replacing it.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace ravelin {

class DQLaunchContext : public QObject
{
    Q_OBJECT
public:
    static DQLaunchContext *GetInstance();
    static void DeleteInstance();

    // Opens "Application.ini"; missing keys read as their defaults.
    void InitializeLanuchContext();

    void GetVersion(QString &out);
    void GetNorVelServer(QString &out);
    void SetVersion(const QString &value);
    // Writes the version at once, changing no other line of the file; false
    // when this write failed.
    bool WriteVersion(const QString &value);
    // "App/SignKey", or the built-in default when it is absent.
    void GetSignKey(QString &out);
    // "App/UpdatePublicKey" (base64 of a raw Ed25519 key), or the key built
    // into the program; empty when there is neither.
    void GetUpdatePublicKey(QByteArray &out);
    // How long a download or the version request may go without receiving
    // anything ("App/UpdateStallTimeoutMs", default 30000).
    int stallTimeoutMs();
    // How long the installation waits for the program's files to become
    // writable before it gives up ("App/UpdateBusyWaitMs", default a minute).
    int busyWaitMs();

    // The folder of the program: TALLMARK_PROGRAM_DIR, else the updater's own.
    static QString programDir();
    static QString settingsPath();

    static constexpr const char *kDefaultServer = "https://platform.tallmark.invalid";
    static constexpr int kDefaultStallTimeoutMs = 30000;
    static constexpr int kDefaultBusyWaitMs = 60000;

private:
    DQLaunchContext();
    ~DQLaunchContext() override;
    QSettings *settings();

    QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace ravelin
