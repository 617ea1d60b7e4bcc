#include "Installer.h"

#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef RAVELIN_FAULT_INJECTION
#include <csignal>
#endif

namespace ravelin {

namespace {

const QString kJournal = QStringLiteral("journal.json");
const QString kJournalNext = QStringLiteral("journal.json.next");

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString lastError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

bool lexists(const QString &path, struct stat *st = nullptr)
{
    struct stat local;
    return ::lstat(native(path).constData(), st ? st : &local) == 0;
}

bool syncPath(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

#ifdef RAVELIN_FAULT_INJECTION
// Test builds: RAVELIN_FAULT_STEP=n kills the process at its n-th step of
// the replace phase (each rename, the version, the commit, the clean-up),
// as a power cut or kill -9 would.
void faultPoint()
{
    static int step = 0;
    static const int killAt = qEnvironmentVariableIntValue("RAVELIN_FAULT_STEP");
    if (++step == killAt)
        ::raise(SIGKILL);
}
#else
inline void faultPoint() {}
#endif

// An exclusive lock on the work folder, held for as long as an installation
// or a recovery acts on it.
class WorkLock
{
public:
    ~WorkLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // False when another process holds it, or the folder is gone.
    bool acquire(const QString &folder)
    {
        m_fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
            return false;
        // The folder may have been removed (and made anew) before the lock.
        struct stat held, now;
        return ::fstat(m_fd, &held) == 0 && ::stat(native(folder).constData(), &now) == 0 && held.st_dev == now.st_dev
            && held.st_ino == now.st_ino;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

struct Journal
{
    struct Entry
    {
        QString path;
        bool old = false; // a file stood there before
    };
    QString oldVersion;
    QString newVersion;
    QStringList dirs;  // folders created, parents first
    QVector<Entry> files;
    QString package;   // the package's name when it lies in the program folder
    // The settings file before the installation: "kept" (its copy is in the
    // work folder), "none" (there was none); empty in journals of updaters
    // that kept no copy, whose rollback writes the old version instead.
    QString settings;
    bool committed = false;

    QByteArray toJson() const
    {
        QJsonArray d;
        for (const QString &dir : dirs)
            d.append(dir);
        QJsonArray f;
        for (const Entry &e : files)
            f.append(QJsonObject{{QStringLiteral("path"), e.path}, {QStringLiteral("old"), e.old}});
        return QJsonDocument(QJsonObject{{QStringLiteral("format"), 1},
                                         {QStringLiteral("oldVersion"), oldVersion},
                                         {QStringLiteral("newVersion"), newVersion},
                                         {QStringLiteral("dirs"), d},
                                         {QStringLiteral("files"), f},
                                         {QStringLiteral("package"), package},
                                         {QStringLiteral("settings"), settings},
                                         {QStringLiteral("committed"), committed}})
            .toJson();
    }

    static bool fromJson(const QByteArray &bytes, Journal &out)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return false;
        const QJsonObject o = doc.object();
        if (o.value(QStringLiteral("format")).toInt() != 1)
            return false;
        out.oldVersion = o.value(QStringLiteral("oldVersion")).toString();
        out.newVersion = o.value(QStringLiteral("newVersion")).toString();
        out.committed = o.value(QStringLiteral("committed")).toBool();
        out.package = o.value(QStringLiteral("package")).toString();
        out.settings = o.value(QStringLiteral("settings")).toString();
        for (const QJsonValue &v : o.value(QStringLiteral("dirs")).toArray())
            out.dirs << v.toString();
        for (const QJsonValue &v : o.value(QStringLiteral("files")).toArray()) {
            const QJsonObject e = v.toObject();
            out.files.append({e.value(QStringLiteral("path")).toString(), e.value(QStringLiteral("old")).toBool()});
        }
        // Every path was checked when the journal was written; a journal
        // that names anything else is not ours to act on.
        auto safe = [](const QString &p) {
            return !p.isEmpty() && !p.startsWith(QLatin1Char('/')) && !p.split(QLatin1Char('/')).contains(QStringLiteral(".."));
        };
        if (out.package.contains(QLatin1Char('/')) || out.package == QLatin1String(".."))
            return false;
        return std::all_of(out.dirs.cbegin(), out.dirs.cend(), safe)
            && std::all_of(out.files.cbegin(), out.files.cend(), [&](const Entry &e) { return safe(e.path); });
    }
};

// Writes the journal beside its old copy, syncs it and renames it into place,
// so it is either the old or the new one, whole.
bool writeJournal(const QString &work, int workFd, const Journal &journal, QString *error)
{
    const QString next = work + QLatin1Char('/') + kJournalNext;
    QFile file(next);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write the installation journal: %1").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = journal.toJson();
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        *error = QStringLiteral("cannot write the installation journal: %1").arg(file.errorString());
        file.close();
        QFile::remove(next);
        return false;
    }
    file.close();
    if (::rename(native(next).constData(), native(work + QLatin1Char('/') + kJournal).constData()) != 0
        || ::fsync(workFd) != 0) {
        *error = lastError(QStringLiteral("cannot write the installation journal"));
        return false;
    }
    return true;
}

QString parentOf(const QString &relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

// Undoes the renames of an interrupted installation. Works from what is on
// disk, so it may run at any point of the replace phase, and again.
bool rollBack(const QString &programDir, const QString &work, const Journal &journal,
              const Installer::VersionWriter &writeVersion, QString *error)
{
    bool ok = true;
    QSet<QString> touched;
    for (auto it = journal.files.crbegin(); it != journal.files.crend(); ++it) {
        const QString target = programDir + QLatin1Char('/') + it->path;
        const QString backup = work + QStringLiteral("/old/") + it->path;
        const QString staged = work + QStringLiteral("/new/") + it->path;
        touched.insert(parentOf(target));
        if (it->old) {
            // Set aside: put it back (over the new file, when that came in).
            if (lexists(backup) && ::rename(native(backup).constData(), native(target).constData()) != 0) {
                *error = lastError(QStringLiteral("cannot restore %1").arg(it->path));
                ok = false;
            }
        } else if (!lexists(staged) && lexists(target) && ::unlink(native(target).constData()) != 0) {
            // The new file came in where none stood before.
            *error = lastError(QStringLiteral("cannot remove %1").arg(it->path));
            ok = false;
        }
    }
    for (auto it = journal.dirs.crbegin(); it != journal.dirs.crend(); ++it) {
        const QString dir = programDir + QLatin1Char('/') + *it;
        if (::rmdir(native(dir).constData()) != 0 && errno != ENOENT)
            qWarning("installer: %s stays: %s", qPrintable(dir), std::strerror(errno));
        touched.insert(parentOf(dir));
    }
    // The settings file as it was, byte for byte: its copy is renamed back
    // (once back, the copy is gone and a second run leaves the file alone).
    const QString settings = programDir + QLatin1Char('/') + QLatin1String(Installer::kSettingsFile);
    if (journal.settings == QLatin1String("kept")) {
        const QString copy = work + QLatin1Char('/') + QLatin1String(Installer::kSettingsFile);
        if (lexists(copy) && ::rename(native(copy).constData(), native(settings).constData()) != 0) {
            *error = lastError(QStringLiteral("cannot restore %1").arg(QLatin1String(Installer::kSettingsFile)));
            ok = false;
        }
        touched.insert(programDir);
    } else if (journal.settings == QLatin1String("none")) {
        if (::unlink(native(settings).constData()) != 0 && errno != ENOENT) {
            *error = lastError(QStringLiteral("cannot remove %1").arg(QLatin1String(Installer::kSettingsFile)));
            ok = false;
        }
        touched.insert(programDir);
    } else if (!writeVersion(journal.oldVersion)) {
        *error = QStringLiteral("cannot write the version %1 back").arg(journal.oldVersion);
        ok = false;
    }
    for (const QString &dir : qAsConst(touched))
        syncPath(dir);
    return ok;
}

// Removes a folder and everything in it, each entry relative to its folder,
// so that no path length limits it (a package may have unpacked entries
// whose full paths the system would not take whole).
bool removeTreeAt(int parentFd, const QByteArray &name)
{
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (errno != ENOTDIR && errno != ELOOP)
            return false;
        return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    QList<QByteArray> names;
    while (const struct dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    }
    bool ok = true;
    for (const QByteArray &child : qAsConst(names))
        ok = removeTreeAt(::dirfd(dir), child) && ok;
    ::closedir(dir);
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
}

bool removeWork(const QString &work)
{
    return removeTreeAt(AT_FDCWD, native(work));
}

// Keeps an existing file's mode for entries that bring none.
class StagingCallback : public Lib7z::ExtractCallback
{
public:
    StagingCallback(QString programDir, Installer::Progress progress)
        : m_programDir(std::move(programDir)), m_progress(std::move(progress))
    {
    }
    void prepare(Lib7z::File &entry) override
    {
        if (entry.hasPermissions() || entry.isDirectory)
            return;
        struct stat st;
        if (::stat(native(m_programDir + QLatin1Char('/') + entry.path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            entry.permissions = st.st_mode & 07777;
    }
    void progress(quint64 written, quint64 total) override
    {
        if (m_progress)
            m_progress(written, total);
    }

private:
    QString m_programDir;
    Installer::Progress m_progress;
};

} // namespace

Installer::Installer(QString programDir) : m_programDir(QFileInfo(programDir).absoluteFilePath()) {}

QString Installer::journalPath(const QString &programDir)
{
    return programDir + QLatin1Char('/') + QLatin1String(kWorkFolder) + QLatin1Char('/') + kJournal;
}

QString Installer::plannedFiles(const QVector<Lib7z::File> &entries, QStringList *files, InstallProblem *problem) const
{
    InstallProblem local;
    if (!problem)
        problem = &local;
    QStringList out;
    QSet<QString> seen;
    bool program = false;
    for (const Lib7z::File &entry : entries) {
        const QString unsafe = Lib7z::entryProblem(entry);
        if (!unsafe.isEmpty()) {
            *problem = {InstallProblem::Kind::Unsafe, entry.storedPath, 0, true};
            return QStringLiteral("the package is refused: %1").arg(unsafe);
        }
        if (entry.path.section(QLatin1Char('/'), 0, 0) == QLatin1String(kWorkFolder)) {
            *problem = {InstallProblem::Kind::Unsafe, entry.storedPath, 0, true};
            return QStringLiteral("the package is refused: \"%1\" lies in the updater's work folder").arg(entry.storedPath);
        }
        if (entry.isDirectory || seen.contains(entry.path))
            continue;
        program = program || entry.path == QLatin1String(kMainProgram);
        seen.insert(entry.path);
        out << m_programDir + QLatin1Char('/') + entry.path;
    }
    // A package made of the wrong folder (the program one level down, say)
    // would install beside the program and leave it unchanged.
    if (!program) {
        *problem = {InstallProblem::Kind::NoProgram, QString::fromLatin1(kMainProgram), 0, true};
        return QStringLiteral("the package is refused: it has no %1 at its top").arg(QLatin1String(kMainProgram));
    }
    if (files)
        *files = out;
    return QString();
}

QString Installer::install(const QString &packagePath, const QString &oldVersion, const QString &newVersion,
                           const VersionWriter &writeVersion, const Progress &progress, InstallProblem *problem)
{
    InstallProblem local;
    if (!problem)
        problem = &local;
    *problem = InstallProblem();
    const QString work = m_programDir + QLatin1Char('/') + QLatin1String(kWorkFolder);
    QString error;
    // A failure of the system for a path (relative to the program folder).
    auto systemFailure = [&](const QString &what, const QString &path) {
        *problem = {InstallProblem::Kind::System, path, errno, true};
        return lastError(what);
    };

    // What an earlier, interrupted run left is settled first.
    if (lexists(work)) {
        const Recovery r = recover(m_programDir, writeVersion, &error);
        if (r == Recovery::Busy) {
            problem->kind = InstallProblem::Kind::Busy;
            return QStringLiteral("another installation is running");
        }
        if (r == Recovery::Failed) {
            *problem = {InstallProblem::Kind::Unsettled, QString(), 0, false};
            return QStringLiteral("what an earlier installation left could not be settled: %1").arg(error);
        }
    }
    if (::mkdir(native(work).constData(), 0700) != 0)
        return systemFailure(QStringLiteral("cannot create %1").arg(work), QString::fromLatin1(kWorkFolder));
    WorkLock lock;
    if (!lock.acquire(work)) {
        problem->kind = InstallProblem::Kind::Busy;
        return QStringLiteral("another installation is running");
    }

    // Unpack into the staging folder; nothing of the program is touched yet.
    QVector<Lib7z::File> entries;
    try {
        QFile package(packagePath);
        entries = Lib7z::listArchive(package);
        error = plannedFiles(entries, nullptr, problem);
        if (error.isEmpty()) {
            StagingCallback callback(m_programDir, progress);
            Lib7z::extractArchive(package, work + QStringLiteral("/new"), &callback);
        }
    } catch (const Lib7z::SevenZipException &e) {
        error = e.message();
        if (e.code() != 0)
            *problem = {InstallProblem::Kind::System, e.path(), e.code(), true};
        else if (!e.path().isEmpty())
            *problem = {InstallProblem::Kind::Unsafe, e.path(), 0, true};
        else
            *problem = {InstallProblem::Kind::NotAnArchive, QString(), 0, true};
    }
    if (!error.isEmpty()) {
        removeWork(work);
        return error;
    }

    // The plan: which files stood there before, which folders are new.
    Journal journal;
    journal.oldVersion = oldVersion;
    journal.newVersion = newVersion;
    const QFileInfo packageInfo(packagePath);
    if (packageInfo.absolutePath() == m_programDir)
        journal.package = packageInfo.fileName();
    QSet<QString> seen;
    QSet<QString> folders;
    for (const Lib7z::File &entry : qAsConst(entries)) {
        QString dir = entry.isDirectory ? entry.path : parentOf(entry.path);
        while (!dir.isEmpty()) {
            folders.insert(dir);
            dir = parentOf(dir);
        }
        if (entry.isDirectory || seen.contains(entry.path))
            continue;
        seen.insert(entry.path);
        struct stat st;
        const bool old = lexists(m_programDir + QLatin1Char('/') + entry.path, &st);
        if (old && S_ISDIR(st.st_mode)) {
            removeWork(work);
            *problem = {InstallProblem::Kind::FolderInTheWay, entry.path, 0, true};
            return QStringLiteral("a folder stands where the package puts the file %1").arg(entry.path);
        }
        journal.files.append({entry.path, old});
    }
    QStringList orderedFolders = folders.values();
    std::sort(orderedFolders.begin(), orderedFolders.end(), [](const QString &a, const QString &b) {
        const int da = a.count(QLatin1Char('/')), db = b.count(QLatin1Char('/'));
        return da != db ? da < db : a < b;
    });
    for (const QString &dir : qAsConst(orderedFolders)) {
        struct stat st;
        const QString path = m_programDir + QLatin1Char('/') + dir;
        if (::stat(native(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                removeWork(work);
                *problem = {InstallProblem::Kind::FileInTheWay, dir, 0, true};
                return QStringLiteral("a file stands where the package puts the folder %1").arg(dir);
            }
            continue;
        }
        journal.dirs << dir;
    }

    // The settings file is kept as it is, so that a rollback gives it back
    // byte for byte (the version written below changes it).
    const QString settings = m_programDir + QLatin1Char('/') + QLatin1String(kSettingsFile);
    struct stat settingsStat;
    if (::stat(native(settings).constData(), &settingsStat) == 0) {
        QFile in(settings);
        QByteArray bytes;
        if (in.open(QIODevice::ReadOnly))
            bytes = in.readAll();
        if (in.error() != QFileDevice::NoError
            || !replaceFile(work + QLatin1Char('/') + QLatin1String(kSettingsFile), bytes, settingsStat.st_mode & 07777,
                            &error)) {
            if (error.isEmpty())
                error = QStringLiteral("cannot read %1: %2").arg(settings, in.errorString());
            *problem = {InstallProblem::Kind::System, QString::fromLatin1(kSettingsFile), errno, true};
            removeWork(work);
            return error;
        }
        journal.settings = QStringLiteral("kept");
    } else {
        journal.settings = QStringLiteral("none");
    }

    // The staged files reach the disk before anything refers to them.
    if (::syncfs(lock.fd()) != 0) {
        error = systemFailure(QStringLiteral("cannot sync the unpacked files"), QString());
        removeWork(work);
        return error;
    }
    if (!writeJournal(work, lock.fd(), journal, &error)) {
        *problem = {InstallProblem::Kind::System, QString::fromLatin1(kWorkFolder), errno, true};
        removeWork(work);
        return error;
    }

    // Replace phase: from here on every failure is rolled back.
    auto fail = [&](const QString &why) {
        QString rollbackError;
        if (!rollBack(m_programDir, work, journal, writeVersion, &rollbackError)) {
            problem->restored = false;
            return QStringLiteral("%1; the old files could not all be restored (%2); the next start tries again")
                .arg(why, rollbackError);
        }
        removeWork(work);
        return why;
    };
    for (const QString &dir : qAsConst(journal.dirs)) {
        struct stat st;
        const mode_t mode = ::stat(native(work + QStringLiteral("/new/") + dir).constData(), &st) == 0
            ? (st.st_mode & 07777)
            : 0755;
        const QString path = m_programDir + QLatin1Char('/') + dir;
        if (::mkdir(native(path).constData(), mode) != 0 || ::chmod(native(path).constData(), mode) != 0)
            return fail(systemFailure(QStringLiteral("cannot create the folder %1").arg(dir), dir));
    }
    QSet<QString> parents;
    for (const Journal::Entry &f : qAsConst(journal.files)) {
        const QString target = m_programDir + QLatin1Char('/') + f.path;
        const QString staged = work + QStringLiteral("/new/") + f.path;
        parents.insert(parentOf(target));
        if (f.old) {
            const QString backup = work + QStringLiteral("/old/") + f.path;
            if (!QDir().mkpath(parentOf(backup)))
                return fail(systemFailure(QStringLiteral("cannot create %1").arg(parentOf(backup)), f.path));
            faultPoint();
            if (::rename(native(target).constData(), native(backup).constData()) != 0)
                return fail(systemFailure(QStringLiteral("cannot move %1 aside").arg(f.path), f.path));
        }
        faultPoint();
        if (::rename(native(staged).constData(), native(target).constData()) != 0)
            return fail(systemFailure(QStringLiteral("cannot move the new %1 in").arg(f.path), f.path));
    }
    for (const QString &dir : qAsConst(parents))
        if (!syncPath(dir))
            return fail(systemFailure(QStringLiteral("cannot sync %1").arg(dir), QString()));

    faultPoint();
    if (!writeVersion(newVersion)) {
        *problem = {InstallProblem::Kind::System, QString::fromLatin1(kSettingsFile), 0, true};
        return fail(QStringLiteral("cannot write the version %1").arg(newVersion));
    }

    faultPoint();
    journal.committed = true;
    if (!writeJournal(work, lock.fd(), journal, &error)) {
        *problem = {InstallProblem::Kind::System, QString::fromLatin1(kWorkFolder), errno, true};
        return fail(error);
    }

    // Committed: the old files are no longer needed.
    faultPoint();
    if (!removeWork(work))
        qWarning("installer: %s could not be removed in full; the next start removes it", qPrintable(work));
    return QString();
}

int Installer::holdPackage(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool Installer::isPackageName(const QString &fileName)
{
    return fileName.size() > 10 && fileName.startsWith(QLatin1String("Ravelin")) && fileName.endsWith(QLatin1String(".7z"));
}

QStringList Installer::removeLeftoverPackages(const QString &programDir)
{
    QStringList removed;
    const QDir dir(programDir);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isPackageName(name))
            continue;
        const QString path = dir.filePath(name);
        const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, now;
        // Held by an updater at work: its package, not a leftover.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(native(path).constData(), &now) == 0
            && held.st_dev == now.st_dev && held.st_ino == now.st_ino && ::unlink(native(path).constData()) == 0)
            removed << name;
        ::close(fd);
    }
    return removed;
}

Installer::Recovery Installer::recover(const QString &programDir, const VersionWriter &writeVersion, QString *error)
{
    QString localError;
    if (!error)
        error = &localError;
    const QString dir = QFileInfo(programDir).absoluteFilePath();
    const QString work = dir + QLatin1Char('/') + QLatin1String(kWorkFolder);
    // The package a committed installation names was left by an updater
    // that finished installing and was stopped in its clean-up; any other
    // by one killed while it downloaded, checked, unpacked or installed.
    // The journal is replaced whole (by a rename), so it can be read before
    // the lock; a package an updater at work holds is never removed.
    Journal left;
    QFile leftFile(work + QLatin1Char('/') + kJournal);
    const bool committedLeft =
        leftFile.open(QIODevice::ReadOnly) && Journal::fromJson(leftFile.readAll(), left) && left.committed;
    leftFile.close();
    // A leftover package has no use any more: the next update fetches it anew.
    for (const QString &name : removeLeftoverPackages(dir)) {
        if (committedLeft && name == left.package)
            qWarning("installer: removed %s, the package of an updater that finished installing version %s "
                     "(only its clean-up was left)",
                     qPrintable(name), qPrintable(left.newVersion));
        else
            qWarning("installer: removed %s, left by an updater that did not finish", qPrintable(name));
    }
    if (!lexists(work))
        return Recovery::Nothing;
    WorkLock lock;
    if (!lock.acquire(work))
        return lexists(work) ? Recovery::Busy : Recovery::Nothing;

    QFile file(work + QLatin1Char('/') + kJournal);
    if (!file.exists()) {
        // Killed while unpacking: the program folder was not touched.
        removeWork(work);
        return Recovery::Nothing;
    }
    Journal journal;
    if (!file.open(QIODevice::ReadOnly) || !Journal::fromJson(file.readAll(), journal)) {
        *error = QStringLiteral("the installation journal %1 cannot be read").arg(file.fileName());
        return Recovery::Failed;
    }
    file.close();
    // The package of an interrupted installation has served either way.
    if (!journal.package.isEmpty())
        QFile::remove(dir + QLatin1Char('/') + journal.package);
    if (journal.committed) {
        if (!writeVersion(journal.newVersion)) {
            *error = QStringLiteral("cannot write the version %1").arg(journal.newVersion);
            return Recovery::Failed;
        }
        removeWork(work);
        return Recovery::Completed;
    }
    if (!rollBack(dir, work, journal, writeVersion, error))
        return Recovery::Failed;
    removeWork(work);
    return Recovery::RolledBack;
}

} // namespace ravelin
