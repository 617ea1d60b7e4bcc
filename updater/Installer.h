#pragma once

// Installing an update package over the program folder as one transaction.
//
// The package is unpacked into a staging folder inside the program folder
// (".ravelin-update/new"), then a copy of the settings file and a journal
// naming every file and folder the installation touches are written and
// synced. Each old file is renamed aside (".ravelin-update/old") and the new
// one renamed in; folders that did not exist are created. The new version is
// written, the journal is marked committed, and the work folder is removed.
// Any failure rolls everything back, the settings file byte for byte from its
// copy; a journal left by a killed installation is rolled back (or, once
// committed, completed) by recover() at the next start. Renames never copy,
// so a program still running keeps the files it has open.

#include "Lib7z.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace ravelin {

// What stopped an installation, for the message the user reads.
struct InstallProblem
{
    enum class Kind {
        None,
        Busy,           // another installation is running
        Unsafe,         // an entry that may not be written (path: as stored)
        NoProgram,      // the package holds no program at its top
        NotAnArchive,   // the package cannot be read as a 7z archive
        FolderInTheWay, // a folder stands where the package puts a file (path)
        FileInTheWay,   // a file stands where the package puts a folder (path)
        System,         // the system refused (code: its error number; path when known)
        Unsettled,      // an earlier installation could not be settled
    };
    Kind kind = Kind::None;
    QString path;         // relative to the program folder, when one is concerned
    int code = 0;         // errno, for System
    bool restored = true; // the program folder is as it was before
};

class Installer
{
public:
    // Folder of the transaction inside the program folder; packages may not
    // write into it.
    static constexpr const char *kWorkFolder = ".ravelin-update";
    // The program a package must hold at its top: the one the updater starts.
    static constexpr const char *kMainProgram = "Korvane";
    // The settings file in the program folder, which holds the version.
    static constexpr const char *kSettingsFile = "Application.ini";

    using VersionWriter = std::function<bool(const QString &version)>;
    using Progress = std::function<void(quint64 done, quint64 total)>;

    explicit Installer(QString programDir);

    // The files an installation of these entries replaces or adds (absolute
    // paths, each once, in archive order), or why the package is refused:
    // an unsafe entry (see Lib7z::entryProblem), one inside the work folder,
    // or no program at the top.
    QString plannedFiles(const QVector<Lib7z::File> &entries, QStringList *files,
                         InstallProblem *problem = nullptr) const;

    // Installs the package; empty on success, else why it failed, with the
    // program folder and its version as they were before (problem->restored
    // false when they could not all be put back; the next start tries again).
    QString install(const QString &packagePath, const QString &oldVersion, const QString &newVersion,
                    const VersionWriter &writeVersion, const Progress &progress = Progress(),
                    InstallProblem *problem = nullptr);

    enum class Recovery {
        Nothing,    // no installation was left behind (leftover staging is removed)
        RolledBack, // an interrupted installation was undone
        Completed,  // a committed installation was finished
        Busy,       // an installation is running now
        Failed,     // the journal could not be acted on; it is kept
    };
    // Also removes the packages that updaters killed while downloading,
    // checking or unpacking left in the program folder.
    static Recovery recover(const QString &programDir, const VersionWriter &writeVersion, QString *error = nullptr);
    static QString journalPath(const QString &programDir);

    // An updater holds its package from the moment it creates it until it
    // removes it or ends (an exclusive lock on the file, which the system
    // drops when the process ends however it ends), so that recovery never
    // takes the package of an updater at work. Creates the file when
    // missing; returns the descriptor to keep open, or -1 (errno set).
    static int holdPackage(const QString &path);
    // Whether a file of the program folder is named as an updater names
    // its packages ("Ravelin" + version + ".7z").
    static bool isPackageName(const QString &fileName);
    // Removes the packages in the program folder that no updater holds;
    // returns their names.
    static QStringList removeLeftoverPackages(const QString &programDir);

private:
    QString m_programDir;
};

} // namespace ravelin
