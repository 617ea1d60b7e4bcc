/*
 * Keeps the progress of a folder import as a file of JSON lines, mirrored in memory. begin writes
 * the head, the folders, the entries and the fates known from the start; later changes are
 * appended, and read rebuilds the state by replaying the lines through apply. Folder and entry ids
 * are positions in m_folders and m_entries, so lines count only in the order they were written.
 * Page -1 stands for a whole file, and pages count from 0. order turns folders and entries into
 * steps, which stepDone judges by recorded outcomes and by pages marked fed in memory; judge first
 * fits the outcomes to the copies the batch holds.
 */
#include "batch/ImportRecord.h"

#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "os/FolderNames.h"
#include "os/WholeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

#include <sys/stat.h>

namespace pm {

namespace {

const char kRecordFile[] = "import.jsonl";
// Written as the value of "import" in the first line and compared for equality by read, so a
// record with another number there is reported as unreadable instead of being replayed.
constexpr int kFormat = 1;
// Far beyond the record of any import (a line is a few hundred bytes).
constexpr qint64 kMostBytes = 256LL * 1024 * 1024;

// Appends from the feed (its thread) and from the batch worker (another)
// go one at a time, so that their lines never mix.
QMutex &appendMutex()
{
    // A function's static is initialised once even when two threads arrive together. The lock
    // covers the file alone: the members of a record are not guarded by it.
    static QMutex mutex;
    return mutex;
}

// File names are raw bytes that need not be valid UTF-8, which a JSON string could not carry
// unchanged. Percent encoding makes them plain ASCII and unpct restores the exact bytes: "p
// 1/a.jpg" is stored as "p%201%2Fa.jpg".
QString pct(const QByteArray &raw) { return QString::fromLatin1(raw.toPercentEncoding()); }
QByteArray unpct(const QJsonValue &v) { return QByteArray::fromPercentEncoding(v.toString().toLatin1()); }

// Compact JSON holds no line break of its own, since one inside a string is escaped, so each
// object takes exactly one line and read can split the file at '\n'.
QByteArray lineOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

// The inverse is the first branch of apply. "why" is written just for a folder that could not be
// listed yet; its absence reads back as an empty why, which means listed.
QJsonObject folderLine(const ImportRecord::Folder &f)
{
    QJsonArray key;
    for (int k : f.key)
        key.append(k);
    QJsonObject o{{QStringLiteral("dir"), f.id}, {QStringLiteral("in"), f.parent}, {QStringLiteral("key"), key},
                  {QStringLiteral("rel"), pct(f.rel)}};
    if (!f.why.isEmpty())
        o.insert(QStringLiteral("why"), f.why);
    return o;
}

// What a file's bytes are, on a line: known only of a whole file.
void insertBytes(QJsonObject &o, const FileBytes &bytes)
{
    if (!bytes.known())
        return;
    // Hex turns the 32 bytes of the hash into 64 characters; bytesOfLine takes nothing else for a
    // hash.
    o.insert(QStringLiteral("sha"), QString::fromLatin1(bytes.sha256.toHex()));
    if (!bytes.pageKeys.isEmpty()) {
        QJsonArray keys;
        for (const QByteArray &key : bytes.pageKeys)
            keys.append(QString::fromLatin1(key.toHex()));
        o.insert(QStringLiteral("keys"), keys);
    }
}

// Reads back what insertBytes wrote, with the size handed in because an entry line and a pin line
// each carry it themselves. A line without a hash of 32 bytes gives an empty FileBytes, so its
// entry counts as not known by its bytes.
FileBytes bytesOfLine(const QJsonObject &o, qint64 size)
{
    FileBytes bytes;
    bytes.sha256 = QByteArray::fromHex(o.value(QStringLiteral("sha")).toString().toLatin1());
    if (bytes.sha256.size() != 32)
        return FileBytes();
    bytes.whole = true;
    bytes.size = size;
    for (const QJsonValue &key : o.value(QStringLiteral("keys")).toArray())
        bytes.pageKeys.append(QByteArray::fromHex(key.toString().toLatin1()));
    return bytes;
}

QJsonObject entryLine(const ImportRecord::Entry &e)
{
    // The device, inode, size and time go in as strings because a JSON number is commonly held as
    // a double, exact only up to 2^53. A time in nanoseconds since 1970 is about 1.7e18 and would
    // lose its last digits.
    QJsonObject o{{QStringLiteral("file"), e.id},
                  {QStringLiteral("dir"), e.folder},
                  {QStringLiteral("i"), e.index},
                  {QStringLiteral("name"), pct(e.rawName)},
                  {QStringLiteral("dev"), QString::number(e.device)},
                  {QStringLiteral("ino"), QString::number(e.inode)},
                  {QStringLiteral("size"), QString::number(e.size)},
                  {QStringLiteral("mtime"), QString::number(e.mtimeNs)}};
    insertBytes(o, e.bytes);
    if (e.dangling)
        o.insert(QStringLiteral("dangling"), true);
    if (e.cameIn)
        o.insert(QStringLiteral("came"), true);
    return o;
}

// The common shape of a line that settles a page: the kind is the key that apply branches on and
// its value is the entry id. For example, kind "pass", entry 4, page -1 and why "empty" give
// {"pass":4,"page":-1,"why":"empty"}. A null field leaves the text out.
QJsonObject fateLine(const char *kind, int entry, int page, const char *field, const QString &text)
{
    QJsonObject o{{QString::fromLatin1(kind), entry}, {QStringLiteral("page"), page}};
    if (field)
        o.insert(QString::fromLatin1(field), text);
    return o;
}

// The line of an entry given up; a file given up while it was not whole is
// known by the bytes it held then.
QJsonObject givenUpLine(int entry, const QString &reason, const FileBytes &notWhole)
{
    QJsonObject o = fateLine("gaveup", entry, -1, "why", reason);
    // Bytes that are known belong to a whole file, which the entry's own line or a pin line
    // already describes; bytes that could not be read say nothing. So "was" is written just for
    // the case between the two.
    if (notWhole.readable() && !notWhole.known()) {
        o.insert(QStringLiteral("was"), QString::fromLatin1(notWhole.sha256.toHex()));
        o.insert(QStringLiteral("wassize"), QString::number(notWhole.size));
    }
    return o;
}

FileBytes notWholeOfLine(const QJsonObject &o)
{
    // whole stays unset here, unlike in bytesOfLine: these bytes tell a file that was not whole
    // when it was given up, and must not pass for a pinned one.
    FileBytes bytes;
    bytes.sha256 = QByteArray::fromHex(o.value(QStringLiteral("was")).toString().toLatin1());
    if (bytes.sha256.size() != 32)
        return FileBytes();
    bytes.size = o.value(QStringLiteral("wassize")).toString().toLongLong();
    return bytes;
}

// The device and inode of what a path leads to (links followed); false
// when nothing can be read there.
bool identityOf(const QString &path, quint64 *device, quint64 *inode, qint64 *size = nullptr,
                qint64 *mtimeNs = nullptr)
{
    struct stat st {};
    // stat follows links, so a link to the import folder has the same identity as the folder
    // itself. The out values are written only on success; callers rely on their own defaults
    // otherwise.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    if (size)
        *size = qint64(st.st_size);
    if (mtimeNs)
        *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return true;
}

// Shorter keys come first whatever their numbers, so folders of one depth all precede deeper ones:
// [5] sorts before [0,1]. At equal length the numbers decide, so [1,2] comes before [1,10], as
// text would not have it.
bool keyLess(const QVector<int> &a, const QVector<int> &b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

// An outcome for page -1 settles the entry at once. Otherwise every page must be settled, by the
// record or by fed: with 3 pages, outcomes for 0 and 2 and page 1 in fed give true, while an empty
// fed gives false.
bool completeWith(const ImportRecord::Entry &e, const QSet<int> &fed)
{
    const auto done = [&](int page) { return e.outcomes.contains(page) || fed.contains(page); };
    if (done(-1))
        return true;
    // The page count is not known yet, so settled single pages cannot prove that none is left.
    if (e.pages <= 0)
        return false;
    for (int p = 0; p < e.pages; ++p)
        if (!done(p))
            return false;
    return true;
}

// Makes an entry from a scanned file without any outcome; callers add the fates. The id must be
// the size of m_entries at the moment the entry is appended, or apply will drop its line when the
// record is read back.
ImportRecord::Entry entryOf(const FolderTree::File &file, int id, int folder)
{
    ImportRecord::Entry e;
    e.id = id;
    e.folder = folder;
    e.index = file.index;
    e.rawName = file.rawName;
    e.dangling = file.dangling;
    e.device = file.device;
    e.inode = file.inode;
    e.size = file.size;
    e.mtimeNs = file.mtimeNs;
    // A file not whole yet leaves the entry without bytes, so that notePinned can set them later.
    if (file.bytes.known())
        e.bytes = file.bytes;
    return e;
}

} // namespace

// Looks at recorded outcomes alone. stepDone also counts the pages marked fed, so a step can be
// done before its entry is complete here.
bool ImportRecord::Entry::complete() const { return completeWith(*this, QSet<int>()); }

QString ImportRecord::fileIn(const QString &batchDir) { return QDir(batchDir).filePath(QLatin1String(kRecordFile)); }

// Replays one line onto the record. Branches are chosen by the key present, and their order
// matters where lines share keys. A line that names an unknown entry or folder, or whose id is out
// of sequence, changes nothing, so one bad line does not stop the rest from being read.
void ImportRecord::apply(const QJsonObject &o)
{
    const auto entryAtId = [this](const QJsonValue &v) -> Entry * {
        // A missing or non-numeric value becomes -1 and so yields null. The pointer leads into
        // m_entries and holds only until an entry is appended.
        const int id = v.toInt(-1);
        return id >= 0 && id < m_entries.size() ? &m_entries[id] : nullptr;
    };
    // Entry lines carry "dir" too, as the folder they lie in, so a folder line is one that has
    // "dir" without "file".
    if (o.contains(QStringLiteral("dir")) && !o.contains(QStringLiteral("file"))) {
        Folder f;
        f.id = o.value(QStringLiteral("dir")).toInt(-1);
        if (f.id != m_folders.size())
            return; // ids follow each other; anything else is no line of ours
        f.parent = o.value(QStringLiteral("in")).toInt(-1);
        for (const QJsonValue &k : o.value(QStringLiteral("key")).toArray())
            f.key.append(k.toInt());
        f.rel = unpct(o.value(QStringLiteral("rel")));
        f.why = o.value(QStringLiteral("why")).toString();
        m_folders.append(f);
    } else if (o.contains(QStringLiteral("file"))) {
        Entry e;
        e.id = o.value(QStringLiteral("file")).toInt(-1);
        e.folder = o.value(QStringLiteral("dir")).toInt(-1);
        // The folder must have been listed before its entries, which is why every writer here puts
        // folder lines ahead of entry lines. An id other than the next position would break the
        // lookup by index.
        if (e.id != m_entries.size() || e.folder < 0 || e.folder >= m_folders.size())
            return;
        e.index = o.value(QStringLiteral("i")).toInt();
        e.rawName = unpct(o.value(QStringLiteral("name")));
        e.dangling = o.value(QStringLiteral("dangling")).toBool();
        e.cameIn = o.value(QStringLiteral("came")).toBool();
        e.device = o.value(QStringLiteral("dev")).toString().toULongLong();
        e.inode = o.value(QStringLiteral("ino")).toString().toULongLong();
        e.size = o.value(QStringLiteral("size")).toString().toLongLong();
        e.mtimeNs = o.value(QStringLiteral("mtime")).toString().toLongLong();
        e.bytes = bytesOfLine(o, e.size);
        e.oldHead = QByteArray::fromHex(o.value(QStringLiteral("head")).toString().toLatin1());
        m_entries.append(e);
        // The path is built from the folder's rel and the raw name, so the folder has to be in
        // m_folders by now.
        m_byRel.insert(relOf(e), e.id);
    } else if (o.contains(QStringLiteral("took"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("took")))) {
            const int page = o.value(QStringLiteral("page")).toInt(-1);
            const QString copy = o.value(QStringLiteral("copy")).toString();
            // A copy name an earlier line gave another image (its copy
            // removed, never stored, and the name given again by an earlier
            // version) is no longer that image's copy.
            const auto before = m_takenBy.constFind(copy);
            // The same line seen twice is harmless: before then names this very entry and page,
            // and nothing is erased.
            if (!copy.isEmpty() && before != m_takenBy.cend() && before.value() != qMakePair(e->id, page)) {
                QMap<int, Outcome> &earlier = m_entries[before.value().first].outcomes;
                const auto it = earlier.find(before.value().second);
                // The earlier image may have been taken again since, under another copy name. Its
                // outcome is erased only while it still points at the name being reassigned.
                if (it != earlier.end() && it.value().fate == Taken && it.value().text == copy)
                    earlier.erase(it);
            }
            if (!copy.isEmpty()) {
                // The latest line owns the name. m_named, in contrast, only grows: it keeps every
                // copy name a took or gone line has mentioned, whatever became of the copy.
                m_takenBy.insert(copy, qMakePair(e->id, page));
                m_named.insert(copy);
            }
            e->outcomes.insert(page, Outcome{Taken, copy});
        }
    } else if (o.contains(QStringLiteral("pass"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("pass"))))
            e->outcomes.insert(o.value(QStringLiteral("page")).toInt(-1),
                               Outcome{Passed, o.value(QStringLiteral("why")).toString()});
    } else if (o.contains(QStringLiteral("gaveup"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("gaveup")))) {
            e->outcomes.insert(o.value(QStringLiteral("page")).toInt(-1),
                               Outcome{GivenUp, o.value(QStringLiteral("why")).toString()});
            e->givenUpBytes = notWholeOfLine(o);
        }
    } else if (o.contains(QStringLiteral("had"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("had"))))
            e->outcomes.insert(o.value(QStringLiteral("page")).toInt(-1),
                               Outcome{HadBefore, o.value(QStringLiteral("batch")).toString()});
    } else if (o.contains(QStringLiteral("pages"))) {
        // A negative count is read as 0, the value that means the number of pages is not known.
        if (Entry *e = entryAtId(o.value(QStringLiteral("pages"))))
            e->pages = std::max(0, o.value(QStringLiteral("n")).toInt());
    } else if (o.contains(QStringLiteral("pin"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("pin"))))
            if (!e->pinned())
                e->bytes = bytesOfLine(o, o.value(QStringLiteral("size")).toString().toLongLong());
    } else if (o.contains(QStringLiteral("damaged"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("damaged")))) {
            // Both ways of knowing the file are dropped, its full bytes and the older first bytes,
            // so that a later pin line is accepted.
            e->bytes = FileBytes();
            e->oldHead.clear();
        }
    } else if (o.contains(QStringLiteral("moved"))) {
        if (Entry *e = entryAtId(o.value(QStringLiteral("moved")))) {
            // The key in m_byRel is derived from rawName, so the old one has to go before the name
            // changes; afterwards it could no longer be computed.
            m_byRel.remove(relOf(*e));
            e->rawName = unpct(o.value(QStringLiteral("name")));
            m_byRel.insert(relOf(*e), e->id);
        }
    } else if (o.contains(QStringLiteral("listed"))) {
        const int id = o.value(QStringLiteral("listed")).toInt(-1);
        // An empty why makes the folder's step done and lets order hand out the entries in it.
        if (id >= 0 && id < m_folders.size())
            m_folders[id].why.clear();
    } else if (o.contains(QStringLiteral("dirgivenup"))) {
        const int id = o.value(QStringLiteral("dirgivenup")).toInt(-1);
        if (id >= 0 && id < m_folders.size())
            m_folders[id].givenUp = o.value(QStringLiteral("why")).toString();
    } else if (o.contains(QStringLiteral("stop"))) {
        m_stoppedBy = o.value(QStringLiteral("stop")).toString();
    } else if (o.contains(QStringLiteral("feed"))) {
        // A feed of the import began again: an earlier stop is past.
        m_stoppedBy.clear();
    } else if (o.contains(QStringLiteral("gone"))) {
        for (const QJsonValue &copy : o.value(QStringLiteral("gone")).toArray()) {
            m_gone.insert(copy.toString());
            m_named.insert(copy.toString());
        }
    }
}

// Three results are kept apart: a null record when there is no file, a record marked unknown when
// there is a file that cannot be used, and otherwise the state replayed from its lines. problem is
// set just in the second case.
ImportRecord ImportRecord::read(const QString &batchDir, QString *problem)
{
    ImportRecord record;
    if (batchDir.isEmpty())
        return record;
    // A record that is there and cannot be read leaves what its import
    // took unknown: never none, whatever of it is missing.
    const auto unknown = [problem, &batchDir](const QString &why) {
        if (problem)
            *problem = QStringLiteral("it cannot be read (%1)").arg(why);
        return unknownAt(fileIn(batchDir), why);
    };
    // A record is a file of a few lines an image: anything else (a device,
    // a pipe, a file grown beyond any import) is no record of ours.
    QByteArray bytes;
    QString why;
    bool missing = false;
    // A missing file is not a failure of this call: it returns true and is told by the flag, which
    // therefore has to be looked at before the bytes are.
    if (!platform::readPlainFile(fileIn(batchDir), kMostBytes, &bytes, &why, &missing))
        return unknown(why);
    if (missing)
        return record;
    const QList<QByteArray> lines = bytes.split('\n');
    bool first = true;
    for (const QByteArray &line : lines) {
        // The text after the last '\n' is empty in a file that was written to its end, so an empty
        // line is normal here.
        if (line.isEmpty())
            continue;
        // A line cut short (a crash, a full disk) is no object: passed over.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (first) {
            first = false;
            // The head cannot be passed over like a later line: if it is cut short it parses to an
            // empty object, whose "import" reads as 0 and not kFormat, and the whole record is
            // unknown.
            if (o.value(QStringLiteral("import")).toInt() != kFormat || o.value(QStringLiteral("folder")).toString().isEmpty())
                return unknown(QStringLiteral("its first line is not that of an import record"));
            record.m_folder = o.value(QStringLiteral("folder")).toString();
            record.m_real = unpct(o.value(QStringLiteral("real")));
            record.m_rootDevice = o.value(QStringLiteral("dev")).toString().toULongLong();
            record.m_rootInode = o.value(QStringLiteral("ino")).toString().toULongLong();
            continue;
        }
        if (!o.isEmpty())
            record.apply(o);
    }
    if (first)
        return unknown(QStringLiteral("it is empty"));
    // begin writes a line for each folder of the tree directly after the head, so a record with
    // none was cut off before anything useful reached it.
    if (record.m_folders.isEmpty())
        return unknown(QStringLiteral("it lists no folder"));
    return record;
}

ImportRecord ImportRecord::unknownAt(const QString &file, const QString &why)
{
    ImportRecord r;
    r.m_unknownFile = file;
    // The text is filled in when the caller has none, so m_unknown is not left empty for a record
    // made here.
    r.m_unknown = why.isEmpty() ? QStringLiteral("it cannot be read") : why;
    return r;
}

// Starts a new record from a scanned tree and writes it in one go. Nothing is stored in out until
// the file is written, so a failure leaves the caller's record as it was.
bool ImportRecord::begin(const QString &batchDir, const FolderTree &tree, const QHash<QByteArray, QSet<int>> &hadBefore,
                         ImportRecord *out, QString *why, const QHash<QByteArray, QString> &givenUp)
{
    ImportRecord record;
    record.m_folder = QDir(tree.root).absolutePath();
    record.m_real = platform::realPath(tree.root);
    QJsonObject head{{QStringLiteral("import"), kFormat},
                     {QStringLiteral("folder"), record.m_folder},
                     {QStringLiteral("real"), pct(record.m_real)}};
    // What the folder is: an import goes on only in this folder, however it
    // is reached later.
    if (identityOf(tree.root, &record.m_rootDevice, &record.m_rootInode)) {
        head.insert(QStringLiteral("dev"), QString::number(record.m_rootDevice));
        head.insert(QStringLiteral("ino"), QString::number(record.m_rootInode));
    }
    QByteArray bytes = lineOf(head);
    for (int i = 0; i < tree.folders.size(); ++i) {
        const FolderTree::Folder &t = tree.folders.at(i);
        Folder f;
        // The position in the tree serves as the id, which is why t.parent, also a position in the
        // tree, can be taken over unchanged.
        f.id = i;
        f.parent = t.parent;
        f.key = t.key;
        f.rel = t.rel;
        f.why = t.why;
        record.m_folders.append(f);
        bytes += lineOf(folderLine(f));
    }
    // Fates are collected apart and added after all the entry lines, since apply looks up the
    // entry a fate names and ignores the line if it is not there yet.
    QByteArray fates;
    for (const FolderTree::File &file : tree.files) {
        Entry e = entryOf(file, record.m_entries.size(), file.folder);
        bytes += lineOf(entryLine(e));
        const auto gaveUp = givenUp.constFind(tree.relOf(file));
        // The cases exclude each other in this order: a file passed over by the scan, then one an
        // earlier import gave up, then pages had before. The first two settle the whole file with
        // page -1, the last one page by page.
        if (!file.passed.isEmpty()) {
            e.outcomes.insert(-1, Outcome{Passed, file.passed});
            fates += lineOf(fateLine("pass", e.id, -1, "why", file.passed));
        } else if (gaveUp != givenUp.cend()) {
            // Given up by an earlier import as the very file it is now: one
            // not whole is known by its bytes as they are.
            e.outcomes.insert(-1, Outcome{GivenUp, gaveUp.value()});
            if (!file.bytes.known())
                e.givenUpBytes = file.bytes;
            fates += lineOf(givenUpLine(e.id, gaveUp.value(), e.givenUpBytes));
        } else {
            const auto had = hadBefore.constFind(tree.relOf(file));
            if (had != hadBefore.cend())
                for (int page : had.value()) {
                    e.outcomes.insert(page, Outcome{HadBefore, QString()});
                    fates += lineOf(fateLine("had", e.id, page, nullptr, QString()));
                }
        }
        record.m_entries.append(e);
        record.m_byRel.insert(record.relOf(e), e.id);
    }
    bytes += fates;
    const QString path = fileIn(batchDir);
    // An earlier import of the batch keeps its record, under another name.
    if (QFileInfo::exists(path)) {
        for (int n = 2;; ++n) {
            // The first free number from 2 up is used, so with import.2.jsonl already there the
            // old record becomes import.3.jsonl and no record is overwritten.
            const QString aside = QDir(batchDir).filePath(QStringLiteral("import.%1.jsonl").arg(n));
            if (QFileInfo::exists(aside))
                continue;
            if (!QFile::rename(path, aside)) {
                if (why)
                    *why = QStringLiteral("the record of an earlier import cannot be kept aside");
                return false;
            }
            break;
        }
    }
    if (!platform::writeWholeFile(path, bytes, why))
        return false;
    *out = record;
    return true;
}

bool ImportRecord::append(const QString &batchDir, const QJsonObject &line, QString *why)
{
    // For a single line; several lines that belong together go through appendBytes as one block,
    // so that no other thread's line comes between them.
    return appendBytes(batchDir, lineOf(line), why);
}

bool ImportRecord::appendBytes(const QString &batchDir, QByteArray out, QString *why)
{
    QMutexLocker lock(&appendMutex());
    QFile file(fileIn(batchDir));
    // Only a plain file is written: a pipe in its place would hold the
    // feed until something reads it.
    if (!QFileInfo(file.fileName()).isFile()) {
        if (why)
            *why = QStringLiteral("it is no file of an import's record");
        return false;
    }
    // A line a lost write left unfinished ends before this one begins.
    if (file.open(QIODevice::ReadOnly)) {
        // If the last byte is not '\n', the file ends in a fragment. The added line break leaves
        // that fragment on a line of its own, where read finds no object and passes over it;
        // without it the new line would be glued on and lost as well.
        if (file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
            out.prepend('\n');
        file.close();
    } else {
        if (why)
            *why = file.errorString();
        return false;
    }
    // Unbuffered, so that a full disk shows in the result of this write and not later when the
    // file is closed. A short count is treated as a failure, although part of the line may then be
    // in the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || file.write(out) != out.size()) {
        const QString reason = file.errorString();
        qWarning().noquote() << QStringLiteral("the import record %1 cannot be written (%2)").arg(file.fileName(), reason);
        if (why)
            *why = reason;
        return false;
    }
    return true;
}

// Writes the line and leaves the record in memory untouched, unlike the note functions. The
// outcome appears in m_entries when the record is next read; until then markFed is what keeps the
// page from counting as open.
bool ImportRecord::appendTaken(const QString &batchDir, int entry, int page, const QString &copy, QString *why)
{
    return append(batchDir, fateLine("took", entry, page, "copy", copy), why);
}

// Like the other note functions, this changes memory before it appends. A false result for a valid
// entry therefore means that the line was not written, while this object already holds the change.
bool ImportRecord::notePassed(const QString &batchDir, int entry, int page, const QString &reason, QString *why)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    m_entries[entry].outcomes.insert(page, Outcome{Passed, reason});
    return append(batchDir, fateLine("pass", entry, page, "why", reason), why);
}

// Gives up the whole file, hence page -1, which settles the entry even if some of its pages were
// already taken; their outcomes stay beside it.
bool ImportRecord::noteGivenUp(const QString &batchDir, int entry, const QString &reason, QString *why,
                               const FileBytes &notWhole)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    Entry &e = m_entries[entry];
    e.outcomes.insert(-1, Outcome{GivenUp, reason});
    // Kept under the same condition as givenUpLine uses, so memory and file agree. Otherwise it is
    // cleared, and isGivenUp then goes by the bytes the entry is pinned to.
    e.givenUpBytes = notWhole.readable() && !notWhole.known() ? notWhole : FileBytes();
    return append(batchDir, givenUpLine(entry, reason, e.givenUpBytes), why);
}

bool ImportRecord::noteHad(const QString &batchDir, int entry, int page, QString *why)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    m_entries[entry].outcomes.insert(page, Outcome{HadBefore, QString()});
    return append(batchDir, fateLine("had", entry, page, nullptr, QString()), why);
}

// Once the count is set, completeWith can find the entry complete page by page; before that, only
// an outcome for page -1 settles it.
bool ImportRecord::notePages(const QString &batchDir, int entry, int pages, QString *why)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    m_entries[entry].pages = pages;
    return append(batchDir, QJsonObject{{QStringLiteral("pages"), entry}, {QStringLiteral("n"), pages}}, why);
}

// Fixes which bytes the entry stands for, once the file is whole. Bytes that are not known are
// refused, and an entry already pinned is left alone with success and no new line, so calling it
// again is harmless.
bool ImportRecord::notePinned(const QString &batchDir, int entry, const FileBytes &bytes, QString *why)
{
    if (entry < 0 || entry >= m_entries.size() || !bytes.known())
        return false;
    Entry &e = m_entries[entry];
    if (e.pinned())
        return true;
    e.bytes = bytes;
    QJsonObject o{{QStringLiteral("pin"), entry}, {QStringLiteral("size"), QString::number(bytes.size)}};
    insertBytes(o, bytes);
    return append(batchDir, o, why);
}

// Undoes a pin so that the file can be pinned again with other bytes. Outcomes are not touched.
// With nothing pinned there is nothing to undo, which counts as success.
bool ImportRecord::noteDamaged(const QString &batchDir, int entry, QString *why)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    Entry &e = m_entries[entry];
    if (!e.pinned())
        return true;
    e.bytes = FileBytes();
    e.oldHead.clear();
    return append(batchDir, QJsonObject{{QStringLiteral("damaged"), entry}}, why);
}

// Renames an entry within its folder: only the last part of the path changes. Id, index and
// outcomes stay, so its place in the order does too.
bool ImportRecord::noteMoved(const QString &batchDir, int entry, const QByteArray &rawName, QString *why)
{
    if (entry < 0 || entry >= m_entries.size())
        return false;
    Entry &e = m_entries[entry];
    m_byRel.remove(relOf(e));
    e.rawName = rawName;
    m_byRel.insert(relOf(e), e.id);
    return append(batchDir, QJsonObject{{QStringLiteral("moved"), entry}, {QStringLiteral("name"), pct(rawName)}},
                  why);
}

// Shared by noteListed and noteCameIn. Entry lines and fates go into separate buffers because the
// caller adds the fates after all the entries of the block; e.id must be the present size of
// m_entries.
void ImportRecord::addListed(Entry e, const FolderTree::File &file, QByteArray &bytes, QByteArray &fates)
{
    bytes += lineOf(entryLine(e));
    if (!file.passed.isEmpty()) {
        e.outcomes.insert(-1, Outcome{Passed, file.passed});
        fates += lineOf(fateLine("pass", e.id, -1, "why", file.passed));
    }
    m_entries.append(e);
    m_byRel.insert(relOf(e), e.id);
}

// Adds what has been found in a folder that could not be listed when the record was made.
// treeFolder is that folder's position in the tree, and folder its id in the record.
bool ImportRecord::noteListed(const QString &batchDir, int folder, const FolderTree &tree, int treeFolder,
                              QString *why)
{
    if (folder < 0 || folder >= m_folders.size())
        return false;
    QByteArray bytes;
    // The folder's part of the tree, folder by folder as the tree lists
    // them: record folder of each tree folder met. What a part written
    // before and cut short holds already is not added twice.
    QHash<QByteArray, int> folderAt;
    for (const Folder &f : qAsConst(m_folders))
        folderAt.insert(f.rel, f.id);
    // Grows as folders below are met. A tree folder whose parent is not in it lies outside the
    // part being added and is skipped, which works because parents come before their children.
    QHash<int, int> recordOf{{treeFolder, folder}};
    for (int t = treeFolder; t < tree.folders.size(); ++t) {
        const auto mine = recordOf.constFind(t);
        if (mine == recordOf.cend()) {
            const FolderTree::Folder &tf = tree.folders.at(t);
            const auto parent = recordOf.constFind(tf.parent);
            if (parent == recordOf.cend())
                continue;
            const auto known = folderAt.constFind(tf.rel);
            if (known != folderAt.cend()) {
                recordOf.insert(t, known.value());
                continue;
            }
            Folder f;
            f.id = m_folders.size();
            f.parent = parent.value();
            // The key is built from the parent's key in the record, and only the last number comes
            // from the tree: a parent with key [4] and a tree key of [1,3] give [4,3]. So the new
            // folders sort under the place the parent already has.
            f.key = m_folders.at(parent.value()).key;
            f.key.append(tf.key.isEmpty() ? 0 : tf.key.last());
            f.rel = tf.rel;
            f.why = tf.why;
            m_folders.append(f);
            recordOf.insert(t, f.id);
            bytes += lineOf(folderLine(f));
        }
    }
    QByteArray fates;
    for (const FolderTree::File &file : tree.files) {
        const auto mine = recordOf.constFind(file.folder);
        // Skips files outside the part as well as paths the record holds already, so a listing
        // done a second time adds just what was lost.
        if (mine == recordOf.cend() || m_byRel.contains(tree.relOf(file)))
            continue;
        addListed(entryOf(file, m_entries.size(), mine.value()), file, bytes, fates);
    }
    m_folders[folder].why.clear();
    bytes += fates;
    // Comes last in the block. If it were written earlier, a block cut short after it would leave
    // the folder marked as listed with entries missing.
    bytes += lineOf(QJsonObject{{QStringLiteral("listed"), folder}});
    // One append: a part cut short ends before its "listed" line, and the
    // folder is listed again when the record is read next.
    return appendBytes(batchDir, bytes, why);
}

namespace {

// The record folder of each folder of the tree (-1: left out: given up,
// not listed yet, or under such a folder); a folder the record does not
// list gets the id it would be added under.
QVector<int> recordFoldersOf(const FolderTree &tree, const QVector<ImportRecord::Folder> &folders,
                             QVector<int> *added)
{
    // Folders are matched by their path below the root, not by position, since the tree of a new
    // scan may number them differently.
    QHash<QByteArray, int> folderAt;
    for (const ImportRecord::Folder &f : folders)
        folderAt.insert(f.rel, f.id);
    QVector<int> recordOf(tree.folders.size(), -1);
    int next = folders.size();
    for (int t = 0; t < tree.folders.size(); ++t) {
        const FolderTree::Folder &tf = tree.folders.at(t);
        const auto known = folderAt.constFind(tf.rel);
        if (known != folderAt.cend()) {
            // A folder not listed yet brings its part of the tree when its
            // turn comes (noteListed).
            const ImportRecord::Folder &f = folders.at(known.value());
            // A known folder that is given up or not listed keeps -1, and through the check on the
            // parent below so does any new folder under it.
            if (f.givenUp.isEmpty() && f.why.isEmpty())
                recordOf[t] = known.value();
            continue;
        }
        // The tree lists a folder after its parent.
        if (tf.parent < 0 || tf.parent >= t || recordOf.at(tf.parent) < 0)
            continue;
        // Ids are handed out as noteCameIn will append the folders, in tree order from the present
        // size: with 3 folders in the record the first two new ones get 3 and 4.
        recordOf[t] = next++;
        added->append(t);
    }
    return recordOf;
}

} // namespace

// Compares a new scan with the record and changes nothing. The result holds positions in the tree,
// not ids: folders not in the record, and files whose path has no entry and whose folder is not
// left out.
ImportRecord::CameIn ImportRecord::cameInFrom(const FolderTree &tree) const
{
    CameIn out;
    const QVector<int> recordOf = recordFoldersOf(tree, m_folders, &out.folders);
    for (int i = 0; i < tree.files.size(); ++i) {
        const FolderTree::File &file = tree.files.at(i);
        if (file.folder >= 0 && file.folder < recordOf.size() && recordOf.at(file.folder) >= 0
            && !m_byRel.contains(tree.relOf(file)))
            out.files.append(i);
    }
    return out;
}

bool ImportRecord::noteCameIn(const QString &batchDir, const FolderTree &tree, int *added, QString *why)
{
    CameIn came;
    const QVector<int> recordOf = recordFoldersOf(tree, m_folders, &came.folders);
    // Has to be asked before any folder or entry is appended below, because it compares the tree
    // with the record as it stands.
    came.files = cameInFrom(tree).files;
    if (added)
        *added = came.folders.size() + came.files.size();
    if (came.isEmpty())
        return true;
    QByteArray bytes;
    for (int t : qAsConst(came.folders)) {
        const FolderTree::Folder &tf = tree.folders.at(t);
        const int parent = recordOf.at(tf.parent);
        // After the folders the record lists beside it.
        int place = 0;
        // Siblings added earlier in this loop are in m_folders too and are counted. With places 0
        // and 2 taken, two new folders get 3 and 4, so no place is given twice.
        for (const Folder &sibling : qAsConst(m_folders))
            if (sibling.parent == parent && !sibling.key.isEmpty())
                place = std::max(place, sibling.key.last() + 1);
        Folder f;
        // Equals the id that recordFoldersOf set aside for this folder, as long as came.folders is
        // walked in its order and nothing else is appended meanwhile. The entries below rely on
        // this when they use recordOf.
        f.id = m_folders.size();
        f.parent = parent;
        f.key = m_folders.at(parent).key;
        f.key.append(place);
        f.rel = tf.rel;
        f.why = tf.why;
        m_folders.append(f);
        bytes += lineOf(folderLine(f));
    }
    // Each folder's new entries after the entries it lists.
    QHash<int, int> nextIndex;
    // One past the highest index in each folder; a folder without entries starts at 0. Entries
    // with indexes 0 to 4 give 5 for the first file that came in, so files already listed keep
    // their turn.
    for (const Entry &e : qAsConst(m_entries))
        nextIndex[e.folder] = std::max(nextIndex.value(e.folder), e.index + 1);
    QByteArray fates;
    for (int i : qAsConst(came.files)) {
        const FolderTree::File &file = tree.files.at(i);
        const int folder = recordOf.at(file.folder);
        Entry e = entryOf(file, m_entries.size(), folder);
        e.index = nextIndex.value(folder);
        nextIndex[folder] = e.index + 1;
        e.cameIn = true;
        addListed(e, file, bytes, fates);
    }
    bytes += fates;
    return appendBytes(batchDir, bytes, why);
}

bool ImportRecord::noteFolderGivenUp(const QString &batchDir, int folder, const QString &reason, QString *why)
{
    if (folder < 0 || folder >= m_folders.size())
        return false;
    m_folders[folder].givenUp = reason;
    return append(batchDir, QJsonObject{{QStringLiteral("dirgivenup"), folder}, {QStringLiteral("why"), reason}}, why);
}

// Settles each step still open with the same reason and writes the lines as one block. Pages
// already taken keep their outcomes. When nothing is open the file is not touched and the result
// is true.
bool ImportRecord::giveUpRest(const QString &batchDir, const QString &reason, QString *why)
{
    QByteArray bytes;
    // order returns a list of its own, so changing folders and entries inside the loop does not
    // disturb the walk.
    for (const Step &step : order()) {
        if (stepDone(step))
            continue;
        if (step.folder >= 0) {
            m_folders[step.folder].givenUp = reason;
            bytes += lineOf(QJsonObject{{QStringLiteral("dirgivenup"), step.folder}, {QStringLiteral("why"), reason}});
            continue;
        }
        Entry &e = m_entries[step.entry];
        e.outcomes.insert(-1, Outcome{GivenUp, reason});
        bytes += lineOf(fateLine("gaveup", e.id, -1, "why", reason));
    }
    return bytes.isEmpty() || appendBytes(batchDir, bytes, why);
}

bool ImportRecord::noteStop(const QString &batchDir, const QString &reason, QString *why)
{
    m_stoppedBy = reason;
    return appendStop(batchDir, reason, why);
}

// Writes the stop without setting m_stoppedBy, where noteStop does both.
bool ImportRecord::appendStop(const QString &batchDir, const QString &reason, QString *why)
{
    return append(batchDir, QJsonObject{{QStringLiteral("stop"), reason}}, why);
}

// Clears an earlier stop in memory, and the line does the same on replay. What counts is the order
// in the file: a stop line after the last feed line is the one that holds.
bool ImportRecord::noteFeed(const QString &batchDir, QString *why)
{
    m_stoppedBy.clear();
    return append(batchDir, QJsonObject{{QStringLiteral("feed"), 1}}, why);
}

// Records copies that were deleted on purpose. judge keeps the outcomes of such copies, so their
// images are not taken a second time.
bool ImportRecord::appendGone(const QString &batchDir, const QStringList &copies, QString *why)
{
    if (copies.isEmpty())
        return true;
    return append(batchDir, QJsonObject{{QStringLiteral("gone"), QJsonArray::fromStringList(copies)}}, why);
}

// Compares paths, not folders: first the cleaned text, which needs nothing on disk, then the real
// path, which sees through links. sameAs is the stricter question of whether the folder there is
// the one the import began in.
bool ImportRecord::madeAt(const QString &path) const
{
    if (isNull() || path.isEmpty())
        return false;
    if (QDir::cleanPath(QDir(path).absolutePath()) == QDir::cleanPath(m_folder))
        return true;
    const QByteArray real = platform::realPath(path);
    return !real.isEmpty() && real == m_real;
}

// Unknown is kept apart from Other: it means that the path leads to no folder at the moment, as
// when a share is not mounted, which proves nothing about the folder.
ImportRecord::Sameness ImportRecord::sameAs(const QString &path) const
{
    if (isNull() || path.isEmpty())
        return Other;
    quint64 device = 0, inode = 0;
    if (!identityOf(path, &device, &inode) || !QFileInfo(path).isDir())
        return Unknown;
    if (m_rootInode == 0) {
        // A record of an earlier version: the folder's real path then.
        const QByteArray real = platform::realPath(path);
        return !real.isEmpty() && real == m_real ? Same : Other;
    }
    if (device == m_rootDevice && inode == m_rootInode)
        return Same;
    // Another folder by its device and inode: a share or a disk mounted
    // anew (its device number changed), or the folder written anew (copied
    // back). A folder is known by the files it holds: it is this one when
    // it holds one of the files the import listed, by all its bytes. A
    // sheet rewritten since is another file in it, which the import stops
    // at when its turn comes, as in the folder it began in; another folder
    // holds none of the files listed. A file of another size is another
    // without reading it.
    for (const Entry &e : m_entries) {
        // An entry that is not pinned has to be skipped, since holds returns true for it whatever
        // the file is, and any folder with a file of that name would then count as the same one.
        if (!e.pinned() || e.dangling)
            continue;
        const QString file = QDir(path).filePath(QFile::decodeName(relOf(e)));
        quint64 fileDevice = 0, fileInode = 0;
        qint64 size = -1;
        if (!identityOf(file, &fileDevice, &fileInode, &size))
            continue;
        // An entry with page keys is read even if its size differs, because a TIFF can have pages
        // appended and still hold the ones listed. For other files a different size settles it
        // without reading.
        if (size != (e.bytes.known() ? e.bytes.size : e.size) && e.bytes.pageKeys.isEmpty())
            continue;
        if (holds(e, FileBytes::of(file)))
            return Same;
    }
    return Other;
}

// Tries the strongest knowledge first: the full bytes, then the older first bytes with the size,
// then nothing at all, which counts as held.
bool ImportRecord::holds(const Entry &e, const FileBytes &now) const
{
    if (e.bytes.known())
        return e.bytes.heldBy(now);
    // Listed by an earlier version, by its first bytes and size.
    if (!e.oldHead.isEmpty())
        return now.readable() && now.size == e.size && now.head == e.oldHead;
    // Listed before it was whole: pinned to nothing yet.
    return true;
}

bool ImportRecord::holdsFileAt(const Entry &e, const QString &path) const
{
    // The file is read only for a pinned entry. For any other, holds gives true without looking at
    // the bytes, so an empty FileBytes is enough and the reading is saved.
    return holds(e, e.pinned() ? FileBytes::of(path) : FileBytes());
}

// Asks whether the file as it is now is still the one that was given up. A file that has changed
// since is not, and so can be considered again.
bool ImportRecord::isGivenUp(const Entry &e, const FileBytes &now) const
{
    const auto fate = e.outcomes.constFind(-1);
    if (fate == e.outcomes.cend() || fate.value().fate != GivenUp)
        return false;
    // Given up while it was not whole: as what it was then.
    if (e.givenUpBytes.readable())
        return now.readable() && now.sha256 == e.givenUpBytes.sha256;
    // A link that led nowhere when it was listed, given up as such: while
    // nothing can be read there still, it is the link given up.
    if (e.dangling && !now.readable())
        return true;
    // Given up as the file listed; one listed before it was whole is no file.
    return e.pinned() && holds(e, now);
}

// Kept in memory and not written to the record, so it covers pages handed on in this run whose
// outcome is not recorded yet. A record read again starts without such marks.
void ImportRecord::markFed(int entry, int page) { m_fed[entry].insert(page); }

bool ImportRecord::hasOrFed(int entry, int page) const
{
    return (entry >= 0 && entry < m_entries.size() && m_entries.at(entry).has(page))
           || m_fed.value(entry).contains(page);
}

QString ImportRecord::nameOf(const QByteArray &rel)
{
    QStringList parts;
    for (const QByteArray &part : rel.split('/'))
        if (!part.isEmpty())
            parts << platform::shownName(part);
    return parts.join(QLatin1Char('/'));
}

// Corrects the outcomes by what the batch holds: first it adds copies the record does not know of,
// then it removes taken outcomes whose copy is missing. A null held means that the batch's copies
// are not known; then the first part trusts all sources and the second is left out.
void ImportRecord::judge(const QSet<QString> *held, const QHash<QString, FeedSource> &sources)
{
    // A copy the batch holds whose line never reached the record (the disk
    // filled between the two) is known by the batch's record of its copies'
    // sources.
    QSet<QString> recorded;
    for (const Entry &e : qAsConst(m_entries))
        for (const Outcome &o : e.outcomes)
            if (o.fate == Taken)
                recorded.insert(o.text);
    QHash<QPair<QString, int>, QString> copyOf;
    // Copies that the record names already are left out, so only a copy whose line was lost can
    // give an entry a new outcome.
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        if (!recorded.contains(it.key()) && (!held || held->contains(it.key())))
            copyOf.insert({it.value().name, it.value().page}, it.key());
    if (!copyOf.isEmpty())
        for (Entry &e : m_entries) {
            const QString name = nameOf(relOf(e));
            // Starts at -1 for a file taken as a whole and tries page 0 even when the count is
            // unknown: pages 0 gives -1 and 0, pages 3 gives -1 to 2. An outcome already there is
            // not replaced.
            for (int page = -1; page < std::max(e.pages, 1); ++page) {
                const auto it = copyOf.constFind({name, page});
                if (it != copyOf.cend() && !e.has(page))
                    e.outcomes.insert(page, Outcome{Taken, it.value()});
            }
        }
    // A copy taken in and neither stored nor kept nor deleted on purpose
    // since was never stored: its image is to be taken again.
    if (!held)
        return;
    for (Entry &e : m_entries)
        for (auto it = e.outcomes.begin(); it != e.outcomes.end();)
            it = it.value().fate == Taken && !held->contains(it.value().text) && !m_gone.contains(it.value().text)
                     ? e.outcomes.erase(it)
                     : std::next(it);
}

// Computes the sequence of the import afresh from keys and indexes. Each step has either an entry
// or a folder, with -1 for the other. Folders and entries added late find their place by key and
// index, not by id.
QVector<ImportRecord::Step> ImportRecord::order() const
{
    QVector<int> folders(m_folders.size());
    for (int i = 0; i < folders.size(); ++i)
        folders[i] = i;
    std::stable_sort(folders.begin(), folders.end(),
                     [this](int a, int b) { return keyLess(m_folders.at(a).key, m_folders.at(b).key); });
    QHash<int, QVector<int>> entriesOf;
    for (const Entry &e : m_entries)
        entriesOf[e.folder].append(e.id);
    QVector<Step> steps;
    for (int f : qAsConst(folders)) {
        // A folder not listed yet takes one step for itself, and any entries it holds get none
        // until its why is cleared.
        if (!m_folders.at(f).why.isEmpty()) {
            steps.append(Step{-1, f});
            continue;
        }
        QVector<int> ids = entriesOf.value(f);
        std::stable_sort(ids.begin(), ids.end(),
                         [this](int a, int b) { return m_entries.at(a).index < m_entries.at(b).index; });
        for (int id : qAsConst(ids))
            steps.append(Step{id, -1});
    }
    return steps;
}

// A folder step is done once the folder is listed or given up; an entry step is done by outcomes
// and fed pages together.
bool ImportRecord::stepDone(const Step &step) const
{
    if (step.folder >= 0)
        return m_folders.at(step.folder).why.isEmpty() || !m_folders.at(step.folder).givenUp.isEmpty();
    return completeWith(m_entries.at(step.entry), m_fed.value(step.entry));
}

// True also when there are no steps at all, as in a null record, so whoever asks has to know first
// that there is a record.
bool ImportRecord::done() const
{
    const QVector<Step> steps = order();
    return std::all_of(steps.cbegin(), steps.cend(), [this](const Step &s) { return stepDone(s); });
}

// Names what is still open, for display: a folder not listed, a file whose page count is unknown,
// or single pages of a file.
QStringList ImportRecord::notTaken() const
{
    QStringList out;
    for (const Step &s : order()) {
        if (stepDone(s))
            continue;
        if (s.folder >= 0) {
            out << shownOfFolder(m_folders.at(s.folder));
            continue;
        }
        const Entry &e = m_entries.at(s.entry);
        const QString shown = shownOf(e);
        if (e.pages <= 0) {
            out << shown;
            continue;
        }
        for (int p = 0; p < e.pages; ++p)
            if (!e.has(p) && !m_fed.value(e.id).contains(p))
                out << QStringLiteral("%1（第 %2 页）").arg(shown).arg(p + 1);
    }
    return out;
}

// Counts images, so folder steps are left out and the result can be smaller than the length of
// notTaken. A file with 3 pages of which one is taken adds 2; a file with an unknown page count
// adds 1.
int ImportRecord::notTakenCount() const
{
    int n = 0;
    for (const Step &s : order())
        if (s.entry >= 0 && !stepDone(s)) {
            const Entry &e = m_entries.at(s.entry);
            if (e.pages <= 0) {
                ++n;
                continue;
            }
            for (int p = 0; p < e.pages; ++p)
                if (!e.has(p) && !m_fed.value(e.id).contains(p))
                    ++n;
        }
    return n;
}

QStringList ImportRecord::takenCopies() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        for (const Outcome &o : e.outcomes)
            if (o.fate == Taken && !o.text.isEmpty())
                out << o.text;
    return out;
}

// The path below the import's root in raw bytes, and the key of m_byRel: folder "a/b" with name
// "1.jpg" gives "a/b/1.jpg", and a file directly in the root has just its name. It has to match
// what the tree's relOf gives, since the two are compared.
QByteArray ImportRecord::relOf(const Entry &e) const
{
    const QByteArray folder = e.folder >= 0 && e.folder < m_folders.size() ? m_folders.at(e.folder).rel : QByteArray();
    return folder.isEmpty() ? e.rawName : folder + '/' + e.rawName;
}

namespace {

QString shownRel(const QString &root, const QByteArray &rel)
{
    QStringList parts;
    for (const QByteArray &part : rel.split('/'))
        if (!part.isEmpty())
            parts << platform::shownName(part);
    // The root folder itself has an empty rel, leaving no parts; it is shown by its own path.
    return parts.isEmpty() ? root : QDir(root).filePath(parts.join(QLatin1Char('/')));
}

} // namespace

QString ImportRecord::shownOf(const Entry &e) const { return shownRel(m_folder, relOf(e)); }

QString ImportRecord::shownOfFolder(const Folder &f) const { return shownRel(m_folder, f.rel); }

// Gives -1 for a path without an entry, a value the note functions refuse as an id.
int ImportRecord::entryAt(const QByteArray &rel) const { return m_byRel.value(rel, -1); }

} // namespace pm
