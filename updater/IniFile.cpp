/*
 * Changes one value in an INI file by editing its lines as bytes. The new value is first encoded,
 * then the old content is split into lines that keep their own ends, the matching lines are
 * changed or new ones inserted, and the lines are joined again. Only a result that differs is
 * written, through a temporary file renamed over the old one. Last, the file's time is moved on if
 * a settings reader could otherwise miss the change.
 */
#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravelin {

namespace {

const QByteArray kBom("\xef\xbb\xbf");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads errno, so it has to run before any clean-up call that could overwrite it.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// The value as QSettings writes it after "key=". Plain texts (versions,
// base64 keys) stand as they are; anything else is written by QSettings
// itself, so that quoting and escapes are exactly its own.
bool encodedValue(const QString &value, QByteArray *out, QString *error)
{
    // A version such as 1.0.0 matches and is used directly; a value with a space or a Chinese
    // character takes the way through QSettings below.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+/=:-]*$"));
    if (plain.match(value).hasMatch()) {
        *out = value.toUtf8();
        return true;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        setError(error, QStringLiteral("no temporary folder to encode the value in"));
        return false;
    }
    const QString file = scratch.filePath(QStringLiteral("value.ini"));
    {
        // The scope closes the settings object before the file is read. The key S/k comes out as a
        // line "k=..." under [S], and what follows its first two characters is the encoded value.
        QSettings ini(file, QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        ini.setValue(QStringLiteral("S/k"), value);
        ini.sync();
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("the value could not be encoded"));
        return false;
    }
    for (const QByteArray &line : in.readAll().split('\n')) {
        if (line.startsWith("k=")) {
            *out = line.mid(2);
            if (out->endsWith('\r'))
                out->chop(1);
            return true;
        }
    }
    setError(error, QStringLiteral("the value could not be encoded"));
    return false;
}

// Whole milliseconds, the rest cut off: 5 s and 1999999 ns give 5001.
qint64 msOf(const struct timespec &t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Line
{
    QByteArray text; // without its end
    QByteArray end;  // "\n", "\r\n" or nothing (the last line)
};

// Joining text and end of all lines gives back the same bytes. "a\r\nb" becomes "a" with "\r\n"
// and "b" with no end; "a\n" is one line, with no empty one after it; empty input gives no lines.
QList<Line> splitLines(const QByteArray &bytes)
{
    QList<Line> lines;
    int start = 0;
    while (start < bytes.size()) {
        const int nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            lines.append({bytes.mid(start), QByteArray()});
            break;
        }
        Line line{bytes.mid(start, nl - start), QByteArrayLiteral("\n")};
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.end = QByteArrayLiteral("\r\n");
        }
        lines.append(line);
        start = nl + 1;
    }
    return lines;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &bytes, unsigned mode, QString *error)
{
    const QFileInfo info(path);
    struct stat st;
    mode_t fileMode = static_cast<mode_t>(mode);
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        fileMode = st.st_mode & 07777;
    // The temporary file lies in the same folder because rename cannot cross file systems.
    // mkostemp fills in the X's in place, so temp then holds the real name.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("cannot write beside %1").arg(path)));
        return false;
    }
    // mkostemp creates the file readable by its owner alone; fchmod gives it the wanted mode
    // regardless of the umask.
    bool ok = ::fchmod(fd, fileMode) == 0;
    qint64 written = 0;
    // write may take only part of the bytes or be interrupted by a signal; the loop goes on from
    // where it stopped.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += ok ? n : 0;
    }
    // Synced before the rename, so that a power cut cannot leave the final name on a file whose
    // content never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        setError(error, systemError(QStringLiteral("cannot write %1").arg(path)));
    ::close(fd);
    if (ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        setError(error, systemError(QStringLiteral("cannot replace %1").arg(path)));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Syncing the folder makes the rename itself last. A failure here is not reported, since the
    // new file is already in place.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool setIniValue(const QString &path, const QString &section, const QString &key, const QString &value, QString *error)
{
    QByteArray encoded;
    if (!encodedValue(value, &encoded, error))
        return false;

    // A missing file counts as empty, so section and key are both added below; one that exists but
    // cannot be opened ends the call, as its content would be lost.
    QByteArray old;
    QFile in(path);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
            return false;
        }
        old = in.readAll();
        in.close();
    }

    const QByteArray wantedSection = section.toUtf8();
    const QByteArray wantedKey = key.toUtf8();
    QList<Line> lines = splitLines(old);
    // Added lines take the line end of the first line, or "\n" when there is none.
    QByteArray eol("\n");
    if (!lines.isEmpty() && lines.first().end == "\r\n")
        eol = "\r\n";

    bool inSection = false;
    bool found = false;
    int header = -1;
    // Goes through the whole file without stopping at a match: a section may appear twice and a
    // key be repeated, and every match gets the new value, so it does not matter which one a
    // reader takes. header keeps the first matching section. Names are compared with case.
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray text = lines[i].text;
        int offset = 0;
        // A byte-order mark would hide a "[" or a key at the start of the first line, so matching
        // begins after it.
        if (i == 0 && text.startsWith(kBom))
            offset = kBom.size();
        const QByteArray trimmed = text.mid(offset).trimmed();
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            inSection = close > 0 && trimmed.mid(1, close - 1).trimmed() == wantedSection;
            if (inSection && header < 0)
                header = i;
            continue;
        }
        if (!inSection || trimmed.startsWith(';') || trimmed.startsWith('#'))
            continue;
        const int eq = text.indexOf('=', offset);
        if (eq < 0 || text.mid(offset, eq - offset).trimmed() != wantedKey)
            continue;
        // Keep the key and the space after "=" as they were.
        int valueStart = eq + 1;
        while (valueStart < text.size() && (text[valueStart] == ' ' || text[valueStart] == '\t'))
            ++valueStart;
        lines[i].text = text.left(valueStart) + encoded;
        found = true;
    }
    if (!found) {
        const Line added{wantedKey + '=' + encoded, eol};
        // The new line goes directly under the section's header, which needs no search for the
        // section's end. A header that was the file's last line without a line end gets one first,
        // or both would run together.
        if (header >= 0) {
            if (lines[header].end.isEmpty())
                lines[header].end = eol;
            lines.insert(header + 1, added);
        } else {
            if (!lines.isEmpty() && lines.last().end.isEmpty())
                lines.last().end = eol;
            lines.append({'[' + wantedSection + ']', eol});
            lines.append(added);
        }
    }

    QByteArray bytes;
    bytes.reserve(old.size() + encoded.size() + wantedKey.size() + 16);
    for (const Line &line : qAsConst(lines))
        bytes += line.text + line.end;
    if (bytes == old && in.exists())
        return true;
    struct stat before;
    const bool existed = ::stat(QFile::encodeName(path).constData(), &before) == 0;
    if (!replaceFile(path, bytes, 0644, error))
        return false;
    // Settings readers of this process know the file by its size and its
    // time to the millisecond: a file of the same size written in the same
    // millisecond as the one they read would look unchanged to them.
    struct stat after;
    // Example: both times are 12345 ms and the sizes equal, so the new time becomes 12346 ms, that
    // is 12 s and 346000000 ns. UTIME_OMIT leaves the access time alone. The result is ignored
    // because the value is already written.
    if (existed && ::stat(QFile::encodeName(path).constData(), &after) == 0 && after.st_size == before.st_size
        && msOf(after.st_mtim) <= msOf(before.st_mtim)) {
        const qint64 later = msOf(before.st_mtim) + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(later / 1000), static_cast<long>(later % 1000) * 1000000}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    return true;
}

} // namespace ravelin
