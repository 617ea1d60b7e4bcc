// The result handler base: which surfaces a drain takes, the student lookup,
// one transaction per drain (kept whole or not at all), error archives and
// re-recognised surfaces.
#include "ResultTestSupport.h"

#include "LogCapture.h"
#include "WaitUntil.h"

#include "result/ResultHandlerBase.h"
#include "result/StudentPaperStatusHelperV2.h"
#include "result/SurfaceStatus.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pm;

namespace {

// What the fake hooks report for a surface, carried in its outcome.
struct FakeOutcome : ParseOutcome
{
    // These bits are ORed into the status the base passes to readStudent, so a test sets only what
    // the page itself would report.
    int status = 0;
    QString examNumber;
    QString json;
    // With the default of one row per surface, a drain that stores four surfaces must leave
    // exactly four result rows.
    int rows = 1;
};

// Each hook first notes its name and surface id in calls, so tests can check both which hooks ran
// and in what order. The casts to FakeOutcome are unchecked, so this handler may only be given
// surfaces whose outcome is a FakeOutcome, as surface() builds them.
class FakeHandler : public ResultHandlerBase
{
public:
    using ResultHandlerBase::ResultHandlerBase;
    QStringList calls;

protected:
    void readStudent(QSharedPointer<ParseOutcome> &o, const QSqlDatabase &, int &status, QString &number) override
    {
        const auto *f = static_cast<const FakeOutcome *>(o.data());
        calls << QStringLiteral("readStudent %1").arg(o->surfaceId);
        // The bits are added with OR so that whatever the caller had already set survives, while
        // the number is simply replaced.
        status |= f->status;
        number = f->examNumber;
    }
    QString resultJson(QSharedPointer<ParseOutcome> &o) override
    {
        calls << QStringLiteral("resultJson %1").arg(o->surfaceId);
        return static_cast<const FakeOutcome *>(o.data())->json;
    }
    void writeSurfaceImage(QSharedPointer<ParseOutcome> &o) override
    {
        calls << QStringLiteral("writeSurfaceImage %1").arg(o->surfaceId);
    }
    void resultRows(QSharedPointer<ParseOutcome> &o, QVector<SurfaceResultRow> &rows) override
    {
        calls << QStringLiteral("resultRows %1").arg(o->surfaceId);
        // The loop index becomes the identifier, so several rows of one surface stay distinct.
        for (int i = 0; i < static_cast<const FakeOutcome *>(o.data())->rows; ++i)
            rows.append({o->surfaceId, "fake", QString::number(i), "v1", "", "", 0});
    }
};

// Builds a surface as it would look once recognition is over, with the request and the outcome
// agreeing on the ids. For example, surface(13, 2, 2) is the second page on sheet 2 of batch 1.
// The local path points to no real file, so a test that needs the image must replace it.
QSharedPointer<SurfaceData> surface(int id, int sheet, int page, int state = SurfaceData::Parsed, int status = 0,
                                    const QString &number = QString(), int batch = 1)
{
    auto s = QSharedPointer<SurfaceData>::create();
    s->state = state;
    auto request = QSharedPointer<AutoParseRequest>::create();
    request->surfaceId = id;
    request->batchNo = batch;
    request->batchSheetNo = sheet;
    request->batchSurfaceNo = id;
    s->request = request;
    auto o = QSharedPointer<FakeOutcome>::create();
    o->copyRequest(*request);
    o->matchedSurface = page;
    o->status = status;
    o->examNumber = number;
    o->json = QStringLiteral("{\"id\":%1}").arg(id);
    s->outcome = o;
    s->localPath = QStringLiteral("/nowhere/%1.jpg").arg(id);
    s->relativePath = QStringLiteral("b1/%1.jpg").arg(id);
    return s;
}

// One queue and the number of surfaces a drain may take from its head. The flag more tells whether
// further surfaces can still arrive, which decides if a last sheet with one side is held back.
struct TakeCase
{
    const char *name;
    // Surface ids are not listed because the test numbers them from 1 in queue order; an entry
    // with false is queued but not yet recognised.
    std::vector<std::pair<int, bool>> queue; // sheet, parsed
    bool more;
    int expected;
};

class TakeCount : public ::testing::TestWithParam<TakeCase>
{
};

TEST_P(TakeCount, TakesTheLeadingParsedSurfacesSheetsWhole)
{
    SurfaceQueue q;
    int id = 1;
    for (const auto &e : GetParam().queue)
        q.enqueue(surface(id++, e.first, 1, e.second ? SurfaceData::Parsed : SurfaceData::Queued));
    EXPECT_EQ(ResultHandlerBase::takeCount(q, GetParam().more), GetParam().expected);
}

// With sheets 1, 1, 2 all parsed, two are taken while more may come, as sheet 2 could still get
// its other side, and three once nothing more comes. An unparsed surface ends the run: in
// GapStopsTheRun sheet 4 is ready but stays behind sheet 3. A sheet with both sides parsed counts
// as whole, so LastSheetWholeButMore takes both.
INSTANTIATE_TEST_SUITE_P(
    Handler, TakeCount,
    ::testing::Values(TakeCase{"TwoSheetsMore", {{1, true}, {1, true}, {2, true}}, true, 2},
                      TakeCase{"TwoSheetsDone", {{1, true}, {1, true}, {2, true}}, false, 3},
                      TakeCase{"PartnerStillParsing", {{1, true}, {1, false}}, true, 0},
                      TakeCase{"PartnerStillParsingDone", {{1, true}, {1, false}}, false, 0},
                      TakeCase{"HeadStillParsing", {{1, false}, {1, true}}, false, 0},
                      TakeCase{"Empty", {}, false, 0},
                      TakeCase{"SingleSidedSheetsMore", {{1, true}, {2, true}, {3, true}}, true, 2},
                      TakeCase{"GapStopsTheRun", {{1, true}, {2, true}, {3, false}, {4, true}}, false, 2},
                      TakeCase{"LastSheetWholeButMore", {{1, true}, {1, true}}, true, 2}),
    [](const ::testing::TestParamInfo<TakeCase> &info) { return info.param.name; });

// Gives each test a fresh database, batch folder and handler for a template of two pages. Members
// are destroyed in reverse order, so the handler goes first, then the database and last the
// folder.
class HandlerBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handler = QSharedPointer<FakeHandler>::create(exam.dao);
        handler->setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(exam.dao));
        handler->setSchema(rtest::schemaWithPages(2));
        handler->setScanExam("exam-1", 1);
        ASSERT_TRUE(handler->setWorkspace(root.path(), "exam/20260101_1"));
    }
    QTemporaryDir root;
    // The numbers are picked for the leading zero cases: 123 is stored without a zero, 0456 with
    // one.
    rtest::ExamDb exam{{"S1", "S2", "123", "0456", "7"}};
    QSharedPointer<FakeHandler> handler;
};

TEST_F(HandlerBase, ExamNumberCleaningAndLookup)
{
    // Each number is cleaned first and then looked up, the way a page's reading is. An empty
    // stored value means that no student is found. Tracing 00456: it is no student itself, one
    // zero is dropped, and 0456 matches.
    struct
    {
        const char *read;
        const char *stored;
    } cases[] = {
        {"!!0123!", "123"}, // cleaned to 0123, found without its first 0
        {"0456", "0456"},   // found as it is
        {"00456", "0456"},  // only one leading 0 is removed
        {"00123", ""},      // 0123 is no student either
        {"0", ""},          // a single 0 is not retried
        {"07", "7"},
        {"!S1!", "S1"},
        {"", ""},
        {"!!!", ""},
        {"S9", ""},
    };
    PM_DB_HELPER(h, exam.dao);
    for (const auto &c : cases)
        EXPECT_EQ(handler->findStudent(h.database(), ResultHandlerBase::cleanExamNumber(c.read)),
                  QString::fromUtf8(c.stored))
            << c.read;
}

TEST_F(HandlerBase, DrainStoresRowsFindsStudentsAndGroupsPapers)
{
    // Surfaces 10 and 11 are the two sides of sheet 1, and 12 is the first side of sheet 2. Only
    // 10 carries a number that belongs to a student; S9 is unknown and 11 has none.
    SurfaceQueue q;
    q << surface(10, 1, 1, SurfaceData::Parsed, ID_PAGE, "!S1") << surface(11, 1, 2)
      << surface(12, 2, 1, SurfaceData::Parsed, ID_PAGE, "S9");
    handler->handle(q, true); // the last surface's partner may still come: it waits
    EXPECT_EQ(q.size(), 1);
    q << surface(13, 2, 2);
    handler->handle(q, false);
    EXPECT_TRUE(q.isEmpty());

    const auto s = exam.surfaces();
    ASSERT_EQ(s.size(), 4u);
    // The mask limits the comparison to these two bits, so other status bits may be set without
    // failing the test.
    EXPECT_EQ(s.at(10).status & (MARKED | ID_PAGE), MARKED | ID_PAGE);
    EXPECT_EQ(s.at(10).student, "S1");
    EXPECT_EQ(s.at(11).student, "S1"); // taken from the paper
    EXPECT_TRUE(s.at(11).status & AUTO_MARK);
    EXPECT_EQ(s.at(10).paper, s.at(11).paper);
    EXPECT_EQ(s.at(10).paper, 1001);
    // An unknown number leaves the student empty and sets PAPER_ID_NOT_EXIST, and the surface does
    // not count as marked.
    EXPECT_EQ(s.at(12).student, "");
    EXPECT_TRUE(s.at(12).status & PAPER_ID_NOT_EXIST);
    EXPECT_FALSE(s.at(12).status & MARKED);
    EXPECT_EQ(exam.count("select count(*) from student_surface_result"), 4);
    // Every column is tested in one where clause, so a count of 1 means that surface 13 was stored
    // with all of these values together.
    EXPECT_EQ(exam.count("select count(*) from student_surface where surface_result='{\"id\":13}' and "
                         "surface_num=2 and remote_path='b1/13.jpg' and schema_version='v7' and "
                         "student_match_type=1 and commit_id is null"),
              1);
    // Hooks in their order per surface.
    EXPECT_EQ(handler->calls.mid(0, 4),
              (QStringList{"writeSurfaceImage 10", "resultJson 10", "readStudent 10", "resultRows 10"}));
}

TEST_F(HandlerBase, NothingParsedAtTheHeadDoesNothing)
{
    SurfaceQueue q;
    // Surface 11 is ready, but 10 in front of it is not, and a drain never skips the head.
    q << surface(10, 1, 1, SurfaceData::Queued) << surface(11, 1, 2);
    tallmark::test::LogCapture log;
    PM_DB_HELPER(h, exam.dao);
    pmtest::StatementTrace trace(h.database());
    handler->handle(q, false);
    EXPECT_TRUE(trace.statements().isEmpty());
    // Both timing lines checked in the next test begin with this text, so its absence rules out
    // either of them.
    EXPECT_FALSE(log.contains(QStringLiteral("保存识别结果")));
    EXPECT_EQ(q.size(), 2);
}

// Here the head is parsed and only its partner is not. Nothing can be taken, yet the drain goes
// through its steps and logs both timings, unlike the case where the head itself is unparsed.
TEST_F(HandlerBase, WaitingPartnerStillRunsTheWholeSequence)
{
    SurfaceQueue q;
    q << surface(10, 1, 1) << surface(11, 1, 2, SurfaceData::Queued);
    tallmark::test::LogCapture log;
    handler->handle(q, true);
    EXPECT_EQ(q.size(), 2);
    EXPECT_TRUE(exam.surfaces().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("保存识别结果打扫战场耗时")));
    EXPECT_TRUE(log.contains(QStringLiteral("保存识别结果耗时")));
}

// A drain whose insert fails keeps nothing: the transaction rolls back, the
// surfaces stay queued and parsed, and the next drain stores them.
TEST_F(HandlerBase, FailedInsertKeepsTheSurfacesQueuedForTheNextDrain)
{
    {
        PM_DB_HELPER(h, exam.dao);
        // RAISE(ABORT) undoes just the failing statement and leaves an open transaction open. The
        // empty tables checked below therefore depend on the handler rolling back the rest itself.
        ASSERT_TRUE(QSqlQuery(h.database()).exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON student_surface BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    SurfaceQueue q;
    q << surface(10, 1, 1, SurfaceData::Parsed, ID_PAGE, "S1") << surface(11, 1, 2) << surface(12, 2, 1);
    tallmark::test::LogCapture log;
    handler->handle(q, false);
    EXPECT_EQ(q.size(), 3);
    // The state must still be Parsed, because a drain takes only parsed surfaces; any other state
    // would leave them stuck in the queue.
    for (const auto &s : q)
        EXPECT_EQ(int(s->state), int(SurfaceData::Parsed));
    EXPECT_EQ(exam.count("select count(*) from student_surface"), 0);
    EXPECT_EQ(exam.count("select count(*) from student_surface_result"), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("留待下次保存")));
    EXPECT_TRUE(handler->storeFailure().isEmpty()) << "one failed drain is tried again";

    {
        PM_DB_HELPER(h, exam.dao);
        ASSERT_TRUE(QSqlQuery(h.database()).exec("DROP TRIGGER refuse"));
    }
    // The same queue is drained again without adding anything, which shows that the failed drain
    // lost no surface.
    handler->handle(q, false);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(exam.count("select count(*) from student_surface"), 3);
    EXPECT_EQ(exam.surfaces().at(10).student, "S1");
}

// A drain that cannot succeed by being tried again ends the storing: ids that
// are stored already at once, a write that keeps failing after a few drains
// in a row. The surfaces stay queued (nothing is stored half), later drains
// do nothing, and once the failure is cleared (a new run) they are stored.
TEST_F(HandlerBase, ADrainThatCannotSucceedGivesUpAndKeepsItsSurfaces)
{
    // A null cause means that the failure comes from a row inserted beforehand instead of a
    // trigger. The cure is the SQL that removes the obstacle, and drainsToGiveUp counts the
    // failing drain that ends the storing.
    struct Case
    {
        const char *name;
        const char *cause;
        const char *cure;
        int drainsToGiveUp;
    };
    const Case cases[] = {
        {"id stored already", nullptr, "delete from student_surface where surface_id=12", 1},
        {"write keeps failing",
         "CREATE TRIGGER refuse BEFORE INSERT ON student_surface BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "DROP TRIGGER refuse", ResultHandlerBase::kMaxFailedDrains},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is shared by both cases, so the failure state has to be reset before each
        // one.
        handler->clearStoreFailure();
        {
            PM_DB_HELPER(h, exam.dao);
            // The case before ends with surfaces 10, 11 and 12 stored; left in place, they would
            // collide with the same ids here.
            ASSERT_TRUE(QSqlQuery(h.database()).exec("delete from student_surface_result"));
            ASSERT_TRUE(QSqlQuery(h.database()).exec("delete from student_surface"));
            if (c.cause) {
                ASSERT_TRUE(QSqlQuery(h.database()).exec(c.cause));
            }
        }
        // Id 12 is the last in the queue, so 10 and 11 have no conflict of their own. That they
        // are missing later shows the drain was dropped as a whole.
        if (!c.cause)
            exam.insert({{12, 9, 1, 1, 0, 0, ""}}); // an id the drain will collide with
        int gaveUp = 0;
        QString why;
        // The slot writes to locals of this loop pass by reference, so the connection is kept and
        // cut at the end of the pass; otherwise a later signal would reach dead variables.
        const QMetaObject::Connection connection =
            QObject::connect(handler.data(), &ResultHandlerBase::storeFailed, [&](const QString &w) {
                ++gaveUp;
                why = w;
            });
        SurfaceQueue q;
        q << surface(10, 1, 1, SurfaceData::Parsed, ID_PAGE, "S1") << surface(11, 1, 2) << surface(12, 2, 1);
        // Runs one drain fewer than the limit, so the next one must be the drain that gives up.
        // For the stored id the limit is 1 and this loop does not run at all.
        for (int drain = 1; drain < c.drainsToGiveUp; ++drain)
            handler->handle(q, false);
        EXPECT_EQ(gaveUp, 0);
        EXPECT_TRUE(handler->storeFailure().isEmpty());
        handler->handle(q, false);
        EXPECT_EQ(gaveUp, 1);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(handler->storeFailure(), why);
        EXPECT_EQ(q.size(), 3);
        for (const auto &s : q)
            EXPECT_EQ(int(s->state), int(SurfaceData::Parsed));

        // Cured, but given up: nothing more is tried in this run.
        {
            PM_DB_HELPER(h, exam.dao);
            ASSERT_TRUE(QSqlQuery(h.database()).exec(c.cure));
        }
        // The obstacle is gone, so only the remembered failure can hold this drain back. The
        // signal count stays at 1, since giving up is announced once.
        handler->handle(q, false);
        EXPECT_EQ(q.size(), 3);
        EXPECT_EQ(gaveUp, 1);
        EXPECT_EQ(exam.count("select count(*) from student_surface"), 0);

        // Clearing the failure is enough to go on: the surfaces are still queued and parsed, and
        // the next drain stores all three.
        handler->clearStoreFailure();
        handler->handle(q, false);
        EXPECT_TRUE(q.isEmpty());
        EXPECT_EQ(exam.count("select count(*) from student_surface"), 3);
        QObject::disconnect(connection);
    }
}

TEST_F(HandlerBase, ErrorArchivesAtMostTenPerBatchWithTemplateAndImage)
{
    QTemporaryDir scans;
    const QString callLog = scans.filePath("calls.log");
    // Environment variables belong to the whole process, so they are unset at the end to keep them
    // from reaching later tests.
    qputenv("FERRANDEL_CALL_LOG", callLog.toUtf8());
    qputenv("FERRANDEL_FAKE_MODE", "fail");
    SurfaceQueue q;
    for (int id = 1; id <= 12; ++id) {
        // Surface 1 is blank as well as failed and gets no archive. That leaves 2 to 11 as the ten
        // allowed ones, and 12 is over the limit.
        auto s = surface(id, id, 0, SurfaceData::Parsed, PRASE_FAIL | (id == 1 ? DONT_MARK : 0));
        s->localPath = scans.filePath(QStringLiteral("%1.jpg").arg(id));
        // The file object goes out of scope with each pass, which flushes and closes the image
        // before the drain reads it.
        QFile f(s->localPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("jpeg bytes of ") + QByteArray::number(id));
        q << s;
    }
    handler->handle(q, false);
    EXPECT_EQ(handler->errorArchiveCount(), 10);
    const QString folder = handler->fullDir();
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("1.error.zip"))); // blank and failed: none
    for (int id = 2; id <= 11; ++id)
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("%1.error.zip").arg(id)))) << id;
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("12.error.zip"))); // the eleventh

    QuaZip zip(QDir(folder).filePath("2.error.zip"));
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    // The list is compared in order: the template comes first, then the image named after its
    // surface id.
    EXPECT_EQ(zip.getFileNameList(), (QStringList{"schema.json", "2.jpg"}));
    zip.setCurrentFile("schema.json");
    QuaZipFile schemaEntry(&zip);
    ASSERT_TRUE(schemaEntry.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(schemaEntry.readAll()), rtest::schemaWithPages(2)->templateJson);
    schemaEntry.close();
    zip.setCurrentFile("2.jpg");
    QuaZipFile imageEntry(&zip);
    ASSERT_TRUE(imageEntry.open(QIODevice::ReadOnly));
    EXPECT_EQ(imageEntry.readAll(), QByteArray("jpeg bytes of 2"));

    // The uploader gets the file and its object key, one call per archive.
    ASSERT_TRUE(tallmark::test::waitUntil([&] {
        QFile f(callLog);
        return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') == 10;
    }, 20000));
    QFile f(callLog);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The key is built from today's date, the remote folder name given to setWorkspace and the
    // archive's file name.
    const QString expectedKey = QStringLiteral("korvane/%1/exam/20260101_1/2.error.zip")
                                    .arg(QDate::currentDate().toString("yyyyMMdd"));
    const QString calls = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(calls.contains(expectedKey + '\t' + QDir(folder).filePath("2.error.zip"))) << calls.toStdString();

    // The batch's count stays used up for later drains.
    q << surface(20, 20, 0, SurfaceData::Parsed, PRASE_FAIL);
    handler->handle(q, false);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("20.error.zip")));
    qunsetenv("FERRANDEL_CALL_LOG");
    qunsetenv("FERRANDEL_FAKE_MODE");
}

// Killed after a drain was stored and before its error archives were
// written: the batch's handler made after the restart makes the missing
// ones before its first drain, and the batch's archives stay at ten.
TEST_F(HandlerBase, ArchivesAKillLeftOutAreMadeByTheNextHandlerWithinTheBatchsTen)
{
    QTemporaryDir scans;
    qputenv("FERRANDEL_CALL_LOG", scans.filePath("calls.log").toUtf8());
    qputenv("FERRANDEL_FAKE_MODE", "fail");
    // Makes a failed surface with a real image on disk. The file is closed when the lambda
    // returns, so its bytes are complete before any drain.
    const auto failed = [&](int id) {
        auto s = surface(id, id, 0, SurfaceData::Parsed, PRASE_FAIL);
        s->localPath = scans.filePath(QStringLiteral("%1.jpg").arg(id));
        QFile f(s->localPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("jpeg bytes of ") + QByteArray::number(id));
        return s;
    };
    SurfaceQueue q;
    // Eleven failures use up the limit: 1 to 10 get an archive, 11 does not.
    for (int id = 1; id <= 11; ++id)
        q << failed(id);
    handler->handle(q, false);
    const QDir folder(handler->fullDir());
    ASSERT_EQ(folder.entryList({"*.error.zip"}, QDir::Files).size(), 10);
    // Deleting two archives gives the state a kill would leave: the surfaces are in the database,
    // their archives are not in the folder.
    for (int id : {3, 7})
        ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("%1.error.zip").arg(id))));

    // This handler is set up like the first but takes nothing over from it, so it has to find the
    // missing archives from what was stored.
    auto next = QSharedPointer<FakeHandler>::create(exam.dao);
    next->setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(exam.dao));
    next->setSchema(rtest::schemaWithPages(2));
    next->setScanExam("exam-1", 1);
    ASSERT_TRUE(next->setWorkspace(root.path(), "exam/20260101_1"));
    SurfaceQueue more;
    // The eight archives left and the two remade ones make ten again, so surface 12 is stored but
    // gets none. Had 12 been handled before the repair, it would have taken the place of 3 or 7.
    more << failed(12);
    next->handle(more, false);
    EXPECT_TRUE(more.isEmpty());
    for (int id = 1; id <= 10; ++id)
        EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("%1.error.zip").arg(id)))) << id;
    EXPECT_FALSE(QFile::exists(folder.filePath("11.error.zip")));
    EXPECT_FALSE(QFile::exists(folder.filePath("12.error.zip")));
    EXPECT_EQ(next->errorArchiveCount(), 10);
    // Existing is not enough: the remade archive must hold the template and the original image
    // bytes.
    QuaZip zip(folder.filePath("7.error.zip"));
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    EXPECT_EQ(zip.getFileNameList(), (QStringList{"schema.json", "7.jpg"}));
    zip.setCurrentFile("7.jpg");
    QuaZipFile image(&zip);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), QByteArray("jpeg bytes of 7"));
    qunsetenv("FERRANDEL_CALL_LOG");
    qunsetenv("FERRANDEL_FAKE_MODE");
}

TEST_F(HandlerBase, NoBatchFolderNoArchiveAnywhere)
{
    // This handler never gets a workspace, so it has no folder to write an archive to.
    auto loose = QSharedPointer<FakeHandler>::create(exam.dao);
    loose->setSchema(rtest::schemaWithPages(2));
    loose->setPaperIdGenerator(QSharedPointer<rtest::CountingIds>::create());
    SurfaceQueue q;
    q << surface(31, 1, 0, SurfaceData::Parsed, PRASE_FAIL);
    loose->handle(q, false);
    EXPECT_TRUE(q.isEmpty());
    // An empty folder name would resolve to the current directory, so that is where a stray
    // archive would show up.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("31.error.zip")));
}

TEST_F(HandlerBase, UploadedPaperWarningAboveFive)
{
    int tips = 0;
    // The fixture's handler is connected too but drains nothing here, so the counts below come
    // from h2.
    QObject::connect(handler.data(), &ResultHandlerBase::uploadedpapertip, [&] { ++tips; });
    QStringList students;
    for (int i = 0; i < 6; ++i)
        students << QStringLiteral("U%1").arg(i);
    rtest::ExamDb withUploaded(students, {1});
    auto h2 = QSharedPointer<FakeHandler>::create(withUploaded.dao);
    h2->setPaperIdGenerator(QSharedPointer<rtest::CountingIds>::create());
    // With one page per paper, each surface is a paper of its own, and surfaces can be counted as
    // papers.
    h2->setSchema(rtest::schemaWithPages(1));
    h2->setScanExam("exam-1", 1);
    QObject::connect(h2.data(), &ResultHandlerBase::uploadedpapertip, [&] { ++tips; });
    {
        // All six students are marked as uploaded before the first drain, so each paper stored for
        // them counts towards the warning.
        PM_DB_HELPER(h, withUploaded.dao);
        QSqlQuery(h.database()).exec("update student set uploadStatus=1");
    }
    SurfaceQueue q;
    for (int i = 0; i < 5; ++i)
        q << surface(i + 1, i + 1, 1, SurfaceData::Parsed, ID_PAGE, students[i]);
    h2->handle(q, false);
    EXPECT_EQ(tips, 0); // five papers: no warning
    q << surface(6, 6, 1, SurfaceData::Parsed, ID_PAGE, students[5]);
    h2->handle(q, false);
    EXPECT_EQ(tips, 1);
    // No surface was added since the last drain, yet the signal comes again: it follows the number
    // of such papers, not new arrivals.
    h2->handle(q, false); // every further drain while above five
    EXPECT_EQ(tips, 2);
}

TEST_F(HandlerBase, ReparsedSurfaceIsUpdatedInPlaceWithTheGivenNumber)
{
    SurfaceQueue q;
    q << surface(10, 1, 1, SurfaceData::Parsed, PRASE_FAIL) << surface(11, 1, 2);
    handler->handle(q, false);
    ASSERT_TRUE(exam.surfaces().at(10).status & PAPER_PRASE_FAIL);
    const int paper = exam.surfaces().at(10).paper;

    // The page now reads S2, while the number set on the surface says S1, so the stored student
    // tells which of them was used. The leading mark shows that a given number is cleaned as well.
    auto again = surface(10, 1, 1, SurfaceData::Parsed, ID_PAGE, "S2");
    again->examNumber = "!S1"; // chosen by the user: wins over the page
    again->paperId = paper;
    // The first drain already noted resultRows 10; without clearing, the check that the hook is
    // not called again could not hold.
    handler->calls.clear();
    handler->handleReparsed(again);
    EXPECT_EQ(int(again->state), int(SurfaceData::Stored));
    const auto s = exam.surfaces();
    EXPECT_EQ(s.at(10).student, "S1");
    EXPECT_EQ(s.at(10).paper, paper);
    // PRASE_FAIL is in the mask but not in the expected value, so this also proves that the old
    // failure bit was removed.
    EXPECT_EQ(s.at(10).status & (MARKED | ID_PAGE | PRASE_FAIL), MARKED | ID_PAGE);
    EXPECT_FALSE(s.at(10).status & PAPER_PRASE_FAIL);
    // Surface 11 was not recognised again; it gets the student through the paper it shares with
    // 10.
    EXPECT_EQ(s.at(11).student, "S1");
    EXPECT_FALSE(handler->calls.contains("resultRows 10"));
    // The single row is the one from the first drain, neither doubled nor deleted by the update.
    EXPECT_EQ(exam.count("select count(*) from student_surface_result where surface_id=10"), 1);
}

TEST_F(HandlerBase, RefreshLeavesNoPaperHidden)
{
    SurfaceQueue q;
    q << surface(10, 1, 1, SurfaceData::Parsed, ID_PAGE, "S1");
    handler->handle(q, false); // one page of two: hidden while scanning
    ASSERT_TRUE(exam.surfaces().at(10).status & PAPER_HIDE_UNCOUNT);
    handler->refreshStatus(q);
    EXPECT_FALSE(exam.surfaces().at(10).status & PAPER_HIDE_UNCOUNT);
    // The paper comes out of hiding but is still one page short, and that is now shown by
    // PAPER_SURFACE_MISS.
    EXPECT_TRUE(exam.surfaces().at(10).status & PAPER_SURFACE_MISS);
}

} // namespace
