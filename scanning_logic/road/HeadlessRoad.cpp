#include "road/HeadlessRoad.h"

#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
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
    // As the user knows it.
    QString shown() const
    {
        const QString path = platform::shownPath(source);
        return page < 0 ? path : QStringLiteral("%1, page %2").arg(path).arg(page + 1);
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

int scalar(const QSharedPointer<ExamDao> &dao, const QString &sql)
{
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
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
QJsonObject describedTruth(const QString &folder, QString *why)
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
    QStringList others, changed;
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
        QFile file(entry.path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) || hash.result() != it.value())
            changed << entry.shownName;
    }
    QStringList missing;
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        if (!present.contains(it.key()))
            missing << platform::shownName(it.key());
    if (others.isEmpty() && changed.isEmpty() && missing.isEmpty())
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
    *why = QStringLiteral("%1 is not the folder its truth.json describes (%2)")
               .arg(folder, differences.join(QStringLiteral("; ")));
    return QJsonObject();
}

// The valid surfaces of a paper: id and stored image.
QList<QPair<int, QString>> surfacesOfPaper(const QSharedPointer<ExamDao> &dao, const PaperRow &paper, bool *ok)
{
    QList<QPair<int, QString>> out;
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    *ok = q.exec(QStringLiteral("select surface_id, local_path from student_surface where batch_no=%1 and "
                                "ifnull(paper_id,0)=%2 and (surface_status&%3)=0 order by surface_id")
                     .arg(paper.batchNo)
                     .arg(paper.paperId)
                     .arg(DELETED));
    while (*ok && q.next())
        out << qMakePair(q.value(0).toInt(), q.value(1).toString());
    return out;
}

} // namespace

QJsonObject folderTruth(const QString &folder, QString *why)
{
    return describedTruth(folder, why).value(QStringLiteral("expected")).toObject();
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
    if (m_toldFull)
        return;
    const QString full = storeFull();
    if (full.isEmpty())
        return;
    m_toldFull = true;
    say(QStringLiteral("  %1; nothing more is stored until it has").arg(full));
}

bool HeadlessRoad::fail(const QString &why)
{
    m_lastFailure = why;
    say(QStringLiteral("  ") + why);
    return false;
}

void HeadlessRoad::noteRefused(const QString &task, int paperId, const QString &examineeID, const QString &errcode,
                               const QString &errmsg)
{
    // A task is named by its scan exam and its commit.
    const QString exam = task.section(QLatin1Char('_'), 0, -2);
    // A post whose answer never came (or was not the server's) is no
    // refusal: the server may well hold its result.
    const bool answered = !errcode.isEmpty() || !errmsg.isEmpty();
    const QString reason = answered ? QStringLiteral("%1 %2").arg(errcode, errmsg).trimmed()
                                    : QStringLiteral("no answer that could be read (none came, or not the server's)");
    const auto key = qMakePair(exam, paperId);
    const bool told = m_refused.contains(key);
    m_refused.insert(key, Refusal{examineeID, reason, answered});
    if (told)
        return;
    if (answered)
        say(QStringLiteral("  the server refused the result of paper %1 of %2 (examinee %3): %4; it is posted again at "
                           "the next start of its upload")
                .arg(paperId)
                .arg(exam, examineeID, reason));
    else
        say(QStringLiteral("  no answer came for the result of paper %1 of %2 (examinee %3): %4; the server may hold it "
                           "already, and it is posted again at the next start of its upload")
                .arg(paperId)
                .arg(exam, examineeID, reason));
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
    // run left): what the server refuses is told from then on.
    if (ok && facade->uploadManager())
        QObject::connect(facade->uploadManager()->worker(), &UploadManagerWorker::resultRefused, m_context.get(),
                         [this](const QString &task, int paperId, const QString &examineeID, const QString &errcode,
                                const QString &errmsg) { noteRefused(task, paperId, examineeID, errcode, errmsg); });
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
                                                   int deadlineMs, const ResumeFolder *resume)
{
    const QSharedPointer<FolderFeeder> feeder = EnginePublic::curInstance()->createFolderFeeder();
    if (!batch || !feeder) {
        say(QStringLiteral("no batch for %1").arg(folder));
        return QSharedPointer<BatchEngine>();
    }
    feeder->setRootDir(folder);
    batch->setFeeder(feeder);
    int errors = 0;
    QObject context;
    m_importError.clear();
    QObject::connect(batch.data(), &BatchEngine::errord, &context, [&](int code, const QString &msg) {
        ++errors;
        const QString error = QStringLiteral("error %1 %2").arg(code).arg(msg);
        // The first error is where the import failed; those after it follow.
        if (m_importError.isEmpty())
            m_importError = error;
        say(QStringLiteral("  batch %1: %2").arg(batch->batchNo()).arg(error));
    });
    if (resume)
        feeder->setSourceAliases(resume->stands);
    if (m_fed)
        QObject::connect(feeder.data(), &IFeeder::imgReady, &context, [this](int, const QString &) { m_fed(); });
    QObject::connect(batch.data(), &BatchEngine::sourceNotRecorded, &context,
                     [this, resume](const QString &record, const QString &source, const QString &why) {
                         say(QStringLiteral("  where %1 came from cannot be written into %2 (%3): a run again knows "
                                            "it by its stored bytes only")
                                 .arg(resume ? resume->originalOf(source) : source, record, why));
                     });
    QObject::connect(feeder.data(), &FolderFeeder::fileRejected, &context, [this, resume](const QString &path, const QString &why) {
        say(QStringLiteral("  not imported: %1 (%2)").arg(resume ? resume->originalOf(path) : path, why));
    });
    bool stopped = false;
    QObject::connect(batch.data(), &Service::stoped, &context, [&] { stopped = true; });
    QElapsedTimer clock;
    clock.start();
    batch->start();
    // The batch's record of its run names the folder the images come from,
    // not the numbered links they are fed through, and how many images the
    // run was given: those earlier runs stored are not the run's to read.
    if (resume && batch->isRunning()) {
        BatchRunRecord record = readBatchRun(batch->fullDir());
        if (record.state == BatchRunRecord::Running) {
            record.sourceFolder = QDir(resume->source).absolutePath();
            record.images = resume->originals.size();
            writeBatchRun(batch->fullDir(), record);
        }
    }
    if (!waitFor([&] { return stopped; }, deadlineMs)) {
        say(QStringLiteral("  batch %1 did not stop in time").arg(batch->batchNo()));
        return QSharedPointer<BatchEngine>();
    }
    // Files taken in that will hardly be read: cut short, or an image that
    // cannot be decoded (stored as not recognised).
    for (const auto &file : batch->incompleteFiles())
        say(QStringLiteral("  imported but incomplete or damaged: %1 (%2)")
                .arg(resume ? resume->originalOf(file.first) : file.first, file.second));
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
    return runBatch(exam->create_batch(), folder, deadlineMs);
}

QSharedPointer<BatchEngine> HeadlessRoad::continueBatch(const QSharedPointer<ExamEngine> &exam,
                                                        const QString &folder, int deadlineMs)
{
    return continueBatch(exam, folder, deadlineMs, nullptr);
}

QSharedPointer<BatchEngine> HeadlessRoad::continueBatch(const QSharedPointer<ExamEngine> &exam,
                                                        const QString &folder, int deadlineMs,
                                                        const ResumeFolder *resume)
{
    const QSharedPointer<BatchEngine> batch = exam->lastBatchEngine();
    say(QStringLiteral("continue batch %1 of %2 with %3")
            .arg(batch ? batch->batchNo() : 0)
            .arg(exam->scanExamId(), resume ? resume->source : folder));
    return runBatch(batch ? batch : exam->create_batch(), folder, deadlineMs, resume);
}

QString HeadlessRoad::resumeFolderOf(const QSharedPointer<ExamEngine> &exam)
{
    return QDir(exam->rootDir()).filePath(QStringLiteral("road-resume/") + exam->scanExamId());
}

void HeadlessRoad::removeResumeFolder(const QSharedPointer<ExamEngine> &exam)
{
    const QString path = resumeFolderOf(exam);
    QDir(path).removeRecursively();
    QDir().rmdir(QFileInfo(path).absolutePath()); // only when no other exam's is there
}

QString HeadlessRoad::ResumeFolder::originalOf(const QString &link) const
{
    const auto it = originals.constFind(QFileInfo(link).fileName());
    return it == originals.cend() ? link : it.value();
}

namespace {

// The images a feed of the folder takes, in feeding order (each page of a
// TIFF known by its own key); what the feed passes over goes into refusals
// as lines, named as a feed of the folder names it. When the folder itself
// cannot be read (it does not exist, or cannot be listed), why goes into
// unreadable and no image is listed; a folder inside it that cannot be
// read goes into unreadableFolders (with why), its images not listed.
QList<FeedImage> imagesOfFolder(const QString &folder, QStringList *refusals, QString *unreadable,
                                QStringList *unreadableFolders)
{
    QList<FeedImage> images;
    QList<QPair<QString, QString>> passedOver;
    const QStringList files = FolderFeeder::imagesInFeedOrder(folder, &passedOver);
    const QString root = platform::shownPath(folder);
    for (const auto &file : qAsConst(passedOver)) {
        const bool folderUnread = file.second == FolderFeeder::folderMissingText()
                                  || file.second == FolderFeeder::folderUnreadableText();
        if (folderUnread && file.first == root) {
            *unreadable = file.second;
            return {};
        }
        if (folderUnread)
            *unreadableFolders << QStringLiteral("%1 (%2)").arg(file.first, file.second);
        *refusals << QStringLiteral("  not imported: %1 (%2)").arg(file.first, file.second);
    }
    for (const QString &file : files) {
        platform::ImageHeader header;
        const QString why = platform::imageFileRefusal(file, &header);
        if (!why.isEmpty()) {
            *refusals << QStringLiteral("  not imported: %1 (%2)").arg(platform::shownPath(file), why);
            continue;
        }
        const QString name = FolderFeeder::feedName(folder, file);
        const QByteArray sha256 = sha256OfFile(file);
        if (sha256.isEmpty()) {
            *refusals << QStringLiteral("  not imported: %1 (无法读取)").arg(platform::shownPath(file));
            continue;
        }
        if (!takenPageByPage(header)) {
            images << FeedImage{file, name, -1, sha256, sha256, QSize()};
            continue;
        }
        for (int page = 0; page < header.pages.size(); ++page) {
            const QSize size = header.pages.at(page);
            FeedImage image{file, name, page, QByteArray(), sha256, size};
            QString refused = platform::pageRefusal(size, platform::imageLimits());
            if (refused.isEmpty())
                image.sha256 = tiffPageKey(file, page, qint64(size.width()) * size.height(), &refused);
            if (!refused.isEmpty() || image.sha256.isEmpty()) {
                *refusals << QStringLiteral("  not imported: %1 (%2)").arg(image.shown(), refused);
                continue;
            }
            images << image;
        }
    }
    return images;
}

// Every image the exam stores, deleted ones included (the user threw those
// away after they were imported), with which image of a fed folder it is as
// its batch folder recorded when the batch took it in. The intake may have
// changed the stored file since (a page turned upright), so its bytes tell
// little; an image stored by a version that kept no such record is known
// by its bytes only. False when the exam's database cannot be read.
bool storedImagesOf(const QSharedPointer<ExamDao> &dao, StoredSources &sources, QList<StoredImage> *out)
{
    QStringList paths;
    {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        if (!q.exec(QStringLiteral("select local_path from student_surface order by surface_id")))
            return false;
        while (q.next())
            paths << q.value(0).toString();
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

// Whether the batch holds an import of the folder that was cut short, so
// that the images of the folder it did not store belong to it: a run of
// that folder killed, quit or stopped, or ended by a failure before its
// feed went through the folder, or one that keeps images it took in and
// could not read. An import that went through the whole folder (or whose
// record cannot tell: one of an earlier version) has ended: an image found
// in the folder after it, a second side scanned later say, would else join
// the paper its last sheets began, another student's.
bool importCutShort(const QSharedPointer<BatchEngine> &batch, const QString &folder)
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

} // namespace

void HeadlessRoad::sayRecordProblems(const StoredSources &sources)
{
    for (auto it = sources.problems().cbegin(); it != sources.problems().cend(); ++it) {
        if (m_toldRecords.contains(it.key()))
            continue;
        m_toldRecords.insert(it.key());
        say(QStringLiteral("  the record of where the stored images came from, %1, cannot be read in full: %2; the "
                           "images of those lines are known by their stored bytes only (a sheet the intake turned "
                           "upright is then taken for a new one)")
                .arg(it.key(), someNames(it.value(), 5, QStringLiteral("; "))));
    }
}

QSharedPointer<BatchEngine> HeadlessRoad::importOrResume(const QSharedPointer<ExamEngine> &exam,
                                                         const QString &folder, int deadlineMs)
{
    m_unreadable.remove(folder);
    QList<FeedImage> listed;
    bool fed = true;
    const QSharedPointer<BatchEngine> batch = takeFolder(exam, folder, deadlineMs, &listed, &fed);
    // Also after a failed import: the images it did not store are named.
    if (fed && !m_unreadable.contains(folder))
        checkStored(exam, folder, listed);
    return batch;
}

void HeadlessRoad::checkStored(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                               const QList<FeedImage> &images)
{
    // What the batch took is known by what it recorded, as a run again
    // would know it: an image the batch could not take (a batch folder that
    // cannot be written, a disk that is full, a folder moved away or a file
    // renamed while it was imported) is named, and the day does not end as
    // done. The images are those the folder held when the import began, not
    // what it holds now: a folder that went away lists nothing.
    StoredSources sources;
    QList<StoredImage> stored;
    if (!storedImagesOf(exam->examDao(), sources, &stored)) {
        m_notStored.insert(folder, {QStringLiteral("(the exam's stored images cannot be read)")});
        return;
    }
    sayRecordProblems(sources);
    const QVector<bool> taken = storedAlready(images, stored);
    QStringList missing;
    for (int i = 0; i < images.size(); ++i)
        if (!taken.at(i))
            missing << images.at(i).shown();
    if (missing.isEmpty()) {
        m_notStored.remove(folder);
        return;
    }
    m_notStored.insert(folder, missing);
    say(QStringLiteral("  %1 of %2 images of %3 are not stored: %4")
            .arg(missing.size())
            .arg(images.size())
            .arg(folder, someNames(missing)));
}

QSharedPointer<BatchEngine> HeadlessRoad::takeFolder(const QSharedPointer<ExamEngine> &exam, const QString &folder,
                                                     int deadlineMs, QList<FeedImage> *listed, bool *fed)
{
    // The images of a resumed run that was killed are found again below.
    removeResumeFolder(exam);
    // What the folder holds as the import begins: the import is checked
    // against it, whatever becomes of the folder meanwhile.
    QStringList refusals;
    QString unreadable;
    QStringList unreadableFolders;
    const QList<FeedImage> images = imagesOfFolder(folder, &refusals, &unreadable, &unreadableFolders);
    *listed = images;
    m_unreadableFolders.insert(folder, unreadableFolders);
    if (!unreadable.isEmpty()) {
        say(QStringLiteral("  not imported: %1 (%2)").arg(platform::shownPath(folder), unreadable));
        m_unreadable.insert(folder, unreadable);
        m_notStored.remove(folder);
        *fed = false;
        return QSharedPointer<BatchEngine>();
    }
    const QSharedPointer<ExamDao> dao = exam->examDao();
    const int surfaces = scalar(dao, QStringLiteral("select count(*) from student_surface"));
    if (surfaces == 0) {
        // A run killed before its batch stored a page left that batch empty
        // and marked as running: the import goes on in it, so that no batch
        // that never took a page is left behind as one cut short.
        const QSharedPointer<BatchEngine> last = exam->lastBatchEngine();
        const bool deleted = last
                             && scalar(dao, QStringLiteral("select count(*) from batch where batch_id=%1 and "
                                                           "batch_status=4")
                                                .arg(last->batchNo()))
                                    != 0;
        if (last && !deleted && !last->isRunning() && last->keptImages().isEmpty()) {
            say(QStringLiteral("import %1 into %2, in its batch %3 that a run which ended early left without a page")
                    .arg(folder, exam->scanExamId())
                    .arg(last->batchNo()));
            return runBatch(last, folder, deadlineMs);
        }
        return importFolder(exam, folder, deadlineMs);
    }

    StoredSources sources;
    QList<StoredImage> stored;
    if (!storedImagesOf(dao, sources, &stored)) {
        say(QStringLiteral("the stored images of %1 cannot be read").arg(exam->scanExamId()));
        return QSharedPointer<BatchEngine>();
    }
    const QVector<bool> taken = storedAlready(images, stored);
    QList<FeedImage> pending;
    for (int i = 0; i < images.size(); ++i)
        if (!taken.at(i))
            pending << images.at(i);
    const QSharedPointer<BatchEngine> last = exam->lastBatchEngine();
    const int inLast = last ? scalar(dao, QStringLiteral("select count(*) from student_surface where batch_no=%1")
                                              .arg(last->batchNo()))
                            : -1;
    sayRecordProblems(sources);
    if (pending.isEmpty() && last) {
        for (const QString &line : qAsConst(refusals))
            say(line);
        say(QStringLiteral("all %1 images of %2 are stored already").arg(images.size()).arg(folder));
        completeErrorArchives(exam, last, deadlineMs);
        *fed = false;
        return last;
    }
    // Nothing of the folder is stored: a new batch takes it, and its feed
    // names what it passes over.
    if (pending.size() == images.size() && inLast != 0)
        return importFolder(exam, folder, deadlineMs);
    for (const QString &line : qAsConst(refusals))
        say(line);
    // A file under a name stored already whose bytes are others now (a
    // sheet scanned again into the same name) is taken in as a new image.
    {
        QSet<QString> storedNames;
        for (const StoredImage &s : qAsConst(stored))
            if (s.from.isKnown())
                storedNames.insert(s.from.name + QLatin1Char('\n') + QString::number(s.from.page));
        for (const FeedImage &image : qAsConst(pending))
            if (storedNames.contains(image.name + QLatin1Char('\n') + QString::number(image.page)))
                say(QStringLiteral("  %1 is stored already under that name with other bytes: it is taken in as a "
                                   "new image (scanned again?)")
                        .arg(image.shown()));
    }

    // The images left, in their order, in a folder of the workspace under
    // numbered names that sort as they were fed, whatever the length of the
    // original names (the files themselves linked, or copied; a page of a
    // TIFF written as a PNG of its own). The batch records each as the
    // image of the folder it stands for; the record beside them keeps the
    // original names. The folder goes once the batch has taken them (one a
    // killed run left went above).
    ResumeFolder resume;
    resume.source = folder;
    resume.path = resumeFolderOf(exam);
    if (!QDir().mkpath(resume.path)) {
        say(QStringLiteral("no folder to resume %1 from").arg(folder));
        return QSharedPointer<BatchEngine>();
    }
    QByteArray record;
    int placedImages = 0;
    QStringList pendingNames;
    for (const FeedImage &image : qAsConst(pending)) {
        // The name the user knows (a name in another encoding is fed
        // through a link of ours).
        const QString original = image.shown();
        pendingNames << original;
        QByteArray png;
        if (image.page >= 0) {
            QString refused;
            QByteArray key;
            png = encodeTiffPage(image.source, image.page, qint64(image.pageSize.width()) * image.pageSize.height(),
                                 &refused, &key);
            if (png.isEmpty() || key != image.sha256) {
                say(QStringLiteral("  not imported: %1 (%2)")
                        .arg(original, png.isEmpty() ? refused : QStringLiteral("the page changed while it was read")));
                continue;
            }
        }
        const QString suffix = image.page < 0 ? QFileInfo(image.source).suffix() : QStringLiteral("png");
        const QString name = QStringLiteral("%1.%2").arg(++placedImages, 6, 10, QLatin1Char('0')).arg(suffix);
        resume.originals.insert(name, original);
        resume.stands.insert(name, FeedSource{image.name, image.page, image.sha256});
        record += name.toUtf8() + '\t' + original.toUtf8() + '\n';
        const QString target = QDir(resume.path).filePath(name);
        bool placed = false;
        if (image.page >= 0) {
            QFile out(target);
            placed = out.open(QIODevice::WriteOnly) && out.write(png) == png.size() && out.flush();
        } else {
            // The file itself, also when it is reached through a link.
            placed = ::linkat(AT_FDCWD, QFile::encodeName(image.source).constData(), AT_FDCWD,
                              QFile::encodeName(target).constData(), AT_SYMLINK_FOLLOW) == 0
                     || QFile::copy(image.source, target);
        }
        if (!placed) {
            say(QStringLiteral("cannot place %1 to resume from").arg(original));
            removeResumeFolder(exam);
            return QSharedPointer<BatchEngine>();
        }
    }
    {
        // Hidden, as no feed takes it for a file of the folder.
        if (!platform::writeWholeFile(QDir(resume.path).filePath(QStringLiteral(".sources.txt")), record)) {
            say(QStringLiteral("the names of the images to resume %1 from cannot be kept").arg(folder));
            removeResumeFolder(exam);
            return QSharedPointer<BatchEngine>();
        }
    }
    say(QStringLiteral("resume %1: %2 of %3 images not stored yet: %4")
            .arg(folder)
            .arg(pending.size())
            .arg(images.size())
            .arg(someNames(pendingNames)));
    if (placedImages == 0) {
        removeResumeFolder(exam);
        if (last)
            completeErrorArchives(exam, last, deadlineMs);
        return last;
    }
    // The images go on in the batch whose import of the folder was cut
    // short; after an import that went through the folder they are a stack
    // of their own, as a new scan in the window is: a page without its
    // partner there is left for the exception pages, never put into a paper
    // of the earlier stack.
    // A batch a run made and was killed in before it took an image goes on
    // too: no empty batch is left behind.
    const bool emptyLeftOver = last && inLast == 0 && last->keptImages().isEmpty()
                               && scalar(dao, QStringLiteral("select count(*) from batch where batch_id=%1 and "
                                                             "batch_status=4")
                                                  .arg(last->batchNo()))
                                      == 0;
    QSharedPointer<BatchEngine> batch;
    if (emptyLeftOver || importCutShort(last, folder)) {
        batch = continueBatch(exam, resume.path, deadlineMs, &resume);
    } else {
        say(last ? QStringLiteral("import them into a new batch of %1: batch %2 holds no import of %3 that was cut "
                                  "short, so they join no paper of it")
                       .arg(exam->scanExamId())
                       .arg(last->batchNo())
                       .arg(folder)
                 : QStringLiteral("import them into a new batch of %1").arg(exam->scanExamId()));
        batch = runBatch(exam->create_batch(), resume.path, deadlineMs, &resume);
    }
    // The batch has taken its images (copied into its own folder) once it
    // stopped; when it did not stop in time the links stay for the next run.
    if (batch) {
        removeResumeFolder(exam);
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
                 .arg(exam->scanExamId(), templateProblem(loader ? loader->schema() : nullptr, loader.data())));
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
            const QString why = batch ? batch->lastOperationError() : QString();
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
    const QJsonObject truth = describedTruth(folder, &why);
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
    const QList<QPair<int, QString>> surfaces = surfacesOfPaper(exam->examDao(), paper, &ok);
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

bool HeadlessRoad::assignStudent(const QSharedPointer<ExamEngine> &exam, const PaperRow &paper,
                                 const QString &examineeID)
{
    const QSharedPointer<BatchEngine> batch = exam->batch_engine(paper.batchNo);
    const bool ok = batch && batch->update_paper(paper.paperId, examineeID, false);
    if (ok) {
        say(QStringLiteral("  paper %1 (%2) given to %3").arg(paper.paperId).arg(paperStateName(paper.status), examineeID));
        return true;
    }
    const QString why = batch ? batch->lastOperationError() : QStringLiteral("its batch cannot be opened");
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
    for (const auto &surface : surfacesOfPaper(exam->examDao(), paper, &read))
        ids << surface.first;
    if (!read || ids.isEmpty())
        return fail(QStringLiteral("%1 was not deleted: its pages cannot be read from the exam's database").arg(what));
    // Each page is a change of its own: the count says how many were
    // stored, and the first that was not ends the step.
    int deleted = 0;
    for (int id : ids) {
        if (!batch->delete_surface(id)) {
            const QString why = batch->lastOperationError();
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

bool HeadlessRoad::waitForUploads(const QList<QSharedPointer<ExamEngine>> &exams, int deadlineMs)
{
    QElapsedTimer sinceReport;
    sinceReport.start();
    QString last;
    bool done = false;
    const auto check = [&](bool force) {
        QStringList parts;
        done = true;
        bool anyLeft = false, allRefused = true;
        m_refusedLeft.clear();
        m_unansweredLeft = 0;
        for (const auto &exam : exams) {
            const UploadCounts c = uploadCounts(exam);
            if (c.papersSubmitted > 0 && !c.done())
                done = false;
            QSet<int> left;
            if (!papersNotPosted(exam->examDao(), &left))
                allRefused = false;
            QList<int> ordered = left.values();
            std::sort(ordered.begin(), ordered.end());
            for (int paper : qAsConst(ordered)) {
                anyLeft = true;
                const auto refused = m_refused.constFind(qMakePair(exam->scanExamId(), paper));
                if (refused == m_refused.cend()) {
                    allRefused = false;
                    continue;
                }
                if (!refused->answered)
                    ++m_unansweredLeft;
                m_refusedLeft << QStringLiteral("%1 paper %2 (examinee %3): %4")
                                     .arg(exam->scanExamId())
                                     .arg(paper)
                                     .arg(refused->examineeID, refused->reason);
            }
            parts << QStringLiteral("%1: %2/%3 images, %4/%5 papers")
                         .arg(exam->scanExamId())
                         .arg(c.imagesStored)
                         .arg(c.images)
                         .arg(c.papersPosted)
                         .arg(c.papersSubmitted);
        }
        const QString line = QStringLiteral("  uploaded ") + parts.join(QStringLiteral("; "));
        if (force || (line != last && sinceReport.elapsed() > 1000)) {
            say(line);
            last = line;
            sinceReport.restart();
        }
        // Nothing more comes of waiting when the uploads cannot go on in
        // this run: the workspace's disk has no room, or every paper left
        // was refused by the server at least once (a refused result is
        // posted again only at the next start of its upload).
        return done || StoreFull::instance()->isFull() || (anyLeft && allRefused);
    };
    // The databases are asked twice a second, not at every turn of the loop.
    QElapsedTimer sinceCheck;
    waitFor(
        [&] {
            if (sinceCheck.isValid() && sinceCheck.elapsed() < 500)
                return false;
            sinceCheck.start();
            return check(false);
        },
        deadlineMs);
    check(true);
    // A disk it stopped for is told before the line that stops the day,
    // whether or not the notice from the writing thread has come yet.
    tellFull();
    return done;
}

} // namespace pm::road
