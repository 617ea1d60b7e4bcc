#include "road/HeadlessRoad.h"

#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/StoreFull.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "os/FileNameOrder.h"
#include "os/FolderNames.h"
#include "os/ImageFiles.h"
#include "os/WholeFile.h"
#include "result/ResultHandlerBase.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaLoader.h"
#include "upload/UploadEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStorageInfo>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace pm::road {

// Which image of a fed folder each stored image is, as its batch folder
// recorded (see recordImageSource); each batch folder's record is read once.
// What of a record cannot be read is kept, to be told once.
class StoredSources
{
public:
    FeedSource of(const QString &localPath)
    {
        const QFileInfo info(localPath);
        auto record = m_records.find(info.absolutePath());
        if (record == m_records.end()) {
            QStringList problems;
            record = m_records.insert(info.absolutePath(), readImageSources(info.absolutePath(), &problems));
            if (!problems.isEmpty())
                m_problems.insert(imageSourcesFile(info.absolutePath()), problems);
        }
        return record->value(info.fileName());
    }
    // Record file -> what of it could not be read.
    const QMap<QString, QStringList> &problems() const { return m_problems; }

private:
    QHash<QString, QHash<QString, FeedSource>> m_records; // batch folder -> its record
    QMap<QString, QStringList> m_problems;
};

// One image a feed of a folder takes: a file, or one page of a TIFF (fed
// as the PNG its page encodes to).
struct FeedImage
{
    QString source;        // the path the feed takes it by
    QString name;          // as a feed of the folder records it
    int page = -1;         // of a TIFF; -1 for a file taken whole
    QByteArray sha256;     // what a feed records: the file's SHA-256, or the page's key (tiffPageKey)
    QByteArray fileSha256; // of the whole file (an earlier version knew a TIFF's pages by it)
    QSize pageSize;        // of a TIFF's page
    QByteArray rel;        // its path inside the folder, as bytes
    QString shownPath;     // the file as the user knows it
    // What the file's bytes are (FolderTree::File), to know it in an
    // import's record.
    FileBytes bytes;
    // As the user knows it.
    QString shown() const
    {
        return page < 0 ? shownPath : QStringLiteral("%1, page %2").arg(shownPath).arg(page + 1);
    }
};

namespace {

constexpr int kPaperBits = ~SURFACE_BITS;

// Papers (batch, paper) of the exam's valid surfaces with the paper bits of
// the first surface, as the paper model groups them.
QMap<QPair<int, int>, int> storedPapers(const QSharedPointer<ExamDao> &dao, bool *ok)
{
    QMap<QPair<int, int>, int> out;
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    *ok = q.exec(QStringLiteral("select batch_no, ifnull(paper_id,0), surface_status from student_surface "
                                "where (surface_status&%1)=0 order by surface_id")
                     .arg(UNCOUNTED_MASK));
    while (*ok && q.next()) {
        const QPair<int, int> key(q.value(0).toInt(), q.value(1).toInt());
        if (!out.contains(key))
            out.insert(key, q.value(2).toInt() & kPaperBits);
    }
    return out;
}

QByteArray hashOfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result() : QByteArray();
}

// One image the exam stores, and which image of a fed folder it is (not
// known for one stored by a version that kept no record).
struct StoredImage
{
    FeedSource from;
    QString localPath;
};

QString contentKey(int page, const QByteArray &sha256)
{
    return QString::number(page) + QLatin1Char('/') + QString::fromLatin1(sha256.toHex());
}

// Which of the folder's images are stored already, each stored image
// standing for one image of the folder: first those stored as the same file
// of the folder (name, page and bytes, or the page's own key for a TIFF's
// page), then, of the rest, those stored from a file of the same bytes
// under another name (renamed, or a sheet alike on every paper), then pages
// of a TIFF that an earlier version recorded by the whole file's bytes;
// then, of what is still left, those that equal the bytes of a stored image
// whose record tells nothing of it (none kept, as in a workspace of an
// earlier version, where a stored image has the bytes it was fed with
// unless the intake turned it upright; or a record of a TIFF's page that
// an earlier version gave another file's hash).
QVector<bool> storedAlready(const QList<FeedImage> &images, const QList<StoredImage> &stored)
{
    QVector<bool> taken(images.size(), false);
    QVector<bool> used(stored.size(), false);
    QHash<QString, QList<int>> exact, content;
    for (int k = 0; k < stored.size(); ++k) {
        const FeedSource &from = stored.at(k).from;
        if (!from.isKnown())
            continue;
        exact[from.name + QLatin1Char('\n') + contentKey(from.page, from.sha256)] << k;
        content[contentKey(from.page, from.sha256)] << k;
    }
    const auto claim = [&](QHash<QString, QList<int>> &index, const QString &key) {
        auto it = index.find(key);
        while (it != index.end() && !it.value().isEmpty()) {
            const int k = it.value().takeFirst();
            if (!used.at(k)) {
                used[k] = true;
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < images.size(); ++i) {
        const FeedImage &image = images.at(i);
        taken[i] = claim(exact, image.name + QLatin1Char('\n') + contentKey(image.page, image.sha256));
    }
    for (int i = 0; i < images.size(); ++i)
        if (!taken.at(i))
            taken[i] = claim(content, contentKey(images.at(i).page, images.at(i).sha256));
    for (int i = 0; i < images.size(); ++i)
        if (!taken.at(i) && images.at(i).page >= 0)
            taken[i] = claim(content, contentKey(images.at(i).page, images.at(i).fileSha256));
    QHash<QByteArray, int> legacy;
    for (int k = 0; k < stored.size(); ++k)
        if (!used.at(k) && (!stored.at(k).from.isKnown() || stored.at(k).from.page >= 0))
            ++legacy[hashOfFile(stored.at(k).localPath)];
    legacy.remove(QByteArray());
    if (legacy.isEmpty() || !taken.contains(false))
        return taken;
    for (int i = 0; i < images.size(); ++i) {
        if (taken.at(i))
            continue;
        const FeedImage &image = images.at(i);
        QByteArray bytes;
        if (image.page < 0) {
            bytes = hashOfFile(image.source);
        } else {
            QString why;
            const QByteArray png = encodeTiffPage(
                image.source, image.page, qint64(image.pageSize.width()) * image.pageSize.height(), &why);
            if (!png.isEmpty())
                bytes = QCryptographicHash::hash(png, QCryptographicHash::Sha1);
        }
        auto it = legacy.find(bytes);
        if (!bytes.isEmpty() && it != legacy.end() && it.value() > 0) {
            --it.value();
            taken[i] = true;
        }
    }
    return taken;
}

// Where a stored image lies now: its batch's folder in the workspace as
// it is reached now (moved, or reached through another path since), else
// the path it was stored under.
QString storedPathNow(const QString &root, const QString &batchWorkspace, const QString &localPath)
{
    if (batchWorkspace.isEmpty() || root.isEmpty())
        return localPath;
    return QDir(QDir(root).filePath(batchWorkspace)).filePath(QFileInfo(localPath).fileName());
}

int scalar(const QSharedPointer<ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

// What the exam lacks now to read a sheet, as it is: a template with pages
// (and, when the platform's answer cleared it, that answer), a roster with
// a student; empty when it lacks neither.
QString recognitionLack(const QSharedPointer<ExamEngine> &exam)
{
    QStringList lacks;
    const QSharedPointer<SchemaLoader> loader = exam->getSchemaLoader();
    const QString problem = templateProblem(loader ? loader->schema() : nullptr, loader.data());
    if (!problem.isEmpty()) {
        const QString cleared = exam->templateClearedBy();
        lacks << QStringLiteral("%1 has no template to read sheets by (%2)%3")
                     .arg(exam->scanExamId(), problem, cleared.isEmpty() ? QString() : QStringLiteral(": ") + cleared);
    }
    if (scalar(exam->examDao(), QStringLiteral("select count(*) from student")) == 0)
        lacks << QStringLiteral("the roster of %1 holds no student").arg(exam->scanExamId());
    return lacks.join(QStringLiteral("; "));
}

// What a paper operation's error says, and, when the exam has no template
// now because the platform's answer cleared it, that answer: an operation
// refused for want of a template is told by its cause.
QString withTemplateCleared(const QSharedPointer<ExamEngine> &exam, const QString &why)
{
    const QString cleared = exam->templateClearedBy();
    if (cleared.isEmpty())
        return why;
    const QSharedPointer<SchemaLoader> loader = exam->getSchemaLoader();
    if (templateProblem(loader ? loader->schema() : nullptr, loader.data()).isEmpty())
        return why;
    const QString told = QStringLiteral("%1 has no template: %2").arg(exam->scanExamId(), cleared);
    return why.isEmpty() ? told : why + QStringLiteral("; ") + told;
}

// The images a batch took in and keeps unrecognised, as the user knows
// them: the file (and page) of the folder its import took each from, as its
// record names it, else the copy in the batch folder.
QStringList keptShown(const QSharedPointer<BatchEngine> &batch, const QStringList &kept)
{
    if (kept.isEmpty())
        return {};
    QHash<QString, QString> shown;
    const ImportRecord record = ImportRecord::read(batch->fullDir());
    if (!record.isNull())
        for (const ImportRecord::Entry &e : record.entries())
            for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it)
                if (it.value().fate == ImportRecord::Taken)
                    shown.insert(it.value().text,
                                 it.key() < 0 ? record.shownOf(e)
                                              : QStringLiteral("%1, page %2").arg(record.shownOf(e)).arg(it.key() + 1));
    QStringList names;
    for (const QString &path : kept)
        names << shown.value(QFileInfo(path).fileName(), platform::shownPath(path));
    return names;
}

} // namespace

QString someNames(const QStringList &names, int most, const QString &separator)
{
    if (names.size() <= most)
        return names.join(separator);
    return names.mid(0, most).join(separator) + separator + QStringLiteral("… (%1 in all)").arg(names.size());
}

QString paperStateName(int status)
{
    // The bit that names the state comes from the scanning logic's order, as
    // on the result page; the names are the road's own.
    switch (topPaperException(status)) {
    case PAPER_COURSE_ERROR:
        return QStringLiteral("考试科目异常");
    case PAPER_ID_CONFLICT:
        return QStringLiteral("试卷重复");
    case PAPER_PRASE_FAIL:
        return QStringLiteral("识别失败");
    case PAPER_SURFACE_MISS:
        return QStringLiteral("题卡缺页");
    case PAPER_ID_NOT_EXIST:
        return QStringLiteral("考生未找到");
    case PAPER_NEED_CONFIRM:
        return QStringLiteral("页序错误");
    default:
        break;
    }
    if (status & PAPER_ABSENT)
        return QStringLiteral("absent");
    return QStringLiteral("normal");
}

namespace {

// The whole truth.json of a folder while it describes the folder as it is
// (see folderTruth); otherwise empty, with why.
QJsonObject describedTruth(const QString &folder, QString *why, const QHash<QByteArray, QByteArray> &storedBytes)
{
    const QString truthName = QStringLiteral("truth.json");
    QFile f(QDir(folder).filePath(truthName));
    if (!f.exists()) {
        *why = QStringLiteral("%1 has no truth.json").arg(folder);
        return QJsonObject();
    }
    const QJsonObject truth = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    const QJsonObject expected = truth.value(QStringLiteral("expected")).toObject();
    if (!truth.value(QStringLiteral("sheets")).isArray() || expected.isEmpty()) {
        *why = QStringLiteral("%1/truth.json cannot be read as a truth of the folder").arg(folder);
        return QJsonObject();
    }
    // The files it names, with the bytes it recorded (when it did).
    QHash<QByteArray, QByteArray> named;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        named.insert(QFile::encodeName(sheet.value(QStringLiteral("file")).toString()),
                     QByteArray::fromHex(sheet.value(QStringLiteral("sha256")).toString().toLatin1()));
    }
    // What the folder holds, names in every encoding (hidden files, which
    // no import takes, left out).
    QList<platform::FolderEntry> entries;
    QString unreadable;
    if (!platform::listFolder(folder, &entries, &unreadable)) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(folder, unreadable);
        return QJsonObject();
    }
    QStringList others, changed, unreadableNow;
    QSet<QByteArray> present;
    for (const platform::FolderEntry &entry : qAsConst(entries)) {
        if (entry.rawName == QFile::encodeName(truthName))
            continue;
        const auto it = named.constFind(entry.rawName);
        if (it == named.cend()) {
            others << entry.shownName;
            continue;
        }
        present.insert(entry.rawName);
        if (it.value().isEmpty())
            continue;
        QFile file;
        QString cannot;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!openRegularFile(entry.path, file, &cannot) || !hash.addData(&file)) {
            // Not readable now: what the exam stored of it tells its bytes.
            if (storedBytes.value(entry.rawName) != it.value())
                unreadableNow << QStringLiteral("%1 (%2)").arg(entry.shownName,
                                                              cannot.isEmpty() ? file.errorString() : cannot);
            continue;
        }
        if (hash.result() != it.value())
            changed << entry.shownName;
    }
    QStringList missing;
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        if (!present.contains(it.key()))
            missing << platform::shownName(it.key());
    if (others.isEmpty() && changed.isEmpty() && missing.isEmpty() && unreadableNow.isEmpty())
        return truth;
    const auto some = [](QStringList names) {
        std::sort(names.begin(), names.end(), platform::fileNameLess); // as the folder is fed
        const int all = names.size();
        if (all > 5) {
            names = names.mid(0, 5);
            names << QStringLiteral("… (%1 in all)").arg(all);
        }
        return names.join(QStringLiteral(", "));
    };
    QStringList differences;
    if (!others.isEmpty())
        differences << QStringLiteral("files it does not name: %1").arg(some(others));
    if (!missing.isEmpty())
        differences << QStringLiteral("named there and missing: %1").arg(some(missing));
    if (!changed.isEmpty())
        differences << QStringLiteral("named there with other bytes: %1").arg(some(changed));
    if (!unreadableNow.isEmpty())
        differences << QStringLiteral("named there and cannot be read now, their bytes not known: %1")
                           .arg(some(unreadableNow));
    *why = QStringLiteral("%1 is not the folder its truth.json describes (%2)")
               .arg(folder, differences.join(QStringLiteral("; ")));
    return QJsonObject();
}

// The valid surfaces of a paper: id and stored image (where it lies now).
QList<QPair<int, QString>> surfacesOfPaper(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper, bool *ok)
{
    QList<QPair<int, QString>> out;
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    *ok = q.exec(QStringLiteral("select s.surface_id, s.local_path, b.batch_workspace from student_surface s left join "
                                "batch b on b.batch_id=s.batch_no where s.batch_no=%1 and ifnull(s.paper_id,0)=%2 and "
                                "(s.surface_status&%3)=0 order by s.surface_id")
                     .arg(paper.batchNo)
                     .arg(paper.paperId)
                     .arg(DELETED));
    while (*ok && q.next())
        out << qMakePair(q.value(0).toInt(),
                         storedPathNow(exam->rootDir(), q.value(2).toString(), q.value(1).toString()));
    return out;
}

} // namespace

QJsonObject folderTruth(const QString &folder, QString *why, const QHash<QByteArray, QByteArray> &storedBytes)
{
    return describedTruth(folder, why, storedBytes).value(QStringLiteral("expected")).toObject();
}

QHash<QByteArray, QByteArray> HeadlessRoad::storedBytesOf(const QSharedPointer<ExamEngine> &exam,
                                                          const QString &folder)
{
    QHash<QByteArray, QByteArray> out;
    for (const TakenImage &t : heldOfFolder(exam->rootDir(), exam->examDao(), folder).taken)
        if (t.page < 0 && !t.key.isEmpty())
            out.insert(t.rel, t.key);
    return out;
}

QMap<QString, int> exceptionsByState(const QList<PaperRow> &rows)
{
    QMap<QString, int> out;
    for (const PaperRow &r : rows)
        if (isExceptionPaper(r.status))
            ++out[paperStateName(r.status)];
    return out;
}

QString describeExceptions(const QMap<QString, int> &byState)
{
    int all = 0;
    QStringList parts;
    for (auto it = byState.cbegin(); it != byState.cend(); ++it) {
        all += it.value();
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    }
    return all == 0 ? QStringLiteral("none") : QStringLiteral("%1 (%2)").arg(all).arg(parts.join(QStringLiteral(", ")));
}

bool waitFor(const std::function<bool()> &predicate, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    // The loop sleeps until an event comes; the timer wakes it at least every
    // few milliseconds to ask the predicate again.
    QTimer wake;
    wake.start(5);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

HeadlessRoad::HeadlessRoad(Log log) : m_log(std::move(log)), m_context(new QObject)
{
    m_clock.start();
    // Told once a run: a full disk may take a write now and then (one that
    // fits where a file has room already) and fill again.
    // The notice comes queued from the thread that wrote; the road also
    // says it itself before it stops (tellFull), whichever comes first.
    QObject::connect(StoreFull::instance(), &StoreFull::full, m_context.get(), [this] { tellFull(); });
}

HeadlessRoad::~HeadlessRoad() = default;

QString HeadlessRoad::storeFull()
{
    // The database and its error as one: another thread may fill or free
    // a database between two separate reads.
    const StoreFull::Full full = StoreFull::instance()->firstFull();
    return full.database.isEmpty() ? QString()
                                   : QStringLiteral("%1 cannot be written: its disk has no room (%2)")
                                         .arg(full.database, full.error);
}

void HeadlessRoad::tellFull()
{
    if (!m_toldFull)
        tellFull(storeFull());
}

void HeadlessRoad::tellFull(const QString &full)
{
    if (m_toldFull || full.isEmpty())
        return;
    m_toldFull = true;
    say(QStringLiteral("  %1; nothing more is stored until it has").arg(full));
}

void HeadlessRoad::noteUploadEnded(int outcome, const QString &what)
{
    const qint64 now = m_clock.elapsed();
    switch (outcome) {
    case UploadEngine::UploadTaken:
    case UploadEngine::UploadRefused:
        // The server answered: it is there, whatever it said.
        m_lastAnswerAt = now;
        m_noAnswerSince = -1;
        m_noAnswers.clear();
        break;
    case UploadEngine::UploadUnanswered:
        if (m_noAnswerSince < 0)
            m_noAnswerSince = now;
        // What they met, each told once: the latest few.
        if (!what.isEmpty()) {
            m_noAnswers.removeAll(what);
            m_noAnswers << what;
            while (m_noAnswers.size() > 3)
                m_noAnswers.removeFirst();
        }
        break;
    default:
        // Says nothing of the server.
        break;
    }
}

bool HeadlessRoad::fail(const QString &why)
{
    m_lastFailure = why;
    say(QStringLiteral("  ") + why);
    return false;
}

void HeadlessRoad::noteRefused(const QString &task, int paperId, const QString &examineeID, const QString &errcode,
                               const QString &errmsg, const QString &noAnswer)
{
    // A task is named by its scan exam and its commit.
    const QString exam = task.section(QLatin1Char('_'), 0, -2);
    // A post whose answer never came is no refusal: the server may well
    // hold its result.
    const bool answered = noAnswer.isEmpty();
    const QString given = QStringLiteral("%1 %2").arg(errcode, errmsg).trimmed();
    const QString reason = !answered         ? noAnswer
                           : given.isEmpty() ? QStringLiteral("an answer that is no acceptance and gives no reason")
                                             : given;
    const auto key = qMakePair(exam, paperId);
    const bool told = m_notPosted.contains(key);
    m_notPosted.insert(key, NotPosted{answered ? NotPosted::Refused : NotPosted::Unanswered, examineeID, reason});
    if (told)
        return;
    if (answered)
        say(QStringLiteral("  the server refused the result of paper %1 of %2 (examinee %3): %4; it is posted again at "
                           "the next start of its upload")
                .arg(paperId)
                .arg(exam, examineeID, reason));
    else
        say(QStringLiteral("  no answer came for the result of paper %1 of %2 (examinee %3): %4; the server may hold it "
                           "already: the next start of its upload asks the server whether it does, and posts it again "
                           "only if not")
                .arg(paperId)
                .arg(exam, examineeID, reason));
}

void HeadlessRoad::noteHeldUnknown(const QString &task, int paperId, const QString &examineeID, const QString &why)
{
    const QString exam = task.section(QLatin1Char('_'), 0, -2);
    const auto key = qMakePair(exam, paperId);
    const bool told = m_notPosted.contains(key);
    m_notPosted.insert(key, NotPosted{NotPosted::HeldUnknown, examineeID, why});
    if (told)
        return;
    say(QStringLiteral("  the result of paper %1 of %2 (examinee %3) was posted before and got no answer, and the "
                       "server did not answer whether it holds it: %4; it is not posted in this run: the next start "
                       "of its upload asks again, and posts it again only if the server does not hold it")
            .arg(paperId)
            .arg(exam, examineeID, why));
}

void HeadlessRoad::noteWithoutStudent(const QString &task, int paperId, const QString &examineeID)
{
    const QString exam = task.section(QLatin1Char('_'), 0, -2);
    // Told by the clean-up that deletes it, or, when that does not, once
    // as not posted.
    const auto key = qMakePair(exam, paperId);
    const bool told = m_notPosted.value(key).kind == NotPosted::WithoutStudent && m_notPosted.value(key).told;
    m_notPosted.insert(key, NotPosted{NotPosted::WithoutStudent, examineeID,
                                      QStringLiteral("the roster the exam holds now has no row for its student"), told});
    m_withoutStudent.insert(exam);
}

bool HeadlessRoad::workspaceHasRoom() const
{
    const QStorageInfo disk(m_workspace);
    return m_workspace.isEmpty() || !disk.isValid() || disk.bytesAvailable() >= StoreFull::kRoomBytes;
}

void HeadlessRoad::say(const QString &line) const
{
    if (m_log)
        m_log(line);
}

bool HeadlessRoad::openWorkspace(const QString &root)
{
    const QSharedPointer<EnginePublic> facade = EnginePublic::curInstance();
    const bool ok = facade->setWorkspace(root);
    if (ok)
        m_workspace = root;
    // Uploads may start as soon as the workspace is open (those an earlier
    // run left): what the server refuses is told from then on, and whether
    // the server answers them at all.
    if (ok && facade->uploadManager()) {
        QObject::connect(facade->uploadManager()->worker(), &UploadManagerWorker::resultRefused, m_context.get(),
                         [this](const QString &task, int paperId, const QString &examineeID, const QString &errcode,
                                const QString &errmsg, const QString &noAnswer) {
                             noteRefused(task, paperId, examineeID, errcode, errmsg, noAnswer);
                         });
        QObject::connect(facade->uploadManager()->worker(), &UploadManagerWorker::uploadEnded, m_context.get(),
                         [this](const QString &, int outcome, const QString &what) { noteUploadEnded(outcome, what); });
        QObject::connect(facade->uploadManager()->worker(), &UploadManagerWorker::resultHeldUnknown, m_context.get(),
                         [this](const QString &task, int paperId, const QString &examineeID, const QString &why) {
                             noteHeldUnknown(task, paperId, examineeID, why);
                         });
        QObject::connect(facade->uploadManager()->worker(), &UploadManagerWorker::resultWithoutStudent,
                         m_context.get(), [this](const QString &task, int paperId, const QString &examineeID) {
                             noteWithoutStudent(task, paperId, examineeID);
                         });
    }
    if (ok)
        say(QStringLiteral("workspace %1 opened").arg(root));
    else if (facade->isHeldElsewhere())
        say(QStringLiteral("workspace %1 is in use by %2: a workspace is used by one program at a time; run again "
                           "once that one has ended")
                .arg(root, facade->heldElsewhereBy().describe()));
    else
        say(QStringLiteral("workspace %1 cannot be used").arg(root));
    return ok;
}

QSharedPointer<ExamEngine> HeadlessRoad::openSubject(const QJsonObject &subject, int deadlineMs)
{
    const QSharedPointer<ExamEngine> exam = EnginePublic::curInstance()->examEngine(subject);
    const QString name = subject.value(QStringLiteral("subjectName")).toString();
    if (!exam) {
        say(QStringLiteral("subject %1: no exam engine").arg(name));
        return exam;
    }
    const auto settled = [&] {
        const int schema = exam->SchemaInfoLastRefreshStatus(), students = exam->baseInfoLastRefreshStatus();
        return (schema == 2 || schema == 4) && (students == 2 || students == 4);
    };
    if (!waitFor(settled, deadlineMs) || exam->SchemaInfoLastRefreshStatus() != 2
        || exam->baseInfoLastRefreshStatus() != 2) {
        say(QStringLiteral("subject %1 (%2): template or students not loaded (statuses %3/%4)")
                .arg(name, exam->scanExamId())
                .arg(exam->SchemaInfoLastRefreshStatus())
                .arg(exam->baseInfoLastRefreshStatus()));
        return QSharedPointer<ExamEngine>();
    }
    say(QStringLiteral("subject %1 (%2): template of %3 pages and %4 students loaded")
            .arg(name, exam->scanExamId())
            .arg(exam->getSurfaceCount())
            .arg(scalar(exam->examDao(), QStringLiteral("select count(*) from student"))));
    return exam;
}

QSharedPointer<BatchEngine> HeadlessRoad::runBatch(const QSharedPointer<BatchEngine> &batch, const QString &folder,
                                                   int deadlineMs, const Import &import)
{
    const QSharedPointer<FolderFeeder> feeder = EnginePublic::curInstance()->createFolderFeeder();
    if (!batch || !feeder) {
        say(QStringLiteral("no batch for %1").arg(folder));
        return QSharedPointer<BatchEngine>();
    }
    feeder->setRootDir(folder);
    // A sheet the scanner is still writing is no sheet yet: the import
    // stops at it, and the next run takes it whole.
    feeder->setTakeOnlyWhole(true);
    feeder->setHadBefore(import.hadBefore);
    feeder->setGivenUpBefore(import.givenUp);
    feeder->setBeginAnew(import.anew);
    feeder->setGiveUp(m_giveUp);
    batch->setFeeder(feeder);
    int errors = 0;
    QObject context;
    m_importError.clear();
    m_importErrorCode = 0;
    m_rootRejected.clear();
    m_sourceStop.clear();
    QObject::connect(batch.data(), &BatchEngine::errord, &context, [&](int code, const QString &msg) {
        ++errors;
        // The window's way on (the batch deleted there) is none of the
        // day's: its own is said where the day stops.
        QString text = msg;
        if (code == BatchEngine::SourceUnreadable && text.endsWith(BatchEngine::sourceUnreadableAdvice()))
            text.chop(BatchEngine::sourceUnreadableAdvice().size());
        // A folder the feed could not list (gone since the day listed it)
        // is no folder without images.
        if (code == BatchEngine::NoImage && !m_rootRejected.isEmpty())
            text = QStringLiteral("%1 cannot be read (%2)").arg(folder, m_rootRejected);
        // A template or roster the run waited for in vain: what the exam
        // lacks, and why, as it is now.
        if ((code == BatchEngine::SchemaLoadFailed || code == BatchEngine::StudentLoadFailed) && batch->examEngine()) {
            const QString lack = recognitionLack(batch->examEngine());
            if (!lack.isEmpty())
                text += QStringLiteral(" (%1)").arg(lack);
        }
        const QString error = QStringLiteral("error %1 %2").arg(code).arg(text);
        // The first error is where the import failed; those after it follow.
        if (m_importError.isEmpty()) {
            m_importError = error;
            m_importErrorCode = code;
        }
        say(QStringLiteral("  batch %1: %2").arg(batch->batchNo()).arg(error));
    });
    if (m_fed)
        QObject::connect(feeder.data(), &IFeeder::imgReady, &context, [this](int, const QString &) { m_fed(); });
    QObject::connect(batch.data(), &BatchEngine::sourceNotRecorded, &context,
                     [this](const QString &record, const QString &source, const QString &why) {
                         say(QStringLiteral("  where %1 came from cannot be written into %2 (%3): a run again knows "
                                            "it by its stored bytes only")
                                 .arg(source, record, why));
                     });
    const QString rootShown = platform::shownPath(folder);
    QObject::connect(feeder.data(), &FolderFeeder::fileRejected, &context,
                     [this, rootShown](const QString &path, const QString &why) {
                         say(QStringLiteral("  not imported: %1 (%2)").arg(path, why));
                         if (path == rootShown)
                             m_rootRejected = why;
                     });
    // What the import stopped at: a file or folder it cannot take as it
    // listed it (gone, replaced, unreadable, not whole yet).
    QObject::connect(feeder.data(), &FolderFeeder::sourceFailed, &context,
                     [this, folder](const QString &path, const QString &why) {
                         m_sourceStop = QStringLiteral("%1 (%2)").arg(path, why);
                         m_cannotTake.insert(folder, true);
                     });
    bool stopped = false;
    QObject::connect(batch.data(), &Service::stoped, &context, [&] { stopped = true; });
    QElapsedTimer clock;
    clock.start();
    batch->start();
    if (!waitFor([&] { return stopped; }, deadlineMs)) {
        say(QStringLiteral("  batch %1 did not stop in time").arg(batch->batchNo()));
        return QSharedPointer<BatchEngine>();
    }
    // Files taken in that will hardly be read: an image that cannot be
    // decoded (stored as not recognised).
    for (const auto &file : batch->incompleteFiles())
        say(QStringLiteral("  imported but incomplete or damaged: %1 (%2)").arg(file.first, file.second));
    const QSharedPointer<ExamDao> dao = batch->examDao();
    say(QStringLiteral("  batch %1: %2 surfaces stored in %3 s")
            .arg(batch->batchNo())
            .arg(scalar(dao, QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo())))
            .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    return batch;
}

QSharedPointer<BatchEngine> HeadlessRoad::importFolder(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                                       int deadlineMs)
{
    say(QStringLiteral("import %1 into %2").arg(folder, exam->scanExamId()));
    return runBatch(exam->create_batch(), folder, deadlineMs, Import());
}

QSharedPointer<BatchEngine> HeadlessRoad::continueBatch(const QSharedPointer<ExamEngine> &exam,
                                                        const QString &folder, int deadlineMs)
{
    const QSharedPointer<BatchEngine> batch = exam->lastBatchEngine();
    say(QStringLiteral("continue batch %1 of %2 with %3")
            .arg(batch ? batch->batchNo() : 0)
            .arg(exam->scanExamId(), folder));
    Import anew;
    anew.anew = true;
    return runBatch(batch ? batch : exam->create_batch(), folder, deadlineMs, anew);
}

void HeadlessRoad::removeResumeFolder(const QSharedPointer<ExamEngine> &exam)
{
    // Where an earlier version placed the images it resumed an import from.
    const QString path = QDir(exam->rootDir()).filePath(QStringLiteral("road-resume/") + exam->scanExamId());
    if (!QFileInfo::exists(path))
        return;
    QDir(path).removeRecursively();
    QDir().rmdir(QFileInfo(path).absolutePath()); // only when no other exam's is there
}

namespace {

// The images a feed of the folder takes, in feeding order (each page of a
// TIFF known by its own key), from one listing of the tree, which read each
// file once; what the feed passes over unread goes into refusals as lines,
// named as a feed names it. An image that cannot be read now is listed
// without its bytes: whether it is stored is not known. A file named as an
// image that is not whole (being written, cut short, damaged, or no image
// at all) is an image still to take: the day takes only whole sheets, and
// stops at it. When the folder itself cannot be read, why goes into
// unreadable and nothing is listed.
QList<FeedImage> imagesOfFolder(const FolderTree &tree, QStringList *refusals, QString *unreadable)
{
    if (!tree.rootListed()) {
        *unreadable = tree.folders.first().why;
        return {};
    }
    const platform::ImageLimits limits = platform::imageLimits();
    QList<FeedImage> images;
    for (const FolderTree::File &file : tree.files) {
        const QByteArray rel = tree.relOf(file);
        const QString name = FolderFeeder::feedName(rel);
        if (!file.passed.isEmpty()) {
            *refusals << QStringLiteral("  not imported: %1 (%2)").arg(file.shownPath, file.passed);
            continue;
        }
        if (file.dangling)
            continue;
        FeedImage image{file.path, name, -1, QByteArray(), QByteArray(), QSize(), rel, file.shownPath, file.bytes};
        if (!file.bytes.readable()) {
            images << image;
            continue;
        }
        image.sha256 = image.fileSha256 = file.bytes.sha256;
        platform::ImageHeader header;
        const QString why = platform::imageFileRefusal(file.path, &header);
        if (!why.isEmpty()) {
            if (file.bytes.size == 0 || (file.bytes.size <= limits.maxFileBytes && !header.ok())) {
                images << image;
                continue;
            }
            *refusals << QStringLiteral("  not imported: %1 (%2)").arg(file.shownPath, why);
            continue;
        }
        if (!takenPageByPage(header)) {
            images << image;
            continue;
        }
        // Each page is known by its own key, decoded only when what the
        // exam holds of the file cannot tell it (pageKeyOf).
        for (int page = 0; page < header.pages.size(); ++page) {
            const QSize size = header.pages.at(page);
            FeedImage pageImage = image;
            pageImage.page = page;
            pageImage.sha256.clear();
            pageImage.pageSize = size;
            const QString refused = platform::pageRefusal(size, limits);
            if (!refused.isEmpty()) {
                *refusals << QStringLiteral("  not imported: %1 (%2)").arg(pageImage.shown(), refused);
                continue;
            }
            images << pageImage;
        }
    }
    return images;
}

// Why the import gave up this image of its folder, as the very file it is
// now (its bytes; one given up while it was not whole, by the bytes it held
// then); empty when it did not.
QString givenUpBy(const ImportRecord &record, const FeedImage &image)
{
    if (record.isNull())
        return QString();
    const int id = record.entryAt(image.rel);
    if (id < 0)
        return QString();
    const ImportRecord::Entry &e = record.entry(id);
    if (!record.isGivenUp(e, image.bytes))
        return QString();
    return e.outcomes.value(-1).text;
}

// The key of a TIFF's page (tiffPageKey), decoded now; empty when the page
// cannot be decoded.
void pageKeyOf(FeedImage &image)
{
    if (image.page < 0 || !image.sha256.isEmpty() || !image.bytes.readable())
        return;
    QString why;
    image.sha256 = tiffPageKey(image.source, image.page,
                               qint64(image.pageSize.width()) * image.pageSize.height(), &why);
}

// Which of the folder's images the exam holds, as the records of the
// folder's imports say (heldOfFolder), each image taken standing for one
// image of the folder: first the same image (the page of the very file the
// record lists, known by all its bytes, or its path, page and bytes as the
// batch recorded them), then an image of the same bytes under another name
// (renamed, or a sheet alike on every paper), then an image that cannot be
// read now that was taken under its name. A TIFF's page is decoded for its
// key only when the file is not the one listed. Images left go into left
// (their indexes).
QVector<bool> takenAlready(QList<FeedImage> &images, const QList<TakenImage> &taken, QList<int> *left)
{
    QVector<bool> out(images.size(), false);
    QVector<bool> used(taken.size(), false);
    const auto at = [](const QByteArray &rel, int page) { return rel + '\n' + QByteArray::number(page); };
    QHash<QByteArray, QList<int>> exact, byKey, byName;
    for (int k = 0; k < taken.size(); ++k) {
        const TakenImage &t = taken.at(k);
        byName[at(t.rel, t.page)] << k;
        if (!t.key.isEmpty()) {
            exact[at(t.rel, t.page) + '\n' + t.key] << k;
            byKey[QByteArray::number(t.page) + '\n' + t.key] << k;
        }
    }
    const auto claim = [&](QHash<QByteArray, QList<int>> &index, const QByteArray &key,
                           const std::function<bool(int)> &fits = {}) {
        QList<int> &candidates = index[key];
        for (int n = 0; n < candidates.size(); ++n) {
            const int k = candidates.at(n);
            if (used.at(k) || (fits && !fits(k)))
                continue;
            used[k] = true;
            candidates.removeAt(n);
            return true;
        }
        return false;
    };
    // The very file the record lists, by all its bytes: its page taken.
    for (int i = 0; i < images.size(); ++i) {
        const FeedImage &image = images.at(i);
        if (image.bytes.known())
            out[i] = claim(byName, at(image.rel, image.page),
                           [&](int k) { return taken.at(k).bytes.heldBy(image.bytes); });
    }
    // What the batch recorded of the image it took: by its name and page,
    // then under another name.
    for (int i = 0; i < images.size(); ++i)
        if (!out.at(i))
            pageKeyOf(images[i]);
    for (int i = 0; i < images.size(); ++i) {
        const FeedImage &image = images.at(i);
        if (!out.at(i) && !image.sha256.isEmpty())
            out[i] = claim(exact, at(image.rel, image.page) + '\n' + image.sha256);
    }
    for (int i = 0; i < images.size(); ++i) {
        const FeedImage &image = images.at(i);
        if (!out.at(i) && !image.sha256.isEmpty())
            out[i] = claim(byKey, QByteArray::number(image.page) + '\n' + image.sha256);
    }
    // What cannot be read now, taken under its name.
    for (int i = 0; i < images.size(); ++i)
        if (!out.at(i) && !images.at(i).bytes.readable())
            out[i] = claim(byName, at(images.at(i).rel, images.at(i).page));
    for (int i = 0; i < images.size(); ++i)
        if (!out.at(i))
            *left << i;
    return out;
}

// The images the given batches store (deleted ones included: the user
// threw those away after they were imported), with which image of a fed
// folder each is as its batch folder recorded when the batch took it in.
// The intake may have changed the stored file since (a page turned
// upright), so its bytes tell little; an image stored by a version that
// kept no such record is known by its bytes only. False when the exam's
// database cannot be read.
bool storedImagesOf(const QSharedPointer<ExamEngine> &exam, const QList<int> &batches, StoredSources &sources,
                    QList<StoredImage> *out)
{
    if (batches.isEmpty())
        return true;
    QStringList numbers;
    for (int b : batches)
        numbers << QString::number(b);
    QStringList paths;
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select s.local_path, b.batch_workspace from student_surface s left join batch b on "
                                   "b.batch_id=s.batch_no where s.batch_no in (%1) order by s.surface_id")
                        .arg(numbers.join(QLatin1Char(',')))))
            return false;
        while (q.next())
            paths << storedPathNow(exam->rootDir(), q.value(1).toString(), q.value(0).toString());
    }
    for (const QString &path : qAsConst(paths))
        *out << StoredImage{sources.of(path), path};
    return true;
}

// Whether two paths name one folder.
bool sameFolder(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath()))
        return true;
    const QByteArray realA = platform::realPath(a);
    return !realA.isEmpty() && realA == platform::realPath(b);
}

// Whether a batch an earlier version made (its folder keeps no import
// record) holds an import of the folder that was cut short: a run of that
// folder killed, quit or stopped, or ended by a failure before its feed
// went through the folder, or one that keeps images it took in and could
// not read. An import that went through the whole folder (or whose record
// cannot tell) has ended.
bool earlierVersionCutShort(const QSharedPointer<BatchEngine> &batch, const QString &folder)
{
    if (!batch)
        return false;
    const BatchRunRecord record = readBatchRun(batch->fullDir());
    if (record.state == BatchRunRecord::None || record.feederType != 1 || !sameFolder(record.sourceFolder, folder))
        return false;
    if (record.state != BatchRunRecord::Ended || record.fedWhole == 0)
        return true;
    return !batch->keptImages().isEmpty();
}

// Why what the exam holds of a folder is not known, each batch named with
// the file that cannot be read and why.
QString heldUnknownText(const QString &examId, const QString &folder, const QList<UnknownHeld> &unknown)
{
    QStringList parts;
    for (const UnknownHeld &u : unknown)
        parts << QStringLiteral("what batch %1 of %2%3 holds is not known: its %4, %5, cannot be read (%6)")
                     .arg(u.batchNo)
                     .arg(examId,
                          u.folder.isEmpty() || sameFolder(u.folder, folder)
                              ? QString()
                              : QStringLiteral(" (an import of %1)").arg(u.folder),
                          u.keptList ? QStringLiteral("list of the images it keeps for a re-run")
                                     : QStringLiteral("import's record"),
                          u.file, u.why);
    return parts.join(QStringLiteral("; "));
}

} // namespace

// A folder as it is now beside what the exam holds of it: its last import,
// its images (each file read once), those the exam holds (had before),
// those the last import gave up, those left to take, and what cannot be
// read now that no import went through.
struct FolderLook
{
    FolderImport last;
    FolderTree tree;
    QList<FeedImage> images;
    QStringList refusals;
    QString unreadable;
    HeadlessRoad::Import import;
    QList<FeedImage> pending;
    QStringList pendingNames;
    QStringList unreadableNew;
    // The images the exam holds, by name and page ("name\npage").
    QSet<QString> takenNames;
    // Images an import met whole and passed over (named in refusals).
    int passed = 0;
    // Images the last import gave up (in import.givenUp, beside links that
    // lead nowhere it gave up).
    int givenUpImages = 0;
    // Batches whose import record or kept list cannot be read: what the
    // exam holds of the folder is not known, and the rest is not looked at.
    QList<UnknownHeld> unknown;
};

void HeadlessRoad::sayRecordProblems(const QMap<QString, QStringList> &problems, bool byRecord)
{
    for (auto it = problems.cbegin(); it != problems.cend(); ++it) {
        if (m_toldRecords.contains(it.key()))
            continue;
        m_toldRecords.insert(it.key());
        say(QStringLiteral("  the record of where the stored images came from, %1, cannot be read in full: %2; the "
                           "images of those lines are known %3")
                .arg(it.key(), someNames(it.value(), 5, QStringLiteral("; ")),
                     byRecord ? QStringLiteral("by the bytes their import's record lists of them")
                              : QStringLiteral("by their stored bytes only (a sheet the intake turned upright is then "
                                               "taken for a new one)")));
    }
}

QSharedPointer<BatchEngine> HeadlessRoad::importOrResume(const QSharedPointer<ExamEngine> &exam,
                                                         const QString &folder, int deadlineMs)
{
    m_unreadable.remove(folder);
    m_heldUnknown.remove(folder);
    m_notStored.remove(folder);
    m_foldersNotRead.remove(folder);
    m_stoppedBy.remove(folder);
    m_cannotTake.remove(folder);
    m_importError.clear();
    // What the exam's batches took in and keep unrecognised is read again
    // first, as the window's 重新识别 reads it: nothing of the folder is
    // stored already while a sheet of it is kept, and no more of it is
    // taken while those cannot be read.
    QSharedPointer<BatchEngine> keeping;
    if (!readKeptAgain(exam, folder, deadlineMs, &keeping))
        return keeping;
    // The images a resumed run of an earlier version placed are not used.
    removeResumeFolder(exam);
    QSharedPointer<BatchEngine> batch = takeFolder(exam, folder, deadlineMs);
    // What comes into the folder while its import runs (a sheet, a folder,
    // pages appended to a TIFF) is the import's: its feed takes it into its
    // batch. What came in after the feed's last look at the folder, while
    // the batch ended, is taken too before the run says the import is done,
    // in a batch of its own, as after any import that went through it; a
    // scanner that keeps writing is named, not waited for.
    for (int round = 0; batch && round < kCameInRounds; ++round) {
        if (!m_notStored.value(folder).isEmpty() || !m_foldersNotRead.value(folder).isEmpty()
            || !m_unreadable.value(folder).isEmpty() || m_cannotTake.value(folder))
            break;
        FolderLook look;
        if (!lookAt(exam, folder, &look) || (look.pending.isEmpty() && look.unreadableNew.isEmpty()))
            break;
        if (round + 1 == kCameInRounds) {
            const QStringList left = look.pendingNames + look.unreadableNew;
            m_notStored.insert(folder, left);
            m_stoppedBy.insert(folder, QStringLiteral("images kept coming into %1 while it was imported").arg(folder));
            say(QStringLiteral("  %1 image(s) of %2 came in while it was imported and are not stored: %3")
                    .arg(left.size())
                    .arg(folder, someNames(left)));
            break;
        }
        batch = takeFolder(exam, folder, deadlineMs);
    }
    return batch;
}

bool HeadlessRoad::readKeptAgain(const QSharedPointer<ExamEngine> &exam, const QString &folder, int deadlineMs,
                                 QSharedPointer<BatchEngine> *keeping)
{
    QList<int> batches = batchesKeepingImages(exam->rootDir(), exam->examDao()).values();
    std::sort(batches.begin(), batches.end());
    QStringList left, why;
    for (int n : qAsConst(batches)) {
        const QSharedPointer<BatchEngine> batch = exam->batch_engine(n);
        if (!batch) {
            left << QStringLiteral("(the images batch %1 of %2 keeps)").arg(n).arg(exam->scanExamId());
            why << QStringLiteral("batch %1 keeps images not recognised, and it cannot be opened").arg(n);
            continue;
        }
        const QStringList kept = keptShown(batch, batch->keptImages());
        if (kept.isEmpty())
            continue;
        *keeping = batch;
        say(QStringLiteral("batch %1 of %2 keeps %3 image(s) it took in and did not recognise (%4): they are read again, "
                           "as 重新识别 reads them")
                .arg(n)
                .arg(exam->scanExamId())
                .arg(kept.size())
                .arg(someNames(kept)));
        QObject context;
        QString error;
        bool stopped = false;
        QObject::connect(batch.data(), &BatchEngine::errord, &context, [&](int code, const QString &msg) {
            QString text = QStringLiteral("error %1 %2").arg(code).arg(msg);
            if (code == BatchEngine::SchemaLoadFailed || code == BatchEngine::StudentLoadFailed) {
                const QString lack = recognitionLack(exam);
                if (!lack.isEmpty())
                    text += QStringLiteral(" (%1)").arg(lack);
            }
            if (error.isEmpty())
                error = text;
            say(QStringLiteral("  batch %1: %2").arg(n).arg(text));
        });
        QObject::connect(batch.data(), &Service::stoped, &context, [&] { stopped = true; });
        if (!batch->recogniseKeptImages())
            error = QStringLiteral("they cannot be read again now (a run of the batch is going)");
        else if (!waitFor([&] { return stopped; }, deadlineMs))
            error = QStringLiteral("the run that reads them again did not stop in time");
        const QStringList still = keptShown(batch, batch->keptImages());
        if (still.isEmpty()) {
            say(QStringLiteral("  batch %1: the %2 image(s) it kept are recognised and stored").arg(n).arg(kept.size()));
            continue;
        }
        if (error.isEmpty())
            error = recognitionLack(exam);
        left << still;
        why << QStringLiteral("batch %1 of %2 keeps %3 of them, taken in but not recognised%4")
                   .arg(n)
                   .arg(exam->scanExamId())
                   .arg(still.size())
                   .arg(error.isEmpty() ? QString() : QStringLiteral(": ") + error);
    }
    if (left.isEmpty())
        return true;
    if (!*keeping)
        *keeping = exam->lastBatchEngine();
    m_notStored.insert(folder, left);
    m_stoppedBy.insert(folder, why.join(QStringLiteral("; ")) + QStringLiteral("; the next run reads them again"));
    say(QStringLiteral("  %1 image(s) kept are still not recognised: %2; nothing more of %3 is imported in this run")
            .arg(left.size())
            .arg(someNames(left), folder));
    return false;
}

QStringList HeadlessRoad::notStoredNow(const QSharedPointer<ExamEngine> &exam, const QString &folder)
{
    FolderLook look;
    if (!lookAt(exam, folder, &look))
        return {QStringLiteral("(the images of %1: the exam's stored images cannot be read)").arg(folder)};
    if (!look.unknown.isEmpty())
        return {QStringLiteral("(the images of %1: %2)")
                    .arg(folder, heldUnknownText(exam->scanExamId(), folder, look.unknown))};
    if (!look.unreadable.isEmpty())
        return {};
    QStringList left;
    if (!look.last.record.isNull() && !look.last.record.done())
        left << look.last.record.notTaken();
    return left + look.pendingNames + look.unreadableNew;
}

void HeadlessRoad::checkImport(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                               const QSharedPointer<BatchEngine> &batch, const QStringList &listed)
{
    // The import's record says what it set out to take and what it took,
    // judged by what the batch holds; what it took is stored once its batch
    // has recognised it (an image the batch kept for a re-run is not).
    QString problem;
    const ImportRecord record = judgedImport(batch->fullDir(), batch->batchNo(), exam->examDao(), &problem);
    if (record.isUnknown()) {
        // What the batch took cannot be read back: nothing of the folder is
        // known to be stored.
        m_notStored.insert(folder, listed.isEmpty() ? QStringList{QStringLiteral("(the images of %1)").arg(folder)}
                                                    : listed);
        m_stoppedBy.insert(folder, heldUnknownText(exam->scanExamId(), folder,
                                                   {unknownHeldOf(batch->batchNo(), batch->fullDir(), record)}));
        say(QStringLiteral("  %1").arg(m_stoppedBy.value(folder)));
        return;
    }
    if (record.isNull()) {
        // The feed began no record: it could not list the folder (moved
        // away since the day listed it), or the batch folder took no record
        // (a full disk); none of the images the day listed was imported.
        // Otherwise an import that took nothing (every image had before or
        // given up) left its batch without a page, and the batch went with
        // its folder.
        if (!m_rootRejected.isEmpty())
            m_unreadable.insert(folder, m_rootRejected);
        else if (m_importErrorCode != BatchEngine::WriteFailed)
            return;
        m_notStored.insert(folder, listed.isEmpty() ? QStringList{QStringLiteral("(the images of %1)").arg(folder)}
                                                    : listed);
        m_stoppedBy.insert(folder, !m_importError.isEmpty() ? m_importError
                                   : !m_rootRejected.isEmpty()
                                       ? QStringLiteral("%1 cannot be read (%2)").arg(folder, m_rootRejected)
                                       : QStringLiteral("its import began no record (%1)")
                                             .arg(problem.isEmpty() ? QStringLiteral("none was written") : problem));
        say(QStringLiteral("  %1 image(s) of %2 are not stored: %3")
                .arg(m_notStored.value(folder).size())
                .arg(folder, someNames(m_notStored.value(folder))));
        return;
    }
    // Images not taken, one line each (a TIFF's pages each), and folders
    // that could not be listed, whose images are not known.
    QStringList missing, folders;
    for (const ImportRecord::Step &step : record.order()) {
        if (record.stepDone(step))
            continue;
        if (step.folder >= 0) {
            folders << record.shownOfFolder(record.folders().at(step.folder));
            continue;
        }
        const ImportRecord::Entry &e = record.entry(step.entry);
        // A TIFF whose pages are not known yet counts its pages as the file
        // under its name holds them now.
        int pages = e.pages;
        if (pages <= 0) {
            platform::ImageHeader header;
            const QString path = QDir(record.folder()).filePath(QFile::decodeName(record.relOf(e)));
            if (platform::imageFileRefusal(path, &header).isEmpty() && takenPageByPage(header))
                pages = header.pages.size();
        }
        if (pages <= 0) {
            missing << record.shownOf(e);
            continue;
        }
        for (int p = 0; p < pages; ++p)
            if (!e.has(p))
                missing << QStringLiteral("%1, page %2").arg(record.shownOf(e)).arg(p + 1);
    }
    QSet<QString> storedCopies;
    {
        QStringList paths;
        PM_DB_HELPER(helper, exam->examDao());
        if (exam->examDao()->findLocalPathsByBatch(helper.database(), batch->batchNo(), paths))
            for (const QString &path : qAsConst(paths))
                storedCopies.insert(QFileInfo(path).fileName());
    }
    for (const ImportRecord::Entry &e : record.entries())
        for (auto it = e.outcomes.cbegin(); it != e.outcomes.cend(); ++it)
            if (it.value().fate == ImportRecord::Taken && !storedCopies.contains(it.value().text)
                && !record.isGone(it.value().text))
                missing << (it.key() < 0 ? record.shownOf(e)
                                         : QStringLiteral("%1, page %2").arg(record.shownOf(e)).arg(it.key() + 1));
    if (missing.isEmpty() && folders.isEmpty())
        return;
    if (!missing.isEmpty())
        m_notStored.insert(folder, missing);
    if (!folders.isEmpty())
        m_foldersNotRead.insert(folder, folders);
    if (!record.done())
        m_stoppedBy.insert(folder, !m_importError.isEmpty() ? m_importError
                                   : !m_sourceStop.isEmpty() ? m_sourceStop
                                                             : record.stoppedBy());
    QStringList parts;
    if (!missing.isEmpty())
        parts << QStringLiteral("%1 image(s) of %2 are not stored: %3").arg(missing.size()).arg(folder, someNames(missing));
    // Those the batch took in and keeps unrecognised are read again by the
    // next run before anything else of the folder.
    const QStringList kept = keptShown(batch, batch->keptImages());
    if (!kept.isEmpty())
        parts << QStringLiteral("%1 of them kept in batch %2 of %3, taken in but not recognised (%4): the next run reads "
                                "them again first")
                     .arg(kept.size())
                     .arg(batch->batchNo())
                     .arg(exam->scanExamId(), someNames(kept));
    if (!folders.isEmpty())
        parts << QStringLiteral("%1 folder(s) of %2 were not read, their images not known: %3")
                     .arg(folders.size())
                     .arg(folder, someNames(folders));
    say(QStringLiteral("  ") + parts.join(QStringLiteral("; ")));
}

bool HeadlessRoad::lookAt(const QSharedPointer<ExamEngine> &exam, const QString &folder, FolderLook *look)
{
    const QSharedPointer<ExamDao> dao = exam->examDao();
    // The folder's last import, judged by what its batch holds: what the
    // batch took in but never stored (killed first) is not taken.
    look->last = lastImportOf(exam->rootDir(), dao, folder);
    // A batch whose record cannot be read may hold any of the folder's
    // images: nothing is taken for not held.
    look->unknown = look->last.unknown;
    if (!look->unknown.isEmpty())
        return true;
    // One listing of the folder as it is now, each file read once.
    look->tree = FolderTree::list(folder, QString());
    look->images = imagesOfFolder(look->tree, &look->refusals, &look->unreadable);
    // What the exam holds of the folder is what the records of its imports
    // say, each judged by what its batch holds (a batch deleted on purpose
    // holds nothing); the images of batches an earlier version made, which
    // keep no record, are known by their bytes.
    const FolderHeld held = heldOfFolder(exam->rootDir(), dao, folder);
    look->unknown = held.unknown;
    if (!look->unknown.isEmpty())
        return true;
    sayRecordProblems(held.sourceProblems, true);
    QList<int> left;
    const QVector<bool> taken = takenAlready(look->images, held.taken, &left);
    StoredSources sources;
    QList<StoredImage> unrecorded;
    if (!storedImagesOf(exam, held.unrecorded, sources, &unrecorded)) {
        say(QStringLiteral("the stored images of %1 cannot be read").arg(exam->scanExamId()));
        return false;
    }
    sayRecordProblems(sources.problems(), false);
    QList<FeedImage> rest;
    for (int i : qAsConst(left))
        rest << look->images.at(i);
    const QVector<bool> byBytes = storedAlready(rest, unrecorded);
    QVector<bool> had = taken;
    for (int n = 0; n < left.size(); ++n)
        had[left.at(n)] = byBytes.at(n);
    for (const TakenImage &t : held.taken)
        look->takenNames.insert(FolderFeeder::feedName(t.rel) + QLatin1Char('\n') + QString::number(t.page));
    for (const StoredImage &s : qAsConst(unrecorded))
        if (s.from.isKnown())
            look->takenNames.insert(s.from.name + QLatin1Char('\n') + QString::number(s.from.page));
    // What an import of the folder met whole and passed over with its
    // reason (pixels the decoder cannot read, a page beyond the limits) is
    // passed over again, named, as long as it holds the same bytes; a file
    // passed over before it was whole (empty) is taken once it is.
    const auto passedBefore = [&](const FeedImage &image) {
        for (const PassedImage &p : held.passed)
            if (p.rel == image.rel && (p.page == image.page || p.page < 0) && p.bytes.heldBy(image.bytes))
                return p.reason;
        return QString();
    };
    for (int i = 0; i < look->images.size(); ++i) {
        const FeedImage &image = look->images.at(i);
        const QString gaveUp = had.at(i) ? QString() : givenUpBy(look->last.record, image);
        const QString passed = had.at(i) || !gaveUp.isEmpty() ? QString() : passedBefore(image);
        if (had.at(i))
            look->import.hadBefore[image.rel].insert(image.page);
        else if (!gaveUp.isEmpty()) {
            look->import.givenUp.insert(image.rel, gaveUp);
            ++look->givenUpImages;
        }
        else if (!passed.isEmpty()) {
            look->refusals << QStringLiteral("  not imported: %1 (%2)").arg(image.shown(), passed);
            ++look->passed;
        }
        else {
            look->pending << image;
            look->pendingNames << image.shown();
        }
    }
    // What cannot be read now (a folder, a link that leads nowhere) unless
    // the last import of the folder went through it.
    const ImportRecord &record = look->last.record;
    for (int i = 1; i < look->tree.folders.size(); ++i) {
        const FolderTree::Folder &f = look->tree.folders.at(i);
        const bool known = !record.isNull() && std::any_of(record.folders().cbegin(), record.folders().cend(),
                                                           [&](const ImportRecord::Folder &r) { return r.rel == f.rel; });
        if (!f.why.isEmpty() && !known)
            look->unreadableNew << f.shownPath;
    }
    // A link that leads nowhere that the last import gave up, as it still
    // is, stays given up; any other is named.
    for (const FolderTree::File &f : look->tree.files) {
        if (!f.dangling)
            continue;
        const int id = record.isNull() ? -1 : record.entryAt(look->tree.relOf(f));
        if (id < 0)
            look->unreadableNew << f.shownPath;
        else if (record.isGivenUp(record.entry(id), FileBytes()))
            look->import.givenUp.insert(look->tree.relOf(f), record.entry(id).outcomes.value(-1).text);
    }
    return true;
}

QSharedPointer<BatchEngine> HeadlessRoad::takeFolder(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                                     int deadlineMs)
{
    const QSharedPointer<ExamDao> dao = exam->examDao();
    FolderLook look;
    if (!lookAt(exam, folder, &look))
        return QSharedPointer<BatchEngine>();
    // What a batch whose record cannot be read holds is not known: taken
    // for nothing, its images would be stored again.
    if (!look.unknown.isEmpty()) {
        QStringList batches;
        for (const UnknownHeld &u : qAsConst(look.unknown))
            batches << QString::number(u.batchNo);
        batches.removeDuplicates();
        const QString known = heldUnknownText(exam->scanExamId(), folder, look.unknown);
        say(QStringLiteral("  not imported: %1 (%2)").arg(folder, known));
        m_heldUnknown.insert(
            folder,
            QStringLiteral("%1, so none of the images of %2 was imported (were that batch taken for one that holds "
                           "nothing, what it holds would be stored again); to go on, make it a file that can be read "
                           "again as it was (put it back from a copy, or give the day's user the right to read it) and "
                           "run again; if it cannot be had again, delete batch %3 of %4 in the window (扫描结果: "
                           "扫描错了，删除本批次) and run again: what it held is then imported anew")
                .arg(known, folder, batches.join(QStringLiteral(", ")), exam->scanExamId()));
        return QSharedPointer<BatchEngine>();
    }
    const FolderImport &last = look.last;
    const QList<FeedImage> &images = look.images;
    const QList<FeedImage> &pending = look.pending;
    const QStringList &pendingNames = look.pendingNames;
    const QStringList &unreadableNew = look.unreadableNew;
    const Import &import = look.import;

    // An import begun at this folder's path, in a folder that is not the one
    // there now (replaced since, a link that leads elsewhere now), and cut
    // short: it goes on only in its own folder, with the files it listed.
    if (last.otherBatchNo > last.batchNo && !last.other.isNull() && !last.other.done()) {
        const QStringList left = last.other.notTaken();
        if (!m_giveUp) {
            m_cannotTake.insert(folder, true);
            m_notStored.insert(folder, left);
            m_stoppedBy.insert(folder, QStringLiteral("%1 is not the folder its import into batch %2 of %3 listed (another "
                                                      "folder is there now: replaced, or a link that leads elsewhere "
                                                      "now), and that import was cut short")
                                           .arg(folder)
                                           .arg(last.otherBatchNo)
                                           .arg(exam->scanExamId()));
            say(QStringLiteral("  %1; %2 image(s) of it not taken: %3")
                    .arg(m_stoppedBy.value(folder))
                    .arg(left.size())
                    .arg(someNames(left)));
            return exam->batch_engine(last.otherBatchNo);
        }
        ImportRecord other = last.other;
        QString why;
        if (!other.giveUpRest(last.otherBatchDir,
                              FolderFeeder::givenUpText(QStringLiteral("%1 已不是该导入列出的文件夹").arg(folder)), &why)) {
            say(QStringLiteral("  the import into batch %1 of %2 cannot be given up: its record cannot be written (%3)")
                    .arg(last.otherBatchNo)
                    .arg(exam->scanExamId(), why));
            return QSharedPointer<BatchEngine>();
        }
        say(QStringLiteral("gave up the import into batch %1 of %2, begun in another folder at %3: %4 image(s) it had "
                           "not taken are not imported: %5")
                .arg(last.otherBatchNo)
                .arg(exam->scanExamId(), folder)
                .arg(left.size())
                .arg(someNames(left)));
    }

    // An import of the folder cut short (killed, stopped, ended by a file or
    // folder it could not read, a full disk) goes on in its batch at its
    // first entry not taken, never past it, with what its record has not
    // taken: nothing else decides what it takes.
    const ImportRecord &lastRecord = last.record;
    const QSharedPointer<BatchEngine> lastOfFolder = lastRecord.isNull() ? nullptr : exam->batch_engine(last.batchNo);
    if (lastOfFolder && !lastRecord.done()) {
        const QSharedPointer<BatchEngine> &batch = lastOfFolder;
        const QStringList left = lastRecord.notTaken();
        say(QStringLiteral("continue batch %1 of %2 with %3: %4 not taken yet, from %5")
                .arg(last.batchNo)
                .arg(exam->scanExamId(), folder)
                .arg(left.size())
                .arg(left.value(0)));
        const QSharedPointer<BatchEngine> ran = runBatch(batch, folder, deadlineMs, Import());
        if (ran) {
            checkImport(exam, folder, ran, pendingNames);
            completeErrorArchives(exam, ran, deadlineMs);
        }
        return ran;
    }
    if (!look.unreadable.isEmpty()) {
        // The folder is gone (archived, a share not mounted): an import of
        // it that went through whole is done, and nothing of it is left.
        if (lastOfFolder) {
            say(QStringLiteral("%1 cannot be read now (%2); its import into batch %3 of %4 went through it whole, so "
                               "nothing of it is left to import")
                    .arg(folder, look.unreadable)
                    .arg(last.batchNo)
                    .arg(exam->scanExamId()));
            return lastOfFolder;
        }
        say(QStringLiteral("  not imported: %1 (%2)").arg(platform::shownPath(folder), look.unreadable));
        m_unreadable.insert(folder, look.unreadable);
        return QSharedPointer<BatchEngine>();
    }
    const QSharedPointer<BatchEngine> lastBatch = exam->lastBatchEngine();
    // The exam's last batch may be one deleted in the window: it holds
    // nothing, and nothing goes on in it.
    const bool lastDeleted = lastBatch
                             && scalar(dao, QStringLiteral("select count(*) from batch where batch_id=%1 and "
                                                           "batch_status=4")
                                                .arg(lastBatch->batchNo()))
                                    != 0;
    if (pending.isEmpty() && unreadableNew.isEmpty() && lastBatch) {
        for (const QString &line : qAsConst(look.refusals))
            say(line);
        if (import.givenUp.isEmpty()) {
            say(QStringLiteral("all %1 images of %2 are stored already").arg(images.size() - look.passed).arg(folder));
        } else {
            QStringList names;
            for (auto it = import.givenUp.cbegin(); it != import.givenUp.cend(); ++it)
                names << platform::shownPath(QDir(folder).filePath(FolderFeeder::feedName(it.key())));
            names.sort();
            say(QStringLiteral("all %1 images of %2 are stored already but %3 given up: %4")
                    .arg(images.size() - look.passed - look.givenUpImages)
                    .arg(folder)
                    .arg(import.givenUp.size())
                    .arg(someNames(names)));
        }
        completeErrorArchives(exam, lastBatch, deadlineMs);
        return lastBatch;
    }
    // A file under a name stored already whose bytes are others now (a
    // sheet scanned again into the same name) is taken in as a new image.
    for (const FeedImage &image : qAsConst(pending))
        if (!image.sha256.isEmpty()
            && look.takenNames.contains(image.name + QLatin1Char('\n') + QString::number(image.page)))
            say(QStringLiteral("  %1 is stored already under that name with other bytes: it is taken in as a "
                               "new image (scanned again?)")
                    .arg(image.shown()));
    // A batch a run made and was killed in before its import began keeps no
    // page and no record: the import goes on in it, so that no empty batch
    // is left behind. A batch of an earlier version whose import of the
    // folder was cut short is continued the same way, past what it stored.
    const int inLast = lastBatch ? scalar(dao, QStringLiteral("select count(*) from student_surface where batch_no=%1")
                                                   .arg(lastBatch->batchNo()))
                                 : -1;
    const bool lastHasRecord = lastBatch && QFileInfo::exists(ImportRecord::fileIn(lastBatch->fullDir()));
    const bool emptyLeftOver = lastBatch && !lastDeleted && inLast == 0 && !lastHasRecord
                               && [&] {
                                      const BatchEngine::Kept kept = BatchEngine::keptImagesOf(
                                          lastBatch->fullDir(), lastBatch->batchNo(), dao);
                                      return kept.images.isEmpty() && !kept.isUnknown();
                                  }();
    QSharedPointer<BatchEngine> batch;
    if (emptyLeftOver) {
        say(QStringLiteral("import %1 into %2, in its batch %3 that a run which ended early left without a page")
                .arg(folder, exam->scanExamId())
                .arg(lastBatch->batchNo()));
        batch = runBatch(lastBatch, folder, deadlineMs, import);
    } else if (!lastDeleted && !lastHasRecord && earlierVersionCutShort(lastBatch, folder)) {
        say(QStringLiteral("continue batch %1 of %2 with %3: %4 of %5 images not stored yet")
                .arg(lastBatch->batchNo())
                .arg(exam->scanExamId(), folder)
                .arg(pending.size())
                .arg(images.size()));
        batch = runBatch(lastBatch, folder, deadlineMs, import);
    } else if (pending.size() == images.size() && import.hadBefore.isEmpty()) {
        say(QStringLiteral("import %1 into %2").arg(folder, exam->scanExamId()));
        batch = runBatch(exam->create_batch(), folder, deadlineMs, import);
    } else {
        // Images that came into the folder after its import went through
        // it are a stack of their own, as a new scan in the window is: a
        // page without its partner there is left for the exception pages,
        // never put into a paper of the earlier stack.
        say(QStringLiteral("import %1 into a new batch of %2: %3 of %4 images not stored yet (%5); they join no paper "
                           "of an earlier batch")
                .arg(folder, exam->scanExamId())
                .arg(pending.size())
                .arg(images.size())
                .arg(someNames(pendingNames + unreadableNew)));
        batch = runBatch(exam->create_batch(), folder, deadlineMs, import);
    }
    if (batch) {
        checkImport(exam, folder, batch, pendingNames);
        completeErrorArchives(exam, batch, deadlineMs);
    }
    return batch;
}

void HeadlessRoad::completeErrorArchives(const QSharedPointer<ExamEngine> &exam,
                                         const QSharedPointer<BatchEngine> &batch, int deadlineMs)
{
    // The handler is made once the template is at hand (the batches'
    // workers load it after a restart).
    const QSharedPointer<SchemaLoader> loader = exam->getSchemaLoader();
    if (!loader || !waitFor([&] { return !loader->schema().isNull(); }, deadlineMs))
        return;
    if (const auto handler = qSharedPointerDynamicCast<ResultHandlerBase>(batch->getResultHandler()))
        handler->makeMissingErrorArchives();
}

QList<PaperRow> HeadlessRoad::papers(const QSharedPointer<ExamEngine> &exam, int deadlineMs, bool *read)
{
    if (read)
        *read = false;
    const QSharedPointer<QAbstractItemModel> model = exam->examPaperModel();
    // Papers are regrouped by their template: every paper operation is
    // refused while it is being loaded on another thread (after a restart
    // the batches' workers load it first). The papers are read, and so
    // changed, once it is at hand.
    const QSharedPointer<SchemaLoader> loader = exam->getSchemaLoader();
    if (!loader || !waitFor([&] { return !loader->schema().isNull(); }, deadlineMs)) {
        fail(QStringLiteral("the papers of %1 cannot be read: its template is not at hand (%2)")
                 .arg(exam->scanExamId(),
                      withTemplateCleared(exam, templateProblem(loader ? loader->schema() : nullptr, loader.data()))));
        return {};
    }
    QList<PaperRow> rows;
    const auto agrees = [&] {
        bool ok = false;
        const QMap<QPair<int, int>, int> stored = storedPapers(exam->examDao(), &ok);
        if (!ok || model->rowCount() != stored.size())
            return false;
        rows.clear();
        for (int r = 0; r < model->rowCount(); ++r) {
            PaperRow row;
            row.paperId = model->index(r, 0).data().toInt();
            row.batchNo = model->index(r, 1).data().toInt();
            row.student = model->index(r, 3).data().toString();
            row.status = model->index(r, 9).data().toInt();
            const auto it = stored.constFind(qMakePair(row.batchNo, row.paperId));
            if (it == stored.cend() || it.value() != (row.status & kPaperBits))
                return false;
            rows << row;
        }
        return true;
    };
    if (!waitFor(agrees, deadlineMs)) {
        fail(QStringLiteral("the papers of %1 cannot be read: its paper model does not agree with its database")
                 .arg(exam->scanExamId()));
        return {};
    }
    if (read)
        *read = true;
    QMap<QString, int> byState;
    for (const PaperRow &r : rows)
        ++byState[paperStateName(r.status)];
    QStringList parts;
    for (auto it = byState.cbegin(); it != byState.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    say(QStringLiteral("  %1: %2 papers (%3)").arg(exam->scanExamId()).arg(rows.size()).arg(parts.join(QStringLiteral(", "))));
    return rows;
}

int HeadlessRoad::submitReady(const QSharedPointer<ExamEngine> &exam, int deadlineMs)
{
    QMap<int, QVector<int>> byBatch;
    QList<PaperRow> again;
    bool read = false;
    const QList<PaperRow> rows = papers(exam, deadlineMs, &read);
    if (!read)
        return -1;
    for (const PaperRow &r : rows)
        if (!isExceptionPaper(r.status) && !(r.status & PAPER_COMMIT) && r.paperId > 0) {
            byBatch[r.batchNo] << r.paperId;
            if (r.status & PAPER_COMMITED)
                again << r;
        }
    // A paper submitted before whose submission was taken back since (a
    // page joined it, it was marked submitted without a commit, as an
    // earlier version could leave it, or its upload was cancelled): it goes
    // again, with every page.
    for (const PaperRow &r : qAsConst(again))
        say(QStringLiteral("  paper %1 of batch %2 is submitted again: it was submitted before and its submission was "
                           "taken back since")
                .arg(r.paperId)
                .arg(r.batchNo));
    int submitted = 0;
    for (auto it = byBatch.cbegin(); it != byBatch.cend(); ++it) {
        const QSharedPointer<BatchEngine> batch = exam->batch_engine(it.key());
        QVector<int> heldBack;
        const int n = batch ? batch->submitPapers(it.value(), &heldBack) : -1;
        if (n < 0) {
            const QString why = withTemplateCleared(exam, batch ? batch->lastOperationError() : QString());
            say(QStringLiteral("  %1: %2 papers submitted").arg(exam->scanExamId()).arg(submitted));
            fail(QStringLiteral("the papers of batch %1 of %2 were not submitted%3")
                     .arg(it.key())
                     .arg(exam->scanExamId(), why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return -1;
        }
        for (int id : heldBack)
            say(QStringLiteral("  paper %1 of batch %2 held back: it is no longer ready").arg(id).arg(it.key()));
        submitted += n;
    }
    say(QStringLiteral("  %1: %2 papers submitted").arg(exam->scanExamId()).arg(submitted));
    return submitted;
}

int HeadlessRoad::resolveExceptions(const QSharedPointer<ExamEngine> &exam, const QString &folder, int deadlineMs)
{
    QList<PaperRow> exceptions;
    bool read = false;
    const QList<PaperRow> rows = papers(exam, deadlineMs, &read);
    if (!read)
        return -1;
    for (const PaperRow &r : rows)
        if (isExceptionPaper(r.status))
            exceptions << r;
    if (exceptions.isEmpty())
        return 0;
    QString why;
    const QJsonObject truth = describedTruth(folder, &why, storedBytesOf(exam, folder));
    if (truth.isEmpty())
        say(QStringLiteral("  %1: no exception is resolved here, %2 not being a folder its truth.json describes (step 4 "
                           "says why): every exception paper stays as it is")
                .arg(exam->scanExamId(), folder));
    // The truth's sheets by the bytes it recorded for them.
    QMultiHash<QByteArray, QJsonObject> sheets;
    for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = v.toObject();
        const QByteArray bytes = QByteArray::fromHex(sheet.value(QStringLiteral("sha256")).toString().toLatin1());
        if (!bytes.isEmpty())
            sheets.insert(bytes, sheet);
    }
    int resolved = 0;
    QHash<QPair<int, int>, QString> reasons;
    StoredSources sources;
    for (const PaperRow &p : qAsConst(exceptions)) {
        QString reason;
        bool stored = true;
        if (!truth.isEmpty() && resolveByTruth(exam, p, sheets, sources, &reason, &stored))
            ++resolved;
        else if (!stored)
            return -1; // the change was not stored: the step ends here
        else if (!reason.isEmpty())
            reasons.insert(qMakePair(p.batchNo, p.paperId), reason);
    }
    // What is left, as the model shows it now.
    const QList<PaperRow> left = papers(exam, deadlineMs, &read);
    if (!read)
        return -1;
    for (const PaperRow &p : left) {
        if (!isExceptionPaper(p.status))
            continue;
        const QString reason = reasons.value(qMakePair(p.batchNo, p.paperId));
        say(QStringLiteral("  paper %1 of batch %2 (%3) left for the exception pages%4")
                .arg(p.paperId)
                .arg(p.batchNo)
                .arg(paperStateName(p.status), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    return resolved;
}

bool HeadlessRoad::resolveByTruth(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper,
                                  const QMultiHash<QByteArray, QJsonObject> &sheets, StoredSources &sources,
                                  QString *why, bool *stored)
{
    const QString state = paperStateName(paper.status);
    if (state != QStringLiteral("考生未找到") && state != QStringLiteral("识别失败"))
        return false; // nothing the road resolves
    bool ok = false;
    const QList<QPair<int, QString>> surfaces = surfacesOfPaper(exam, paper, &ok);
    if (!ok || surfaces.isEmpty()) {
        *why = QStringLiteral("its pages cannot be read from the exam's database");
        return false;
    }
    // The truth's sheets each page may be, by the bytes of the file it was
    // fed from (as its batch recorded them: the stored image may have been
    // turned upright since), else by its own: the sides of a card that
    // carry nothing of the student (no exam number, no answer) are alike on
    // every paper.
    QList<QList<QJsonObject>> pages;
    for (const auto &surface : surfaces) {
        const FeedSource from = sources.of(surface.second);
        pages << sheets.values(from.isKnown() && from.page < 0 ? from.sha256 : sha256OfFile(surface.second));
        if (pages.last().isEmpty()) {
            *why = QStringLiteral("a page of it is no sheet its truth.json names");
            return false;
        }
    }
    const auto studentsOf = [](const QList<QJsonObject> &candidates, const QStringList &keys) {
        QSet<QString> out;
        for (const QJsonObject &sheet : candidates)
            for (const QString &key : keys)
                out.insert(sheet.value(key).toString());
        return out;
    };
    if (state == QStringLiteral("考生未找到")) {
        // The student the truth draws on it: the one that every sheet a page
        // may be names, on one page at least, while every other page may be
        // a sheet of that student too.
        QSet<QString> named;
        for (const QList<QJsonObject> &page : qAsConst(pages)) {
            const QSet<QString> students = studentsOf(page, {QStringLiteral("student")});
            if (students.size() == 1 && !students.values().first().isEmpty())
                named += students;
        }
        if (named.size() != 1) {
            *why = QStringLiteral("its truth.json names no one student for it");
            return false;
        }
        const QString number = named.values().first();
        for (const QList<QJsonObject> &page : qAsConst(pages))
            if (!studentsOf(page, {QStringLiteral("student")}).contains(number)) {
                *why = QStringLiteral("its truth.json gives its pages to more than one student");
                return false;
            }
        const QString examinee = examineeOf(exam, number);
        if (examinee.isEmpty()) {
            *why = QStringLiteral("its sheets are those of %1, who is in no roster of the subject").arg(number);
            return false;
        }
        *stored = assignStudent(exam, paper, examinee);
        return *stored;
    }
    // A page that cannot be read is thrown away only when it is no
    // student's: one of a student is read with the template laid over it by
    // hand.
    QSet<QString> named;
    for (const QList<QJsonObject> &page : qAsConst(pages))
        named += studentsOf(page, {QStringLiteral("student"), QStringLiteral("drawn")});
    named.remove(QString());
    if (!named.isEmpty()) {
        QStringList names = named.values();
        names.sort();
        *why = QStringLiteral("its truth.json names the student on it (%1)").arg(names.join(QStringLiteral(", ")));
        return false;
    }
    *stored = deleteSurfaces(exam, paper);
    return *stored;
}

namespace {

// The id of a student the roster's examinee ids are made of, by the id
// type the student or template gives (1 exam number, 2 student number,
// any other value the platform id).
QString keyName(int idType)
{
    switch (idType) {
    case 1:
        return QStringLiteral("exam number (examCode)");
    case 2:
        return QStringLiteral("student number (userCode)");
    default:
        return QStringLiteral("platform id (norvelID)");
    }
}

} // namespace

bool HeadlessRoad::checkStudentKeys(const QSharedPointer<ExamEngine> &exam)
{
    const QSharedPointer<ExamDao> dao = exam->examDao();
    // The template's examinee key type against the one each page was read
    // with, as the window's notice compares them; with no template stored
    // there is no key type to compare with.
    QString type;
    int otherType = 0;
    QStringList typesRead;
    bool read = false;
    {
        PM_DB_HELPER(helper, dao);
        const QSqlDatabase db = helper.database();
        read = dao->findBaseInfoByKey(db, QStringLiteral("studentIDType"), type);
        if (read && !type.isEmpty()) {
            read = dao->countDiffStudentMatchTypePaper(db, type.toInt(), otherType);
            QSqlQuery q(db);
            q.prepare(QStringLiteral("select distinct student_match_type from student_surface where "
                                     "student_match_type!=? order by 1"));
            q.addBindValue(type.toInt());
            read = read && q.exec();
            while (read && q.next())
                typesRead << keyName(q.value(0).toInt());
        }
    }
    if (!read)
        return fail(QStringLiteral("the examinee key of %1 cannot be read from its database").arg(exam->scanExamId()));
    if (otherType > 0)
        return fail(QStringLiteral("the examinee key type of %1 changed: its template now names students by their %2, "
                                   "while %3 of its stored pages were read naming them by their %4; nothing is "
                                   "deleted: as the window says of it (已经修改学生识别类型标识), the subject's scans "
                                   "are to be cleared and scanned again (the window clears them once its notice is "
                                   "confirmed), unless the key type is set back on the platform and the day run again")
                        .arg(exam->scanExamId(), keyName(type.toInt()))
                        .arg(otherType)
                        .arg(typesRead.join(QStringLiteral(" or "))));

    // The roster's own examinee ids against those the papers name: a
    // student on the roster under another of his ids than his papers name
    // him by was re-keyed, not dropped.
    QStringList moved, keys;
    int papers = 0;
    read = false;
    {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        q.prepare(QStringLiteral("select distinct ss.student_id, s.examineeID, ifnull(s.studentIDType,0) from "
                                 "student_surface ss join student s on (s.examCode=ss.student_id or "
                                 "s.userCode=ss.student_id or s.norvelID=ss.student_id) where ")
                  + ExamDao::rekeyedStudentCondition() + QStringLiteral(" order by 1, 2"));
        q.addBindValue(ExamDao::kStudentMask);
        QSet<int> types;
        if (q.exec()) {
            while (q.next()) {
                moved << QStringLiteral("%1 is now %2").arg(q.value(0).toString(), q.value(1).toString());
                types.insert(q.value(2).toInt());
            }
            QSqlQuery count(helper.database());
            count.prepare(QStringLiteral("select count(*) from (select distinct ss.batch_no, ifnull(ss.paper_id,0) "
                                         "from student_surface ss where ")
                          + ExamDao::rekeyedStudentCondition() + QLatin1Char(')'));
            count.addBindValue(ExamDao::kStudentMask);
            read = count.exec() && count.next();
            if (read)
                papers = count.value(0).toInt();
        }
        for (int t : qAsConst(types))
            keys << keyName(t);
        keys.sort();
    }
    if (!read)
        return fail(QStringLiteral("the students of the papers of %1 cannot be read from its database")
                        .arg(exam->scanExamId()));
    if (papers > 0)
        return fail(QStringLiteral("the examinee key of %1 changed: the roster now names the students of %2 of its "
                                   "papers by their %3, the papers by another id (%4); none of them was dropped and "
                                   "nothing is deleted: set the roster's key (its students' id type) back on the "
                                   "platform and run again, or delete the subject's batches in the window and scan "
                                   "their sheets again")
                        .arg(exam->scanExamId())
                        .arg(papers)
                        .arg(keys.join(QStringLiteral(" or ")), someNames(moved, 3)));
    return true;
}

int HeadlessRoad::clearDroppedStudents(const QSharedPointer<ExamEngine> &exam)
{
    // The pages of papers whose student the roster as read no longer names
    // by any of his ids (ExamDao::droppedStudentCondition).
    struct Page
    {
        int surface = 0;
        QString student;
        int paper = 0;
        int batch = 0;
        QString path;
    };
    QList<Page> pages;
    int matched = 0;
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        q.prepare(QStringLiteral("select ss.surface_id, ss.student_id, ifnull(ss.paper_id,0), ss.batch_no, "
                                 "ss.local_path, b.batch_workspace from student_surface ss left join batch b on "
                                 "b.batch_id=ss.batch_no where ")
                  + ExamDao::droppedStudentCondition()
                  + QStringLiteral(" order by ss.batch_no, ss.paper_id, ss.surface_id"));
        q.addBindValue(ExamDao::kStudentMask);
        if (!q.exec() || !exam->examDao()->countStudentPaper(helper.database(), matched)) {
            fail(QStringLiteral("the papers of %1 cannot be read: %2").arg(exam->scanExamId(), q.lastError().text()));
            return -1;
        }
        while (q.next())
            pages << Page{q.value(0).toInt(), q.value(1).toString(), q.value(2).toInt(), q.value(3).toInt(),
                          storedPathNow(exam->rootDir(), q.value(5).toString(), q.value(4).toString())};
    }
    if (pages.isEmpty())
        return 0;
    // Each paper with its sheets, as the folder it was imported from names them.
    StoredSources sources;
    QMap<QPair<int, int>, QPair<QString, QStringList>> papers;
    QList<QVariant> surfaces;
    for (const Page &page : qAsConst(pages)) {
        const FeedSource from = sources.of(page.path);
        auto &paper = papers[qMakePair(page.batch, page.paper)];
        paper.first = page.student;
        paper.second << (from.name.isEmpty() ? QFileInfo(page.path).fileName()
                         : from.page < 0   ? from.name
                                           : QStringLiteral("%1, page %2").arg(from.name).arg(from.page + 1));
        surfaces << page.surface;
    }
    if (pages.size() >= matched) {
        QStringList students;
        for (auto it = papers.cbegin(); it != papers.cend(); ++it)
            students << it.value().first;
        students.removeDuplicates();
        fail(QStringLiteral("the roster of %1 as read names none of the students of its %2 stored papers (%3): "
                            "nothing is deleted and nothing more is submitted; a roster that drops every student "
                            "scanned is taken as a fault of the platform's answer: see that the subject's roster on "
                            "the platform lists its students and run again (the papers of students truly dropped are "
                            "deleted on the window's 扫描结果 page: check them and 删除)")
                 .arg(exam->scanExamId())
                 .arg(papers.size())
                 .arg(someNames(students)));
        return -1;
    }
    bool differed = false;
    if (!exam->DeleteAllDeletedStudentPaperData(&surfaces, &differed)) {
        if (differed) {
            fail(QStringLiteral("the roster of %1 was read again while the papers of its dropped students were looked "
                                "at: nothing is deleted; run again")
                     .arg(exam->scanExamId()));
            return -1;
        }
        const QString full = storeFull();
        fail(QStringLiteral("the papers of %1 whose students the roster no longer names were not deleted%2")
                 .arg(exam->scanExamId(), full.isEmpty() ? QStringLiteral(" (the exam's database took no change)")
                                                         : QStringLiteral(": ") + full));
        return -1;
    }
    for (auto it = papers.cbegin(); it != papers.cend(); ++it)
        say(QStringLiteral("  examinee %1 is no longer on the roster of %2: his paper %3 of batch %4 (%5) is deleted, "
                           "as the window deletes it; nothing more of it is submitted or posted, and its sheets are "
                           "not imported again")
                .arg(it.value().first, exam->scanExamId())
                .arg(it.key().second)
                .arg(it.key().first)
                .arg(someNames(it.value().second)));
    return papers.size();
}

bool HeadlessRoad::assignStudent(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper,
                                 const QString &examineeID)
{
    const QSharedPointer<BatchEngine> batch = exam->batch_engine(paper.batchNo);
    const bool ok = batch && batch->update_paper(paper.paperId, examineeID, false);
    if (ok) {
        say(QStringLiteral("  paper %1 (%2) given to %3").arg(paper.paperId).arg(paperStateName(paper.status), examineeID));
        return true;
    }
    const QString why =
        withTemplateCleared(exam, batch ? batch->lastOperationError() : QStringLiteral("its batch cannot be opened"));
    return fail(QStringLiteral("paper %1 (%2) of batch %3 was not given to %4: the change was not stored%5")
                    .arg(paper.paperId)
                    .arg(paperStateName(paper.status))
                    .arg(paper.batchNo)
                    .arg(examineeID, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
}

bool HeadlessRoad::deleteSurfaces(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper)
{
    const QSharedPointer<BatchEngine> batch = exam->batch_engine(paper.batchNo);
    const QString what = QStringLiteral("paper %1 (%2) of batch %3")
                             .arg(paper.paperId)
                             .arg(paperStateName(paper.status))
                             .arg(paper.batchNo);
    if (!batch)
        return fail(QStringLiteral("%1 was not deleted: its batch cannot be opened").arg(what));
    bool read = false;
    QList<int> ids;
    for (const auto &surface : surfacesOfPaper(exam, paper, &read))
        ids << surface.first;
    if (!read || ids.isEmpty())
        return fail(QStringLiteral("%1 was not deleted: its pages cannot be read from the exam's database").arg(what));
    // Each page is a change of its own: the count says how many were
    // stored, and the first that was not ends the step.
    int deleted = 0;
    for (int id : ids) {
        if (!batch->delete_surface(id)) {
            const QString why = withTemplateCleared(exam, batch->lastOperationError());
            return fail(QStringLiteral("%1: %2 of %3 surfaces deleted; the delete of surface %4 was not stored%5")
                            .arg(what)
                            .arg(deleted)
                            .arg(ids.size())
                            .arg(id)
                            .arg(why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
        }
        ++deleted;
    }
    say(QStringLiteral("  %1: %2 of %3 surfaces deleted").arg(what).arg(deleted).arg(ids.size()));
    return true;
}

QString HeadlessRoad::examineeOf(const QSharedPointer<ExamEngine> &exam, const QString &userCode)
{
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    q.prepare(QStringLiteral("select examineeID from student where userCode=?"));
    q.addBindValue(userCode);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

UploadCounts HeadlessRoad::uploadCounts(const QSharedPointer<ExamEngine> &exam)
{
    UploadCounts c;
    const QSharedPointer<ExamDao> dao = exam->examDao();
    // One query under one hold of the exam database, which the uploads use
    // all the time.
    {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        if (q.exec(QStringLiteral("select count(distinct paper_id), count(distinct case when paper_upload_status=2 then "
                                  "paper_id end), count(*), ifnull(sum(image_upload_status=2),0) from student_surface "
                                  "where commit_id>=10001 and (surface_status&%1)=0")
                       .arg(ExamDao::kNotUploadedMask))
            && q.next()) {
            c.papersSubmitted = q.value(0).toInt();
            c.papersPosted = q.value(1).toInt();
            c.images = q.value(2).toInt();
            c.imagesStored = q.value(3).toInt();
        }
    }
    const QSharedPointer<Engine> engine = EnginePublic::curInstance()->engine();
    if (engine && engine->engineDao()) {
        PM_DB_HELPER(helper, engine->engineDao());
        QSqlQuery q(helper.database());
        // Tasks with nothing left to send are not waited for: one without a
        // commit (the uploads remove such a task) and one the user removed.
        q.prepare(QStringLiteral("select count(*), ifnull(sum(status=4),0) from upload_task where scanexam_id=? and "
                                 "commit_id>0 and status<>32"));
        q.addBindValue(exam->scanExamId());
        if (q.exec() && q.next()) {
            c.tasks = q.value(0).toInt();
            c.tasksFinished = q.value(1).toInt();
        }
    }
    return c;
}

namespace {

// The submitted papers of an exam whose results the server has not
// accepted; false when they cannot be read.
bool papersNotPosted(const QSharedPointer<ExamDao> &dao, QSet<int> *out)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    if (!q.exec(QStringLiteral("select distinct paper_id from student_surface where commit_id>=10001 and "
                               "(surface_status&%1)=0 and ifnull(paper_upload_status,0)<>2")
                    .arg(ExamDao::kNotUploadedMask)))
        return false;
    while (q.next())
        out->insert(q.value(0).toInt());
    return true;
}

} // namespace

void HeadlessRoad::clearDroppedDuringUploads(const QList<QSharedPointer<ExamEngine>> &exams)
{
    if (m_withoutStudent.isEmpty())
        return;
    const QSet<QString> met = std::exchange(m_withoutStudent, {});
    for (const QSharedPointer<ExamEngine> &exam : exams) {
        if (!met.contains(exam->scanExamId()))
            continue;
        // As at step 4: a roster that names its students by another key
        // than their papers do (re-keyed as the uploads went) dropped no
        // one, and that change is why; else deleted as the window deletes
        // it, and named; what is not deleted stays named as not posted,
        // with why.
        const bool keysKept = checkStudentKeys(exam);
        const QString keyChange = keysKept ? QString() : m_lastFailure;
        const bool cleared = keysKept && clearDroppedStudents(exam) >= 0;
        QSet<int> left;
        if (!papersNotPosted(exam->examDao(), &left))
            continue;
        for (auto it = m_notPosted.begin(); it != m_notPosted.end(); ++it) {
            if (it.key().first != exam->scanExamId() || it->kind != NotPosted::WithoutStudent
                || !left.contains(it.key().second))
                continue;
            if (!keyChange.isEmpty())
                it->reason = keyChange;
            else if (!cleared)
                it->reason = QStringLiteral("the roster the exam holds now has no row for its student, and %1")
                                 .arg(m_lastFailure);
            if (std::exchange(it->told, true))
                continue;
            say(QStringLiteral("  paper %1 of %2 (examinee %3) is not posted: %4; it was not deleted as a dropped "
                               "student's paper")
                    .arg(it.key().second)
                    .arg(it.key().first, it->examineeID, it->reason));
        }
    }
}

bool HeadlessRoad::waitForUploads(const QList<QSharedPointer<ExamEngine>> &exams, int deadlineMs)
{
    QElapsedTimer sinceReport, sinceChange;
    sinceReport.start();
    sinceChange.start();
    QString last;
    // While nothing changes, what the wait is for is said at least this often.
    const int quietMs = std::max(1000, std::min(kQuietReportMs, m_noAnswerMs / 2));
    const auto seconds = [](qint64 ms) { return QString::number((ms + 500) / 1000); };
    // Looks at the uploads once, says how far they are, and tells whether
    // waiting is over and why, as things are at this look (*end).
    const auto check = [&](bool force, UploadsEnd *end) {
        // Papers the uploads met without a roster student go first, as at
        // step 4: deleted, they are not waited for.
        clearDroppedDuringUploads(exams);
        UploadsEnd now;
        now.waitedMs = deadlineMs;
        QStringList parts;
        bool done = true, anyLeft = false, noneMoves = true;
        for (const auto &exam : exams) {
            const UploadCounts c = uploadCounts(exam);
            if (c.papersSubmitted > 0 && !c.done())
                done = false;
            now.imagesLeft += c.images - c.imagesStored;
            now.resultsLeft += c.papersSubmitted - c.papersPosted;
            QSet<int> left;
            if (!papersNotPosted(exam->examDao(), &left))
                noneMoves = false;
            QList<int> ordered = left.values();
            std::sort(ordered.begin(), ordered.end());
            for (int paper : qAsConst(ordered)) {
                anyLeft = true;
                const auto notPosted = m_notPosted.constFind(qMakePair(exam->scanExamId(), paper));
                if (notPosted == m_notPosted.cend()) {
                    noneMoves = false;
                    continue;
                }
                const QString named = QStringLiteral("%1 paper %2 (examinee %3): %4")
                                          .arg(exam->scanExamId())
                                          .arg(paper)
                                          .arg(notPosted->examineeID, notPosted->reason);
                switch (notPosted->kind) {
                case NotPosted::Refused:
                    now.refused << named;
                    break;
                case NotPosted::Unanswered:
                    now.unanswered << named;
                    break;
                case NotPosted::HeldUnknown:
                    now.heldUnknown << named;
                    break;
                case NotPosted::WithoutStudent:
                    now.withoutStudent << named;
                    break;
                }
            }
            parts << QStringLiteral("%1: %2/%3 images, %4/%5 papers")
                         .arg(exam->scanExamId())
                         .arg(c.imagesStored)
                         .arg(c.images)
                         .arg(c.papersPosted)
                         .arg(c.papersSubmitted);
        }
        // The full database and its error, read once: what ends the wait
        // for a full disk is what the last line names.
        const StoreFull::Full full = StoreFull::instance()->firstFull();
        const qint64 clock = m_clock.elapsed();
        const qint64 silentMs = m_noAnswerSince < 0 ? 0 : clock - m_noAnswerSince;
        const QString line = QStringLiteral("  uploaded ") + parts.join(QStringLiteral("; "));
        if (line != last)
            sinceChange.restart();
        if (force || (line != last && sinceReport.elapsed() > 1000)) {
            say(line);
            last = line;
            sinceReport.restart();
        } else if (sinceReport.elapsed() >= quietMs) {
            // Nothing changed for a while: what it waits for, and whether
            // the server answers the uploads.
            QString server;
            if (m_noAnswerSince >= 0)
                server = QStringLiteral("no upload got an answer for %1 s (%2); the wait ends once none came for %3 s")
                             .arg(seconds(silentMs), m_noAnswers.join(QStringLiteral("; ")), seconds(m_noAnswerMs));
            else if (m_lastAnswerAt >= 0)
                server = QStringLiteral("the server last answered an upload %1 s ago")
                             .arg(seconds(clock - m_lastAnswerAt));
            else
                server = QStringLiteral("no upload has ended yet in this run");
            say(QStringLiteral("  still waiting for %1 image(s) and %2 result(s): nothing changed for %3 s; %4")
                    .arg(now.imagesLeft)
                    .arg(now.resultsLeft)
                    .arg(seconds(sinceChange.elapsed()), server));
            sinceReport.restart();
        }
        // Nothing more comes of waiting when the uploads cannot go on in
        // this run: the workspace's disk has no room, no paper left can be
        // posted in it (each refused by the server, or without an answer to
        // its post, at least once: such a result is posted again only at
        // the next start of its upload; one about which the server did not
        // answer whether it holds it; one without a roster student), or the
        // server has answered no upload for the window.
        if (done)
            now.why = UploadsEnd::Done;
        else if (!full.database.isEmpty()) {
            now.why = UploadsEnd::Full;
            now.full = QStringLiteral("%1 cannot be written: its disk has no room (%2)").arg(full.database, full.error);
        } else if (anyLeft && noneMoves) {
            now.why = UploadsEnd::NotPosted;
            // Posts that got no answer: what the uploads met meanwhile.
            if (m_noAnswerSince >= 0)
                now.noAnswer = m_noAnswers;
        } else if (m_noAnswerSince >= 0 && silentMs >= m_noAnswerMs) {
            now.why = UploadsEnd::NoAnswer;
            now.noAnswer = m_noAnswers;
            now.silentMs = silentMs;
        } else
            now.why = UploadsEnd::Deadline;
        *end = now;
        return now.why != UploadsEnd::Deadline;
    };
    // The databases are asked twice a second, not at every turn of the loop.
    QElapsedTimer sinceCheck;
    UploadsEnd end;
    const bool over = waitFor(
        [&] {
            if (sinceCheck.isValid() && sinceCheck.elapsed() < 500)
                return false;
            sinceCheck.start();
            return check(false, &end);
        },
        deadlineMs);
    // The last look says how far the uploads are; it decides only when
    // the time ran out first.
    UploadsEnd atLast;
    check(true, &atLast);
    m_uploadsEnd = over ? end : atLast;
    // A disk it stopped for is told before the line that stops the day,
    // whether or not the notice from the writing thread has come yet, and
    // as it was then, whether or not it has room again since.
    if (m_uploadsEnd.why == UploadsEnd::Full)
        tellFull(m_uploadsEnd.full);
    else
        tellFull();
    return m_uploadsEnd.why == UploadsEnd::Done;
}

QString HeadlessRoad::uploadsEndLine() const
{
    const UploadsEnd &end = m_uploadsEnd;
    const QString stopped = QStringLiteral("the day stopped at step 7 (upload): ");
    const QString left = QStringLiteral("%1 image(s) and %2 result(s) not uploaded")
                             .arg(end.imagesLeft)
                             .arg(end.resultsLeft);
    switch (end.why) {
    case UploadsEnd::Done:
        return QStringLiteral("done: everything submitted is on the server");
    case UploadsEnd::Full:
        return stopped + QStringLiteral("%1, so the uploads cannot record what they send; run again once it has room")
                             .arg(end.full);
    case UploadsEnd::NotPosted: {
        // Each kind with why it was not posted and what the next run does.
        const auto names = [](const QStringList &papers) { return someNames(papers, 10, QStringLiteral("; ")); };
        QStringList why;
        if (!end.refused.isEmpty())
            why << QStringLiteral("the server refused the results of %1 paper(s), each posted again at the next run: %2")
                       .arg(end.refused.size())
                       .arg(names(end.refused));
        if (!end.unanswered.isEmpty())
            why << QStringLiteral("no answer came for the results of %1 paper(s) (the server may hold them already): "
                                  "the next run asks the server whether it holds each, and posts again only those it "
                                  "does not: %2")
                       .arg(end.unanswered.size())
                       .arg(names(end.unanswered));
        if (!end.heldUnknown.isEmpty())
            why << QStringLiteral("the server did not answer whether it holds the results of %1 paper(s) posted "
                                  "before without an answer, so none of them was posted in this run: the next run "
                                  "asks again, and posts again only those it does not hold: %2")
                       .arg(end.heldUnknown.size())
                       .arg(names(end.heldUnknown));
        if (!end.withoutStudent.isEmpty())
            why << QStringLiteral("%1 paper(s) were not posted, their students having no row in the roster the exam "
                                  "holds now (each named with why): the next run looks at them against its roster "
                                  "before it posts them (a changed examinee key stops it at step 3, a student the "
                                  "roster no longer names has his paper deleted at step 4): %2")
                       .arg(end.withoutStudent.size())
                       .arg(names(end.withoutStudent));
        return stopped + why.join(QStringLiteral("; "))
               + (end.noAnswer.isEmpty() ? QString()
                                         : QStringLiteral("; the last uploads got no answer: ")
                                               + end.noAnswer.join(QStringLiteral("; ")));
    }
    case UploadsEnd::NoAnswer:
        return stopped + QStringLiteral("no server answers: %1; no upload got an answer for %2 s, so the uploads "
                                        "cannot go on in this run; %3 go on at the next run")
                             .arg(end.noAnswer.join(QStringLiteral("; ")),
                                  QString::number((end.silentMs + 500) / 1000), left);
    case UploadsEnd::Deadline:
        break;
    }
    const QString waited = end.waitedMs % 60000 == 0 ? QStringLiteral("%1 min").arg(end.waitedMs / 60000)
                                                      : QStringLiteral("%1 s").arg((end.waitedMs + 500) / 1000);
    return stopped + QStringLiteral("the uploads did not finish in time (%1): %2 yet; they go on at the next run")
                         .arg(waited, left);
}

} // namespace pm::road
