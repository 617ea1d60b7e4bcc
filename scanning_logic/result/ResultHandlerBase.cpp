/*
 * Stores a batch's recognised surfaces in the exam database and keeps its error archives. Control
 * runs through handle, which takes the finished front of the queue, turns each outcome into rows
 * through the card-specific hooks, and inserts them and regroups papers in one transaction. Only
 * after the commit are surfaces dequeued, withdrawn papers reported and archives made, so a failed
 * drain can be repeated. refreshStatus regroups once more at the end of a run, and handleReparsed
 * rewrites a single stored surface. The failure text and failure count are shared under
 * m_failureMutex; once the text is set, handle stores nothing until it is cleared.
 */
#include "result/ResultHandlerBase.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "result/IdAllocator.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"
#include "upload/UploadManager.h"

#include "os/Process.h"
#include "os/WholeFile.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace pm {

namespace {

// Numeric text is stored as an integer and anything else as text: "2" becomes 2, "a1" stays "a1".
// Empty text does not convert, so it stays empty text.
QVariant matchTypeValue(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? QVariant(v) : QVariant(text);
}

// Keeps null and empty apart: a null string is stored as SQL NULL, an empty one as empty text.
QVariant textOrNull(const QString &text) { return text.isNull() ? QVariant(QVariant::String) : QVariant(text); }

} // namespace

ResultHandlerBase::ResultHandlerBase(QSharedPointer<ExamDao> dao)
    : m_dao(std::move(dao))
{
}

ResultHandlerBase::~ResultHandlerBase() = default;

void ResultHandlerBase::setPaperIdGenerator(QSharedPointer<PaperIdGenerator> generator)
{
    m_paperIds = std::move(generator);
}

void ResultHandlerBase::setModels(QSharedPointer<QStandardItemModel> surfaceModel,
                                  QSharedPointer<QStandardItemModel> batchModel)
{
    m_surfaceModel = std::move(surfaceModel);
    m_batchModel = std::move(batchModel);
}

void ResultHandlerBase::setSchema(QSharedPointer<const SchemaBase> schema) { m_schema = std::move(schema); }

// Must be called before the first handle: makeMissingErrorArchives runs once per handler and does
// nothing when the batch number is below 1. Both values also go into each status helper made
// afterwards.
void ResultHandlerBase::setScanExam(const QString &scanExamId, int batchNo)
{
    m_scanExamId = scanExamId;
    m_batchNo = batchNo;
}

// A configured program wins; otherwise the uploader is looked for beside the application's own
// executable.
QString ResultHandlerBase::uploaderProgram() const
{
    if (!m_uploaderProgram.isEmpty())
        return m_uploaderProgram;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Ferrandel");
}

// Returns how many leading surfaces can be stored now without splitting a sheet's front from its
// back. With parsed surfaces of sheets 1, 1, 2 and more to come the result is 2, because the sheet
// 2 surface may still get a partner; with more false it is 3. If the second surface of sheet 1 is
// not parsed yet, the result is 0.
int ResultHandlerBase::takeCount(const SurfaceQueue &queue, bool more)
{
    int count = 0;
    const int n = queue.size();
    for (int i = 1; i <= n; ++i) {
        const SurfaceData &s = *queue.at(i - 1);
        // The first unparsed surface ends the scan, so surfaces leave the queue strictly in order
        // even when later ones are ready.
        if (s.state != SurfaceData::Parsed)
            break;
        if (i < n) {
            const SurfaceData &t = *queue.at(i);
            const int sSheet = s.request ? s.request->batchSheetNo : 0;
            // The defaults 0 and -1 differ on purpose of the comparison: two neighbours without a
            // request count as different sheets and do not wait for each other.
            const int tSheet = t.request ? t.request->batchSheetNo : -1;
            if (tSheet == sSheet) {
                if (t.state == SurfaceData::Parsed)
                    count = std::max(count, i + 1);
            } else {
                // The next surface starts another sheet, so the sheet ending at position i is
                // complete.
                count = std::max(count, i);
            }
        } else if (!more) {
            count = std::max(count, i);
        }
    }
    return count;
}

// Strips '!' from both ends only; one in the middle stays, so "!!12!3!" gives "12!3". A number
// made up of '!' alone gives an empty string, which findStudent treats as no student.
QString ResultHandlerBase::cleanExamNumber(const QString &number)
{
    int begin = 0, end = number.size();
    while (begin < end && number.at(begin) == QLatin1Char('!'))
        ++begin;
    while (end > begin && number.at(end - 1) == QLatin1Char('!'))
        --end;
    return number.mid(begin, end - begin);
}

// Returns the number as the database knows it, or an empty string when nobody matches. The exact
// number is tried first, then once more without one leading zero: "0123" also finds "123", but
// "00123" is tried only as "00123" and "0123".
QString ResultHandlerBase::findStudent(const QSqlDatabase &db, const QString &examNumber) const
{
    if (!m_dao || examNumber.isEmpty())
        return QStringLiteral("");
    if (m_dao->findStudentByExamineeID(db, examNumber))
        return examNumber;
    if (examNumber.size() >= 2 && examNumber.startsWith(QLatin1Char('0'))) {
        const QString shorter = examNumber.mid(1);
        if (m_dao->findStudentByExamineeID(db, shorter))
            return shorter;
    }
    return QStringLiteral("");
}

// The helper works on the caller's connection, so its writes belong to the caller's transaction.
// In this class each path that gives up before flush calls discard on it first.
std::unique_ptr<CStudentPaperStatusHelperV2> ResultHandlerBase::statusHelper(const QSqlDatabase &db) const
{
    return std::make_unique<CStudentPaperStatusHelperV2>(engine(), m_paperIds, m_dao, db, m_scanExamId, m_batchNo,
                                                         m_schema, m_surfaceModel, m_batchModel, true);
}

// Call only after the commit: the upload manager is told to count again, and before the commit it
// could still count the old state. Without an engine or upload manager the papers are still
// returned.
QVector<WithdrawnPaper> ResultHandlerBase::recountWithdrawn(const CStudentPaperStatusHelperV2 &helper)
{
    const std::vector<WithdrawnPaper> &papers = helper.withdrawnPapers();
    if (papers.empty())
        return {};
    // Their surfaces left the commit: its task is counted again.
    const QSharedPointer<Engine> owner = engine();
    if (const QSharedPointer<UploadManager> uploads = owner ? owner->uploadManager() : nullptr)
        uploads->recount(m_scanExamId);
    return QVector<WithdrawnPaper>(papers.begin(), papers.end());
}

void ResultHandlerBase::tellWithdrawn(const CStudentPaperStatusHelperV2 &helper)
{
    const QVector<WithdrawnPaper> papers = recountWithdrawn(helper);
    if (!papers.isEmpty())
        emit submissionsWithdrawn(papers);
}

// Runs the card-specific hooks in a fixed order: image, JSON, then student and status. The hooks
// get the outcome pointer by reference, so each sees what the one before left there.
ResultHandlerBase::StoredSurface ResultHandlerBase::readSurface(QSharedPointer<ParseOutcome> &outcome,
                                                                const QSqlDatabase &db, const QString &givenNumber)
{
    StoredSurface read;
    writeSurfaceImage(outcome);
    read.json = resultJson(outcome);
    QString examNumber;
    readStudent(outcome, db, read.status, examNumber);
    if (!givenNumber.isEmpty()) // chosen by the user: wins over the page
        examNumber = givenNumber;
    // A number given by the user takes the same path as one read from the page, so an unknown one
    // still leaves the student empty and MARKED is not added here.
    read.student = findStudent(db, cleanExamNumber(examNumber));
    if (!read.student.isEmpty())
        read.status |= MARKED;
    return read;
}

// Gives 15 values whose order must match the column order of the DAO's statements. The surface id
// is left out because its place differs: handle puts it first for the insert, handleReparsed last
// for the update, which makes 16 either way.
QVector<QVariant> ResultHandlerBase::rowValues(const SurfaceData &surface, const ParseOutcome &outcome,
                                               const StoredSurface &read, const QVariant &paperId) const
{
    return {outcome.batchNo,
            outcome.batchSheetNo,
            outcome.batchSurfaceNo,
            outcome.matchedSurface,
            QVariant(QVariant::Int), // commit_id
            surface.localPath,
            surface.relativePath,
            read.student,
            paperId,
            read.status,
            textOrNull(read.json),
            0,
            0,
            m_schema ? m_schema->schema_version : QString(),
            matchTypeValue(m_schema ? m_schema->studentIDType : QString())};
}

QString ResultHandlerBase::storeFailure() const
{
    QMutexLocker lock(&m_failureMutex);
    return m_storeFailure;
}

void ResultHandlerBase::clearStoreFailure()
{
    QMutexLocker lock(&m_failureMutex);
    m_storeFailure.clear();
    m_failedDrains = 0;
}

// Counts a curable failure and gives up when the count reaches kMaxFailedDrains; with a limit of 3
// the first two failures return quietly and the third sets the text. An incurable failure gives up
// at once.
void ResultHandlerBase::drainFailed(const QString &why, bool curable)
{
    {
        QMutexLocker lock(&m_failureMutex);
        if (curable && ++m_failedDrains < kMaxFailedDrains)
            return;
        m_storeFailure = why;
    }
    qCritical().noquote() << QStringLiteral("保存识别结果失败，不再重试：%1").arg(why);
    // Emitted after the lock is released, so a directly connected slot can call storeFailure or
    // clearStoreFailure without blocking on the mutex.
    emit storeFailed(why);
}

// One drain: everything up to the commit is undone on failure and the queue is left untouched. An
// empty queue still passes through, inserting nothing but flushing the paper statuses.
void ResultHandlerBase::handle(SurfaceQueue &queue, bool more)
{
    if (!queue.isEmpty() && queue.head()->state != SurfaceData::Parsed)
        return;
    if (!m_dao || !storeFailure().isEmpty())
        return;
    // Done before this drain makes its own DBHelper, since that method takes one itself.
    if (!m_archivesChecked)
        makeMissingErrorArchives();
    QElapsedTimer total;
    total.start();
    DBHelper dbHelper(m_dao, "resulthandlerbase", __LINE__);
    const QSqlDatabase db = dbHelper.database();
    // A transaction that cannot begin is not counted as a failed drain, so it never leads to
    // giving up.
    if (!dbHelper.beginTransction()) {
        qWarning() << "cannot begin a transaction; the recognised surfaces stay queued";
        return;
    }
    QElapsedTimer step;
    step.start();
    const std::unique_ptr<CStudentPaperStatusHelperV2> status = statusHelper(db);
    CStudentPaperStatusHelperV2 &helper = *status;
    helper.hideLastPaperMode = 1;
    qDebug().noquote() << QStringLiteral("保存识别结果准备工作耗时：%1 ms").arg(step.elapsed());

    step.restart();
    const int count = takeCount(queue, more);
    // The columns are parallel lists for a batch insert: entry k of each list belongs to the same
    // row, so each row must add exactly one value to every list.
    QVector<QList<QVariant>> surfaceColumns(16), resultColumns(7);
    QVector<QPair<QSharedPointer<SurfaceData>, QSharedPointer<ParseOutcome>>> archives;
    for (int i = 0; i < count; ++i) {
        QSharedPointer<SurfaceData> surface = queue.at(i);
        QSharedPointer<ParseOutcome> outcome = surface->outcome;
        const bool noOutcome = !outcome;
        if (noOutcome) { // a parse that left nothing: keep the row's numbers from the request
            auto empty = QSharedPointer<ParseOutcome>::create();
            empty->kind = -1; // of no card kind: the hooks read nothing from it
            if (surface->request)
                empty->copyRequest(*surface->request);
            outcome = empty;
        }
        StoredSurface read = readSurface(outcome, db, QString());
        // Nothing was read from the page: it is not recognised, like a page
        // that could not be located.
        if (noOutcome)
            read.status |= PRASE_FAIL;
        // The archives already chosen in this drain count towards the cap, as m_errorArchiveCount
        // rises only after the commit. With 8 made, 1 chosen and a cap of 10, one more fits.
        if ((read.status & PRASE_FAIL) && !(read.status & DONT_MARK) &&
            m_errorArchiveCount + archives.size() < kMaxErrorArchives)
            archives.append({surface, outcome});

        QVector<SurfaceResultRow> rows;
        resultRows(outcome, rows);
        for (const SurfaceResultRow &r : rows) {
            resultColumns[0] << r.surface_id;
            resultColumns[1] << r.type;
            resultColumns[2] << r.identifier;
            resultColumns[3] << r.value1;
            resultColumns[4] << r.value2;
            resultColumns[5] << r.value3;
            resultColumns[6] << r.result_status;
        }
        const QVector<QVariant> values = QVector<QVariant>{outcome->surfaceId} +
                                         rowValues(*surface, *outcome, read, QVariant(QVariant::Int));
        for (int c = 0; c < 16; ++c)
            surfaceColumns[c] << values[c];
    }

    bool stored = true;
    if (count > 0) {
        // A surface id that is stored already cannot be stored again: the
        // same drain would fail the same way for ever.
        std::vector<int> ids;
        for (const QVariant &id : qAsConst(surfaceColumns[0]))
            ids.push_back(id.toInt());
        std::vector<STUDENT_SURFACE> taken;
        // A lookup that itself fails does not stop the drain; the insert that follows then
        // decides.
        if (m_dao->findSurfacesByIds(db, ids, taken) && !taken.empty()) {
            helper.discard();
            dbHelper.rollback();
            // Passed as incurable, so storing stops at the first clash instead of after several
            // attempts.
            drainFailed(QStringLiteral("页面编号%1已被本考试的其他页面占用").arg(taken.front().surface_id), false);
            return;
        }
        stored = m_dao->insertStudentSurface(db, surfaceColumns);
        if (stored && !resultColumns[0].isEmpty())
            stored = m_dao->insertStudentSurfaceResult(db, resultColumns);
    }
    qDebug().noquote() << QStringLiteral("保存识别结果插入数据耗时：%1 ms").arg(step.elapsed());
    if (!stored) {
        // Nothing of this drain is kept: the surfaces stay queued for the next one.
        helper.discard();
        dbHelper.rollback();
        qWarning().noquote() << QStringLiteral("保存识别结果失败，%1 个页面留待下次保存").arg(count);
        drainFailed(QStringLiteral("识别结果无法写入考试数据库"), true);
        return;
    }

    step.restart();
    // Regroups the papers after the new rows are in, on the same connection, so it can see them
    // before they are committed.
    helper.flush();
    qDebug().noquote() << QStringLiteral("保存识别结果打扫战场耗时：%1 ms").arg(step.elapsed());
    if (!helper.flushSucceeded()) {
        dbHelper.rollback();
        qWarning().noquote() << QStringLiteral("更新试卷状态失败，%1 个页面留待下次保存").arg(count);
        drainFailed(QStringLiteral("试卷状态无法写入考试数据库"), true);
        return;
    }

    step.restart();
    if (!dbHelper.commit()) {
        qWarning().noquote() << QStringLiteral("保存识别结果提交事务失败，%1 个页面留待下次保存").arg(count);
        drainFailed(QStringLiteral("考试数据库无法提交"), true);
        return;
    }
    {
        QMutexLocker lock(&m_failureMutex);
        // Only failures in a row count: a committed drain starts the count afresh.
        m_failedDrains = 0;
    }
    qDebug().noquote() << QStringLiteral("保存识别结果提交事务耗时：%1 ms").arg(step.elapsed());
    tellWithdrawn(helper);

    // The first count entries are the ones just committed. They leave the queue only now, because
    // after a rollback they must still be there for the next drain.
    for (int i = 0; i < count; ++i)
        queue.dequeue()->state = SurfaceData::Stored;
    // Archives wait for the commit, so a drain that is rolled back and repeated does not make them
    // twice.
    for (const auto &archive : qAsConst(archives)) {
        ++m_errorArchiveCount;
        uploadErrorArchive(archive.first, archive.second);
    }

    step.restart();
    int uploaded = 0;
    // The signal is repeated after each committed drain as long as more than 5 are counted as
    // uploaded.
    if (m_dao->countAlreadyUploadCount(db, m_batchNo, uploaded) && uploaded > 5)
        emit uploadedpapertip();
    qDebug().noquote() << QStringLiteral("保存识别结果判断是否上传耗时：%1 ms").arg(step.elapsed());
    qDebug().noquote() << QStringLiteral("保存识别结果耗时：%1 ms").arg(total.elapsed());
}

// Regroups the batch in a transaction of its own. A failure to begin, flush or commit ends in the
// check for hidden papers below, so true can also mean that the refresh was not stored but no
// paper is hidden.
bool ResultHandlerBase::refreshStatus(SurfaceQueue &queue)
{
    Q_UNUSED(queue)
    if (!m_dao)
        return true;
    DBHelper dbHelper(m_dao, "resulthandlerbase", __LINE__);
    const QSqlDatabase db = dbHelper.database();
    if (dbHelper.beginTransction()) {
        const std::unique_ptr<CStudentPaperStatusHelperV2> status = statusHelper(db);
        CStudentPaperStatusHelperV2 &helper = *status;
        helper.hideLastPaperMode = 2;
        // Flushed inside the transaction, so the regrouping is stored whole or not at all.
        helper.flush();
        if (helper.flushSucceeded() && dbHelper.commit()) {
            tellWithdrawn(helper);
            return true;
        }
        dbHelper.rollback();
    }
    // Not stored (a full disk): what matters is a paper the run hid, which
    // stays out of the batch's papers and counts until a refresh is stored.
    // Read as it is stored; one that cannot be read counts as hidden.
    std::vector<STUDENT_SURFACE> hidden;
    return m_dao->findSurfaceHideByBatch(db, m_batchNo, hidden) && hidden.empty();
}

// Rewrites the row of a surface that is already stored. On failure the surface keeps its state and
// nothing is counted towards giving up. Withdrawn papers are handed back in the surface instead of
// through the signal.
void ResultHandlerBase::handleReparsed(QSharedPointer<SurfaceData> &surface)
{
    if (!m_dao || !surface)
        return;
    DBHelper dbHelper(m_dao, "resulthandlerbase", __LINE__);
    const QSqlDatabase db = dbHelper.database();
    if (!dbHelper.beginTransction())
        return;
    const std::unique_ptr<CStudentPaperStatusHelperV2> status = statusHelper(db);
    CStudentPaperStatusHelperV2 &helper = *status;
    QSharedPointer<ParseOutcome> outcome = surface->outcome;
    if (!outcome) {
        helper.discard();
        return;
    }
    const StoredSurface read = readSurface(outcome, db, surface->examNumber);
    // A paper id below 1 means no paper and is written as NULL; a valid one keeps the surface with
    // its paper.
    const QVector<QVariant> values =
        rowValues(*surface, *outcome, read, surface->paperId >= 1 ? QVariant(surface->paperId) : QVariant(QVariant::Int)) +
        QVector<QVariant>{outcome->surfaceId};
    QVector<QList<QVariant>> columns(16);
    for (int c = 0; c < 16; ++c)
        columns[c] << values[c];
    if (!m_dao->updateStudentSurface(db, columns)) {
        helper.discard();
        dbHelper.rollback();
        qWarning() << "the re-recognised surface" << outcome->surfaceId << "could not be stored";
        return;
    }
    helper.flush();
    if (!helper.flushSucceeded()) {
        dbHelper.rollback();
        return;
    }
    if (dbHelper.commit()) {
        surface->state = SurfaceData::Stored;
        surface->withdrawn = recountWithdrawn(helper);
    }
}

// Makes up for archives that stored, failed pages of this batch still lack, for example when the
// program ended between a commit and the archiving.
void ResultHandlerBase::makeMissingErrorArchives()
{
    if (!m_dao)
        return;
    // Under the exam database's lock, as a drain: the two never run at once.
    PM_DB_HELPER(helper, m_dao);
    // Set before the folder and query checks, so the search runs once per handler even if it finds
    // no folder or the query fails.
    m_archivesChecked = true;
    if (fullDir().isEmpty() || m_batchNo < 1)
        return;
    const QDir folder(fullDir());
    const QString suffix = QStringLiteral(".error.zip");
    // Files from earlier runs use up the cap as well, so restarting does not allow another full
    // set.
    m_errorArchiveCount = std::max<int>(m_errorArchiveCount,
                                        folder.entryList({QLatin1Char('*') + suffix}, QDir::Files).size());
    QSqlQuery q(helper.database());
    // The same test as in handle: PRASE_FAIL set and DONT_MARK not set.
    q.prepare(QStringLiteral("select surface_id, local_path from student_surface where batch_no=? and "
                             "(surface_status&?)!=0 and (surface_status&?)=0 order by surface_id"));
    q.addBindValue(m_batchNo);
    q.addBindValue(int(PRASE_FAIL));
    q.addBindValue(int(DONT_MARK));
    if (!q.exec()) {
        qWarning().noquote() << QStringLiteral("无法查找缺少错误包的页面：%1").arg(q.lastError().text());
        return;
    }
    while (q.next() && m_errorArchiveCount < kMaxErrorArchives) {
        const int id = q.value(0).toInt();
        if (QFile::exists(folder.filePath(QString::number(id) + suffix)))
            continue;
        // Only the local path and the surface id are filled in, as uploadErrorArchive reads
        // nothing else from the two objects.
        auto surface = QSharedPointer<SurfaceData>::create();
        surface->localPath = q.value(1).toString();
        auto outcome = QSharedPointer<ParseOutcome>::create();
        outcome->surfaceId = id;
        ++m_errorArchiveCount;
        uploadErrorArchive(surface, outcome);
    }
}

// Packs the template JSON and the page image into a zip in the batch folder, then hands it to the
// separate uploader process. Each failure is only logged; the stored surface is not affected.
void ResultHandlerBase::uploadErrorArchive(QSharedPointer<SurfaceData> surface, QSharedPointer<ParseOutcome> outcome)
{
    if (!outcome || fullDir().isEmpty()) {
        qWarning() << "no batch folder: no error archive";
        return;
    }
    // Only a number names the file, so it always lies in the batch folder.
    const QString name = QString::number(outcome->surfaceId) + QStringLiteral(".error.zip");
    const QString localPath = QDir(fullDir()).filePath(name);
    if (QFileInfo(localPath).absolutePath() != QDir(fullDir()).absolutePath())
        return;

    // The zip is built in memory and reaches the disk only once it is complete, so a failed build
    // leaves no file that makeMissingErrorArchives would take for a finished archive.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate)) {
            qWarning() << "error archive of surface" << outcome->surfaceId << "could not be made";
            return;
        }
        QuaZipFile schemaEntry(&zip);
        if (schemaEntry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("schema.json")))) {
            schemaEntry.write(m_schema ? m_schema->templateJson.toUtf8() : QByteArray());
            schemaEntry.close();
        }
        QFile image(surface ? surface->localPath : QString());
        // An image that cannot be opened is left out, and the archive is still made with the
        // template alone.
        if (image.open(QIODevice::ReadOnly)) {
            QuaZipFile imageEntry(&zip);
            if (imageEntry.open(QIODevice::WriteOnly,
                                QuaZipNewInfo(QString::number(outcome->surfaceId) + QStringLiteral(".jpg")))) {
                imageEntry.write(image.readAll());
                imageEntry.close();
            }
        }
        // Closing writes the zip's directory into the buffer, so the error check and the use of
        // the buffer must come after it.
        zip.close();
        if (zip.getZipError() != 0) {
            qWarning() << "error archive of surface" << outcome->surfaceId << "could not be made";
            return;
        }
    }

    QString why;
    if (!platform::writeWholeFile(localPath, buffer.data(), &why)) {
        qWarning() << "error archive" << localPath << "could not be written:" << why;
        return;
    }
    // The upload key is a fixed prefix, the current local date as eight digits, and the file's
    // relative path. Backslashes become slashes so the key has one form on every platform.
    QString key = QStringLiteral("korvane/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                  QLatin1Char('/') + relativeFilePath(name);
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Arguments go as a list: no quoting, nothing in a path can add one.
    if (!platform::startDetached(uploaderProgram(), {localPath, key}))
        qWarning() << "the uploader could not be started for" << localPath;
}

} // namespace pm
