#pragma once

#include "Installer.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// The updater's work off the GUI thread: checking the downloaded package and
// installing it. Lives on the window's worker thread; results come back as
// queued signals.
class InstallWorker : public QObject
{
    Q_OBJECT
public:
    explicit InstallWorker(QString programDir);

public slots:
    // MD5 and signature, then the entries; emits checked(). A package that
    // fails is deleted.
    void check(const QString &packagePath, const QString &version, const QString &md5, const QString &signature,
               const QByteArray &publicKey);
    // The transaction of Installer; emits progress() and installed(). The
    // package is deleted afterwards.
    void install(const QString &packagePath, const QString &oldVersion, const QString &newVersion);

signals:
    // error empty: the package is sound and replaces these files. verified
    // false: it failed its MD5 or signature check (or could not be checked);
    // otherwise problem says why its contents cannot be installed.
    void checked(const QString &error, bool verified, const ravelin::InstallProblem &problem, const QStringList &files);
    void progress(qint64 done, qint64 total);
    void installed(const QString &error, const ravelin::InstallProblem &problem);

private:
    QString m_programDir;
};

Q_DECLARE_METATYPE(ravelin::InstallProblem)
