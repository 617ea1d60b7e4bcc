/*
 * Lists folders by the raw bytes of their names, so that entries whose names do not survive the
 * trip through QString can still be opened. Such an entry gets a symbolic link with a readable
 * name in a private temp folder, and callers use the link's path. One process-wide table remembers
 * the links both ways: from target to link, so a second listing gives the same path, and from link
 * to shown path, so messages can name the real place. The folder is made when the first link is
 * needed and removed at normal process exit.
 */
#include "os/FolderNames.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTextCodec>
#include <QDebug>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// The process id and a dash follow this prefix. makeRoot writes that form and
// removeStaleLinkFolders parses it, so the two must change together.
const char kLinkFolderPrefix[] = "tallmark-names-";
// Link names stay well below the 255 bytes a name may have.
constexpr int kMaxLinkNameBytes = 200;

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QByteArray joinRaw(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Removes a folder of ours and what it holds: links are removed, never
// followed.
void removeTree(const QByteArray &dir)
{
    if (DIR *d = ::opendir(dir.constData())) {
        while (const dirent *e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = joinRaw(dir, name);
            struct stat st {};
            // lstat describes the link itself, so a link to a folder goes to unlink. With stat the
            // recursion would run into the link's target and delete the user's files.
            if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(path);
            else
                ::unlink(path.constData());
        }
        ::closedir(d);
    }
    ::rmdir(dir.constData());
}

// Link folders left by processes of this user that have ended (killed, say).
void removeStaleLinkFolders(const QByteArray &temp)
{
    DIR *d = ::opendir(temp.constData());
    if (!d)
        return;
    const QByteArray prefix(kLinkFolderPrefix);
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray rest = name.mid(prefix.size());
        // "tallmark-names-4711-Ab12Cd" leaves "4711-Ab12Cd", so the dash is at 4 and the pid is
        // 4711. A name without that form is skipped, as is pid 0, which kill would take for the
        // caller's own process group.
        const int dash = rest.indexOf('-');
        bool ok = false;
        const long pid = dash > 0 ? rest.left(dash).toLong(&ok) : 0;
        if (!ok || pid <= 0)
            continue;
        const QByteArray path = joinRaw(temp, name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Signal 0 only asks whether the process exists. Only ESRCH proves it gone; a failure such
        // as EPERM means it is still there, so its folder stays.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            removeTree(path);
    }
    ::closedir(d);
}

// A shown name (control characters already escaped) as a link's name: not
// too long, its suffix kept.
QString linkName(QString name)
{
    // The limit counts UTF-8 bytes, not QString characters. A name of 100 Chinese characters of 3
    // bytes each plus ".jpg" has 304 bytes and is cut to 65 characters, "~" and ".jpg": 195 + 1 +
    // 4 = 200.
    if (name.toUtf8().size() <= kMaxLinkNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    while (!stem.isEmpty() && (stem + QStringLiteral("~") + suffix).toUtf8().size() > kMaxLinkNameBytes) {
        stem.chop(1);
        // Chopping one code unit can split a surrogate pair; the high half left behind goes too.
        if (!stem.isEmpty() && stem.at(stem.size() - 1).isHighSurrogate())
            stem.chop(1);
    }
    return stem + QStringLiteral("~") + suffix;
}

// The links of this process: one per target, in a private folder of the
// temp folder that goes when the process ends.
class Links
{
public:
    static Links &instance()
    {
        static Links links;
        return links;
    }

    ~Links()
    {
        // At the process's end: plain system calls only.
        if (!m_rawRoot.isEmpty())
            removeTree(m_rawRoot);
    }

    QString linkTo(const QByteArray &target, const QString &name, const QString &shown, QString *why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first link made for a target is kept for the life of the process, so paths handed
        // out earlier stay valid and repeated listings add no links.
        const auto known = m_byTarget.constFind(target);
        if (known != m_byTarget.cend())
            return known.value();
        if (m_root.isEmpty() && !makeRoot(why))
            return QString();
        // Each link in a folder of its own: names never collide.
        const QString dir = joinPath(m_root, QString::number(++m_made));
        const QString link = joinPath(dir, linkName(name));
        // If only the symlink fails, the empty numbered folder stays until the whole root is
        // removed. Nothing is recorded, so a later call tries again under a new number.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0
            || ::symlink(target.constData(), QFile::encodeName(link).constData()) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
        m_byTarget.insert(target, link);
        m_shown.insert(link, shown);
        return link;
    }

    // The shown path of a path under the link folder; empty for other paths.
    QString shownOf(const QString &path) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The added slash keeps a sibling folder whose name merely begins with the root's name
        // from matching.
        if (m_root.isEmpty() || !path.startsWith(m_root + QLatin1Char('/')))
            return QString();
        // <root>/<number>/<link>[/rest]
        const int numberEnd = path.indexOf(QLatin1Char('/'), m_root.size() + 1);
        if (numberEnd < 0)
            return QString();
        const int linkEnd = path.indexOf(QLatin1Char('/'), numberEnd + 1);
        // For "<root>/3/scans/01.jpg" the link is "<root>/3/scans", and "/01.jpg" is appended to
        // the shown path of its target.
        const QString link = linkEnd < 0 ? path : path.left(linkEnd);
        const auto it = m_shown.constFind(link);
        if (it == m_shown.cend())
            return QString();
        return linkEnd < 0 ? it.value() : it.value() + path.mid(linkEnd);
    }

    QString root() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_root;
    }

private:
    // Called with m_mutex held. m_root stays empty on failure, so the next link request tries
    // again.
    bool makeRoot(QString *why)
    {
        const QByteArray temp = QFile::encodeName(QDir::tempPath());
        removeStaleLinkFolders(temp);
        QByteArray pattern = joinRaw(temp, kLinkFolderPrefix) + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
        // mkdtemp replaces the X characters in place and creates the folder for this user only, so
        // the pattern then holds the real name.
        if (!::mkdtemp(pattern.data())) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_rawRoot = pattern;
        m_root = QFile::decodeName(pattern);
        return true;
    }

    // Guards the fields below. It is not recursive, so code holding it must not call linkTo,
    // shownOf or root.
    mutable std::mutex m_mutex;
    QByteArray m_rawRoot;
    QString m_root;
    int m_made = 0;
    QHash<QByteArray, QString> m_byTarget;
    QHash<QString, QString> m_shown; // link -> shown path of its target
};

// Bytes as UTF-8 where they are, every other byte as \xNN; control
// characters escaped the same way.
QString escapedName(const QByteArray &raw)
{
    QString out;
    const int n = raw.size();
    const auto escape = [&out](uchar c) { out += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, QLatin1Char('0')).toUpper(); };
    for (int i = 0; i < n;) {
        const uchar c = uchar(raw.at(i));
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                escape(c);
            else
                out += QLatin1Char(char(c));
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, and leads above F4 only values beyond
        // U+10FFFF, so these count as invalid here.
        const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len > 0 && i + len <= n) {
            // The lead byte gives its low bits and each following byte six more: E4 BD A0 goes
            // 0x4, 0x13D, 0x4F60.
            uint cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool ok = true;
            for (int k = 1; k < len && ok; ++k) {
                const uchar cc = uchar(raw.at(i + k));
                ok = (cc & 0xC0) == 0x80;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Refuses overlong forms and surrogate halves, which are not valid UTF-8.
            if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
                ok = false;
            if (ok) {
                out += QString::fromUcs4(&cp, 1);
                i += len;
                continue;
            }
        }
        // Only this one byte is escaped, and reading resumes at the next: E4 41 becomes "\xE4A".
        escape(c);
        ++i;
    }
    return out;
}

} // namespace

bool nameFitsQString(const QByteArray &rawName)
{
    // Decoding can lose bytes without reporting it, so only an exact round trip shows that Qt's
    // file functions will reach this very name.
    return QFile::encodeName(QFile::decodeName(rawName)) == rawName;
}

QString shownName(const QByteArray &rawName)
{
    if (nameFitsQString(rawName))
        return QFile::decodeName(rawName);
    // Chinese names written on Windows are GBK, which GB18030 holds.
    if (QTextCodec *gb = QTextCodec::codecForName("GB18030")) {
        QTextCodec::ConverterState state;
        const QString name = gb->toUnicode(rawName.constData(), rawName.size(), &state);
        // Leftover bytes mean a character cut short. The loop below also refuses a slash, because
        // the result becomes a link's file name and would otherwise be split into two path parts.
        bool plain = state.invalidChars == 0 && state.remainingChars == 0;
        for (const QChar ch : name)
            plain = plain && ch.unicode() >= 0x20 && ch.unicode() != 0x7f && ch != QLatin1Char('/')
                    && ch != QChar::ReplacementCharacter;
        if (plain)
            return name;
    }
    return escapedName(rawName);
}

QByteArray realPath(const QString &path)
{
    if (path.isEmpty())
        return QByteArray();
    // With a null buffer realpath allocates the result, which must be released with free.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return QByteArray();
    const QByteArray out(resolved);
    std::free(resolved);
    return out;
}

QString canonicalPath(const QString &path)
{
    const QByteArray raw = realPath(path);
    // Empty both when the path does not resolve and when its real bytes do not fit a QString.
    return raw.isEmpty() || !nameFitsQString(raw) ? QString() : QFile::decodeName(raw);
}

QString shownPath(const QString &path)
{
    const QString shown = Links::instance().shownOf(path);
    return shown.isEmpty() ? path : shown;
}

QString linkFolder()
{
    return Links::instance().root();
}

// Appends to entries without clearing it, in the order the system returns them. After a read error
// the entries found so far remain in the list although the result is false.
bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *why)
{
    const QByteArray rawFolder = QFile::encodeName(folder);
    DIR *d = ::opendir(rawFolder.constData());
    if (!d) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QString shownFolder = shownPath(folder);
    QByteArray realFolder;
    int readError = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // Calls in the loop body may change errno, so it is cleared before each read.
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            readError = errno;
            break;
        }
        const QByteArray name(e->d_name);
        if (name.startsWith('.'))
            continue; // hidden, "." and ".."
        FolderEntry entry;
        entry.rawName = name;
        entry.shownName = shownName(name);
        entry.shownPath = joinPath(shownFolder, entry.shownName);
        if (nameFitsQString(name)) {
            entry.path = joinPath(folder, entry.shownName);
        } else {
            // The link leads to the entry's real bytes, whatever links of
            // ours the folder's path runs through.
            if (realFolder.isEmpty())
                realFolder = realPath(folder);
            QString failed;
            entry.path = realFolder.isEmpty()
                             ? QString()
                             : Links::instance().linkTo(joinRaw(realFolder, name), entry.shownName, entry.shownPath,
                                                        &failed);
            // One unreachable entry does not fail the listing: it is still appended, with an empty
            // path and its error set, so callers must check for that.
            if (entry.path.isEmpty()) {
                entry.error = QStringLiteral("文件名无法转换，也无法建立链接：%1")
                                  .arg(failed.isEmpty() ? QStringLiteral("文件夹已不存在") : failed);
                qWarning().noquote() << QStringLiteral("%1 cannot be reached under a name of ours: %2")
                                            .arg(entry.shownPath, entry.error);
            } else {
                entry.linked = true;
            }
        }
        entries->append(entry);
    }
    ::closedir(d);
    if (readError != 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(readError));
        return false;
    }
    return true;
}

} // namespace platform
