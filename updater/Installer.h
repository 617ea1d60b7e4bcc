#pragma once

// Installing an update package over the program folder as one transaction.
//
// The package is unpacked into a staging folder inside the program folder
// (".ravelin-update/new"), then a journal naming every file and folder the
// installation touches is written and synced. Each old file is renamed aside
// (".ravelin-update/old") and the new one renamed in; folders that did not
// exist are created. The new version is written, the journal is marked
// committed, and the work folder is removed. Any failure rolls everything
// back; a journal left by a killed installation is rolled back (or, once
// committed, completed) by recover() at the next start. Renames never copy,
// so a program still running keeps the files it has open.

#include "Lib7z.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace ravelin {

class Installer
{
public:
    // Folder of the transaction inside the program folder; packages may not
    // write into it.
    static constexpr const char *kWorkFolder = ".ravelin-update";

    using VersionWriter = std::function<bool(const QString &version)>;
    using Progress = std::function<void(quint64 done, quint64 total)>;

    explicit Installer(QString programDir);

    // The files an installation of these entries replaces or adds (absolute
    // paths, each once, in archive order), or why the package is refused:
    // an unsafe entry (see Lib7z::entryProblem) or one inside the work folder.
    QString plannedFiles(const QVector<Lib7z::File> &entries, QStringList *files) const;

    // Installs the package; empty on success, else why it failed, with the
    // program folder and its version as they were before.
    QString install(const QString &packagePath, const QString &oldVersion, const QString &newVersion,
                    const VersionWriter &writeVersion, const Progress &progress = Progress());

    enum class Recovery {
        Nothing,    // no installation was left behind (leftover staging is removed)
        RolledBack, // an interrupted installation was undone
        Completed,  // a committed installation was finished
        Busy,       // an installation is running now
        Failed,     // the journal could not be acted on; it is kept
    };
    static Recovery recover(const QString &programDir, const VersionWriter &writeVersion, QString *error = nullptr);
    static QString journalPath(const QString &programDir);

private:
    QString m_programDir;
};

} // namespace ravelin
