/*
 * Puts ready-made papers straight into a batch's exam database, so a test can have stored papers
 * without running recognition. Writes go to the student and student_surface tables first. The
 * surface ids touched, with the status expected of each, are then handed to a reload that waits
 * until the exam's surface model shows them. Reads go to the database alone and look at a paper's
 * first page. The template helpers work on the exam's loader instead, and report failure by
 * returning false where the storing helpers use gtest assertions.
 */
#include "ScanBatchPapers.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/ExamEngine.h"
#include "result/SurfaceStatus.h"
#include "template/SchemaLoader.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>

namespace korvanetest {

namespace {

// Each paper is a sheet of the demo card's two pages.
constexpr int kPages = 2;

// Packs batch, paper and page into one decimal number: batch 3, paper 12, page 2 gives 3000000 +
// 120 + 2 = 3000122. Ids stay distinct only while the page is a single digit and the paper id is
// below 100000; a larger paper id would run into the next batch's range.
int surfaceIdOf(const QSharedPointer<pm::BatchEngine> &batch, int paperId, int page = 1)
{
    return batch->batchNo() * 1000000 + paperId * 10 + page;
}

// The page's own bits: every page names its student, the first one is where
// the student was read (and where an absence is marked); the paper bits are
// the same on all pages.
int pageStatus(int status, int page)
{
    int bits = status | pm::MARKED;
    if (page == 1) {
        bits |= pm::ID_PAGE;
        // The paper-wide absence bit is repeated as the page's own bit on page 1 only, so page 2
        // of an absent paper carries PAPER_ABSENT without this addition.
        if (status & pm::PAPER_ABSENT)
            bits |= pm::ABSENT;
    }
    return bits;
}

// Reads the surfaces back into the exam's surface model (the engine does so
// on its model's thread, later) and waits until the model shows the stored
// status of each.
void reloadSurfaces(const QSharedPointer<pm::BatchEngine> &batch, const QHash<int, int> &statuses)
{
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    ASSERT_TRUE(exam);
    const QSharedPointer<QStandardItemModel> model = exam->exameSurfaceModel();
    QList<QVariant> ids;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        ids << it.key();
    pm::SurfaceModelUpdator::reloadRecords(model, batch->examDao(), ids);
    // The map is rebuilt from the model on each poll because the rows may arrive between polls.
    // Only the ids asked for are compared; rows of other papers are ignored.
    auto shown = [&] {
        QHash<int, int> status;
        for (int r = 0; r < model->rowCount(); ++r)
            status.insert(model->index(r, 0).data().toInt(), model->index(r, 13).data().toInt());
        // value() gives 0 for a missing id, so contains() is what tells a row not yet shown from
        // one whose status is 0.
        for (auto it = statuses.begin(); it != statuses.end(); ++it)
            if (!status.contains(it.key()) || status.value(it.key()) != it.value())
                return false;
        return true;
    };
    ASSERT_TRUE(tallmark::test::waitUntil(shown));
}

QVariant surfaceValue(const QSharedPointer<pm::BatchEngine> &batch, int paperId, const char *column)
{
    PM_DB_HELPER(helper, batch->examDao());
    QSqlQuery q(helper.database());
    // A column name cannot be bound as a parameter, so it is put into the text; the callers here
    // pass literals.
    q.prepare(QStringLiteral("select %1 from student_surface where surface_id=?").arg(QLatin1String(column)));
    q.addBindValue(surfaceIdOf(batch, paperId));
    if (!q.exec() || !q.next())
        return QVariant(-1);
    return q.value(0);
}

} // namespace

void storePapers(const QSharedPointer<pm::BatchEngine> &batch, const QList<StoredPaper> &papers)
{
    // A failed ASSERT returns from this function only; the calling test runs on unless it checks
    // for the failure.
    ASSERT_TRUE(batch && batch->examDao());
    QHash<int, int> statuses;
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        for (const StoredPaper &p : papers) {
            // A student row that collides with a stored key is replaced, so a student may already
            // be there. The surface rows below are plain inserts, and a collision there fails the
            // assertion.
            ASSERT_TRUE(q.prepare(QStringLiteral("insert or replace into student(examineeID,unitID,unitName,classID,"
                                                 "className,examineeName,examSiteNo) values(?,?,?,?,?,?,?)")));
            for (const QVariant &v : {QVariant(p.number), QVariant(p.school), QVariant(p.school), QVariant(p.klass),
                                      QVariant(p.klass), QVariant(p.name), QVariant(QStringLiteral("第1考场"))})
                q.addBindValue(v);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            for (int page = 1; page <= kPages; ++page) {
                ASSERT_TRUE(q.prepare(QStringLiteral(
                    "insert into student_surface(surface_id,batch_no,batch_sheet_no,batch_surface_no,surface_num,"
                    "commit_id,local_path,remote_path,student_id,paper_id,surface_status,create_time) "
                    "values(?,?,?,?,?,0,'','',?,?,?,datetime('now'))")));
                // Values are bound by position, so this order must follow the question marks
                // above. The paper id serves as both sheet number and paper_id, and the page as
                // both surface numbers.
                for (const QVariant &v : {QVariant(surfaceIdOf(batch, p.id, page)), QVariant(batch->batchNo()),
                                          QVariant(p.id), QVariant(page), QVariant(page), QVariant(p.number),
                                          QVariant(p.id), QVariant(pageStatus(p.status, page))})
                    q.addBindValue(v);
                ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
                statuses.insert(surfaceIdOf(batch, p.id, page), pageStatus(p.status, page));
            }
        }
    }
    reloadSurfaces(batch, statuses);
}

// The new bits replace the old ones rather than being merged, so leaving out PAPER_ABSENT also
// drops the ABSENT bit derived from it. An update that matches no row is no SQL error; noticing an
// unknown paper is left to the wait in reloadSurfaces.
void setPaperStatus(const QSharedPointer<pm::BatchEngine> &batch, int paperId, int status)
{
    QHash<int, int> statuses;
    {
        PM_DB_HELPER(helper, batch->examDao());
        QSqlQuery q(helper.database());
        for (int page = 1; page <= kPages; ++page) {
            ASSERT_TRUE(q.prepare(QStringLiteral("update student_surface set surface_status=? where surface_id=?")));
            q.addBindValue(pageStatus(status, page));
            q.addBindValue(surfaceIdOf(batch, paperId, page));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            statuses.insert(surfaceIdOf(batch, paperId, page), pageStatus(status, page));
        }
    }
    reloadSurfaces(batch, statuses);
}

int storedSurfaceStatus(const QSharedPointer<pm::BatchEngine> &batch, int paperId)
{
    return surfaceValue(batch, paperId, "surface_status").toInt();
}

int storedCommitId(const QSharedPointer<pm::BatchEngine> &batch, int paperId)
{
    return surfaceValue(batch, paperId, "commit_id").toInt();
}

// Returns false at once for a null exam or loader. Otherwise the schema is fetched afresh on each
// poll, since a reload may hand over a new one, and one without pages does not count.
bool waitForTemplate(const QSharedPointer<pm::ExamEngine> &exam, int deadlineMs)
{
    const QSharedPointer<pm::SchemaLoader> loader = exam ? exam->getSchemaLoader() : nullptr;
    return loader && tallmark::test::waitUntil([&] {
        const QSharedPointer<const pm::SchemaBase> schema = loader->schema();
        return schema && schema->pageCount > 0;
    }, deadlineMs);
}

bool storeTemplate(const QSharedPointer<pm::ExamEngine> &exam)
{
    const QSharedPointer<pm::DefaultSchemaLoader> loader =
        exam ? exam->getSchemaLoader().dynamicCast<pm::DefaultSchemaLoader>() : nullptr;
    if (!loader || !exam->examDao())
        return false;
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        // The old row is deleted first so that one markCardInfo entry remains. Its two empty
        // surface objects stand for the two pages that kPages counts.
        if (!q.exec(QStringLiteral("delete from baseinfo where b_key='markCardInfo'"))
            || !exam->examDao()->insertBaseInfo(helper.database(), QStringLiteral("markCardInfo"),
                                                QStringLiteral("{\"oneSurfaceInfo\":[{},{}]}")))
            return false;
    }
    // The loader is told to read again only after the row is written and the query is out of
    // scope.
    loader->reload();
    return waitForTemplate(exam);
}

} // namespace korvanetest
