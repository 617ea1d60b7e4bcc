#pragma once

#include "Installer.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

class InstallWorker;
class QFile;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;

// The updater's window. Started with a package address and a version it
// installs that package (install mode); started without, it asks the server
// for the current version first (check mode). It downloads the package,
// checks its MD5 and signature, waits until the program's files may be
// replaced, installs them as one transaction on a worker thread and reports
// every outcome in a message box, after which it asks to end (exitRequested).
class Ravelin : public QDialog
{
    Q_OBJECT
public:
    explicit Ravelin(QWidget *parent = nullptr);
    ~Ravelin() override;

    // argv[0] is the program; argv[1] and argv[2] the package address and
    // the version. Fewer than two arguments: check mode.
    void StartUpdate(int argc, char **argv);
    void StartUpdate(const QStringList &arguments);

    // True when the installed version is current, so that nothing is to be done.
    static bool compareVersion(const QString &installed, const QString &offered);

    QLabel *progressLabel() const { return m_label; }
    QProgressBar *progressBar() const { return m_bar; }
    bool manualStart() const { return m_manualStart; }
    QString packagePath() const { return m_packagePath; }
    QString newVersion() const { return m_newVersion; }

    // How long the updater pauses between two looks at the program's files.
    static constexpr int kWaitPassPauseMs = 250;
    // The most a download holds in memory before it is written to the package.
    static constexpr qint64 kReadBufferBytes = 1 << 20;

signals:
    // Every outcome ends here, after its message: the program ends with code.
    void exitRequested(int code);

public slots:
    void RequestVersionCallback(QNetworkReply *version_reply);
    void DownloadFile();
    void HttpFinished();
    bool waitFilesWriteable(QStringList files, int timeout = 60000);
    void HttpReadyRead();
    void UpdateDataReadProgress(qint64 bytesRead, qint64 totalBytes);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void requestVersion();
    void startDownload(const QString &address);
    void onChecked(const QString &error, bool verified, const ravelin::InstallProblem &problem,
                   const QStringList &files);
    void onInstalled(const QString &error, const ravelin::InstallProblem &problem);
    void onInstallProgress(qint64 done, qint64 total);
    void failDownload(const QString &why);
    // The package failed its MD5 or signature check: not installed.
    void refuseUnverified(const QString &why);
    // The package's contents could not be installed.
    void refuseInstallation(const QString &why, const ravelin::InstallProblem &problem);
    QString installedVersion() const;
    // After a refusal: what runs now and how to go on.
    QString whatNext() const;
    // The reason of a problem as the user reads it.
    QString problemText(const ravelin::InstallProblem &problem) const;
    // What a busy program file is, for the texts that name it.
    QString busyName(const QString &file) const;
    void releasePackage();
    void finishWithMessage(int type, const QString &text);
    void setStateLabel(const QString &text);
    static bool isPlainVersion(const QString &version);

    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile *m_file = nullptr;
    int m_packageHold = -1; // see Installer::holdPackage
    QString m_busyFile;     // the file the wait last found busy
    bool m_writeFailed = false;
    bool m_manualStart = false;
    bool m_installing = false;
    bool m_closing = false;
    bool m_finished = false;
    QString m_newVersion;
    QString m_packagePath;
    QString m_packageAddress;
    QString m_md5;
    QString m_signature;
    QString m_programDir;
    QThread m_workerThread;
    InstallWorker *m_worker = nullptr;
};
