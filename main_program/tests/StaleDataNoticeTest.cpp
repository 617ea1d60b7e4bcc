// The main window's notices that scanned data no longer fits the server:
// the real workspace, exam and batch engines behind the facade, the demo
// exam of the stand-in server loaded by the exam engine's own worker.

#include "GuiFixture.h"

#include "DemoData.h"
#include "Korvane.h"
#include "MyMessageBox.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "WaitUntil.h"
#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "engine/ExamEngineWorker.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <atomic>
#include <functional>

using korvanetest::GuiFixture;
using tallmark::test::waitUntil;

namespace {

const QString kExamName = QString::fromUtf8(standin::demo::kExamName);
const QString kChinese = QString::fromLatin1(standin::demo::kOwnCardSubjectId);  // 语文
const QString kMaths = QString::fromLatin1(standin::demo::kThirdCardSubjectId); // 数学

// Joins exam and subject with an underscore. The facade's notice signals take this form, and
// staleDataCleared reports it as its first argument.
QString scanExamId(const QString &subjectId) { return QString::fromLatin1(standin::demo::kExamId) + '_' + subjectId; }

// An image source that delivers nothing and runs until it is asked to stop,
// as a scanner with an empty tray would; the database as it was when the
// stop was asked is recorded.
class IdleFeeder : public pm::IFeeder
{
public:
    bool isRunning() override { return running; }
    void start() override { running = true; }
    // The callback runs before the counter and the flag change, so it sees the state at the moment
    // of the request. The signal comes last, when isRunning() already answers false.
    void stop() override
    {
        if (onStop)
            onStop();
        ++stops;
        running = false;
        emit stoped();
    }
    void setWorkDir(QString) override {}
    int type() override { return 1; }

    // Atomic, so that the test can poll the flag and the counter whichever thread the run uses to
    // start and stop the feeder.
    std::atomic_bool running{false};
    std::atomic_int stops{0};
    std::function<void()> onStop;
};

// Returns the first column of the first row. A failed query or an empty result marks the test as
// failed and yields an invalid QVariant, which callers then read as 0 or an empty string.
QVariant scalar(const QSharedPointer<pm::ExamEngine> &exam, const QString &sql)
{
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    if (!q.exec(sql) || !q.next()) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return QVariant();
    }
    return q.value(0);
}

// Counts the pages of all batches in this exam's database, not just those of one run.
int surfaces(const QSharedPointer<pm::ExamEngine> &exam)
{
    return scalar(exam, QStringLiteral("select count(*) from student_surface")).toInt();
}

// One recognised page of a student, stored as a batch run stores it.
void addSurface(const QSharedPointer<pm::ExamEngine> &exam, int batchNo, const QString &studentId,
                const QString &schemaVersion = QStringLiteral("1"), int matchType = 1)
{
    // The next free id, 1 in an empty table. It also fills the sheet and surface numbers, and the
    // paper id is derived from it, so id 3 gets paper 1003 and the pages of one exam stay
    // distinct.
    const int id = scalar(exam, QStringLiteral("select ifnull(max(surface_id), 0) + 1 from student_surface")).toInt();
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    q.prepare(QStringLiteral(
        "insert into student_surface(surface_id, batch_no, batch_sheet_no, batch_surface_no, surface_num, commit_id, "
        "local_path, remote_path, student_id, paper_id, surface_status, surface_result, image_upload_status, "
        "paper_upload_status, create_time, schema_version, student_match_type) "
        "values(?, ?, ?, ?, 1, 0, 'p.png', '', ?, ?, 1, '', 0, 0, datetime('now','localtime'), ?, ?)"));
    // The order must follow the eight placeholders: surface, batch, sheet, surface number in the
    // batch, student, paper, schema version, match type.
    for (const QVariant &v : {QVariant(id), QVariant(batchNo), QVariant(id), QVariant(id), QVariant(studentId),
                              QVariant(1000 + id), QVariant(schemaVersion), QVariant(matchType)})
        q.addBindValue(v);
    if (!q.exec())
        ADD_FAILURE() << q.lastError().text().toStdString();
}

// Looks at visible boxes only, because an answered box may remain a child of the window for a
// while after it closes. Null means that no notice is open.
MyMessageBox *openNotice(QWidget *window)
{
    for (auto *box : window->findChildren<MyMessageBox *>(QStringLiteral("staleDataNotice")))
        if (box->isVisible())
            return box;
    return nullptr;
}

int openNotices(QWidget *window)
{
    int n = 0;
    for (auto *box : window->findChildren<MyMessageBox *>(QStringLiteral("staleDataNotice")))
        n += box->isVisible() ? 1 : 0;
    return n;
}

// Clicks the first push button in layout order; spacers and other widgets fail the cast and are
// passed over. The click is delivered before this returns, but the deletion it sets off may finish
// later, so callers wait for staleDataCleared.
void answer(MyMessageBox *box)
{
    for (int i = 0; i < box->buttonLayout()->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget())) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "the notice has no button";
}

} // namespace

class StaleDataNoticeTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(work.isValid());
        facade = pm::EnginePublic::curInstance();
        window = openWindowOn(work.path());
        ASSERT_TRUE(facade->isEnabled());
    }

    void TearDown() override
    {
        // A test may end with its run still going. Stopping the feeders lets those runs end, and
        // the wait gives the facade time to drop its scanning batch before the window is
        // destroyed.
        for (const auto &f : feeders)
            if (f->running)
                f->stop();
        waitUntil([&] { return !facade->scanningBatchEngine(); });
        window.reset();
        GuiFixture::TearDown();
    }

    // The exam engine of a demo subject, its template and students loaded
    // from the stand-in server by the engine's worker.
    QSharedPointer<pm::ExamEngine> loadedExam(const QString &subjectId)
    {
        const QString subjectName = subjectId == kChinese ? QStringLiteral("语文") : QStringLiteral("数学");
        auto exam = facade->examEngine(QJsonObject{{QStringLiteral("examID"), QString::fromLatin1(standin::demo::kExamId)},
                                                   {QStringLiteral("examSubjectID"), subjectId},
                                                   {QStringLiteral("examName"), kExamName},
                                                   {QStringLiteral("subjectName"), subjectName}});
        EXPECT_TRUE(exam);
        if (!exam)
            return exam;
        // Status 2 is taken as loaded. Loading happens on the worker, hence the long wait; on a
        // timeout the test is marked failed but still gets the engine.
        EXPECT_TRUE(waitUntil([&] { return exam->baseInfoLastRefreshStatus() == 2; }, 20000));
        return exam;
    }

    // The ordering makes n a stable zero-based index, so the same n gives the same student within
    // a test. An n past the end of the list fails in scalar().
    QString student(const QSharedPointer<pm::ExamEngine> &exam, int n)
    {
        return scalar(exam, QStringLiteral("select examineeID from student order by examineeID limit 1 offset %1").arg(n))
            .toString();
    }

    // A batch of the exam scanning now: started and recorded on the facade.
    QSharedPointer<pm::BatchEngine> scanningBatch(const QSharedPointer<pm::ExamEngine> &exam,
                                                  QSharedPointer<IdleFeeder> *feederOut = nullptr)
    {
        auto feeder = QSharedPointer<IdleFeeder>::create();
        // Kept in the list so that TearDown can stop it even if the test leaves early.
        feeders << feeder;
        if (feederOut)
            *feederOut = feeder;
        QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
        EXPECT_TRUE(batch);
        batch->setFeeder(feeder);
        // The facade holds one scanning batch at a time, so an earlier run must have been released
        // before the new one is recorded.
        EXPECT_TRUE(waitUntil([&] { return !facade->scanningBatchEngine(); }));
        // Recorded before the start, so the facade already knows the batch when the run begins.
        facade->setScanningBatchEngine(batch);
        batch->start();
        EXPECT_EQ(facade->scanningBatchEngine(), batch);
        // The feeder need not be running when start() returns, so the caller gets the batch only
        // once it is.
        EXPECT_TRUE(waitUntil([&] { return feeder->running.load(); }));
        return batch;
    }

    void serveSchemaVersion(const QString &subjectId, const QString &version)
    {
        standin::ExamDataSet data = exams->data();
        QJsonObject v = data.versions.value(subjectId);
        v.insert(QStringLiteral("schema_version"), version);
        data.versions.insert(subjectId, v);
        QJsonObject info = data.subjectInfo.value(subjectId);
        info.insert(QStringLiteral("schema_version"), version);
        data.subjectInfo.insert(subjectId, info);
        exams->setData(data);
    }

    // The window works inside this directory; TearDown destroys the window first, while the
    // directory still exists.
    QTemporaryDir work;
    QSharedPointer<pm::EnginePublic> facade;
    std::unique_ptr<Korvane> window;
    QList<QSharedPointer<IdleFeeder>> feeders;
};

// The server changes the template while that exam scans: the worker notices
// it on its own, the box asks to stop scanning, and after OK the run is
// stopped and has ended before anything is deleted; then the checks resume.
TEST_F(StaleDataNoticeTest, TemplateChangedWhileThatExamScans)
{
    auto exam = loadedExam(kChinese);
    ASSERT_TRUE(exam);
    QSharedPointer<IdleFeeder> feeder;
    auto batch = scanningBatch(exam, &feeder);
    ASSERT_TRUE(batch);
    addSurface(exam, batch->batchNo(), student(exam, 0));
    addSurface(exam, batch->batchNo(), student(exam, 1));
    // Starting at -1 tells a callback that never ran from one that counted zero pages.
    int atStopRequest = -1;
    int atRunEnd = -1;
    feeder->onStop = [&] { atStopRequest = surfaces(exam); };
    // A lambda connected without a context object runs directly in the emitting thread, so the
    // count is taken at the very moment the batch reports its end.
    QObject::connect(batch.data(), &pm::Service::stoped, [&] { atRunEnd = surfaces(exam); });
    QSignalSpy cleared(window.get(), &Korvane::staleDataCleared);

    serveSchemaVersion(kChinese, QStringLiteral("2"));
    // No notice is sent by hand here: the wait covers the worker's own check finding the new
    // version.
    ASSERT_TRUE(waitUntil([&] { return openNotice(window.get()) != nullptr; }, 20000));
    MyMessageBox *box = openNotice(window.get());
    EXPECT_EQ(box->messageLabel()->text(),
              QStringLiteral("系统检测到【2024学年第一学期期中考试-语文】已经修改题卡信息，需要停止扫描并清除当前已扫描数据后重新扫描。"));
    EXPECT_TRUE(box->titleLabel()->text().isEmpty());
    // Checks stay paused while the question is open.
    EXPECT_EQ(exam->worker()->checkPaused(), 1);
    EXPECT_TRUE(batch->isRunning()) << "nothing happens before the user answers";
    EXPECT_EQ(surfaces(exam), 2);

    answer(box);
    // The signal may already have arrived during the click, and wait() only reports a later one,
    // so the spy is looked at first.
    ASSERT_TRUE(!cleared.isEmpty() || cleared.wait(10000));
    EXPECT_EQ(cleared.at(0).at(0).toString(), scanExamId(kChinese));
    EXPECT_TRUE(cleared.at(0).at(1).toBool());
    EXPECT_EQ(feeder->stops.load(), 1);
    // The two counts fix the order: two pages when the stop is requested, still two when the run
    // ends, and none afterwards.
    EXPECT_EQ(atStopRequest, 2) << "the run is stopped before the data goes";
    EXPECT_EQ(atRunEnd, 2) << "the data goes only after the run has ended";
    EXPECT_FALSE(batch->isRunning());
    EXPECT_EQ(surfaces(exam), 0);
    // The batch rows go as well, not only their pages.
    EXPECT_EQ(scalar(exam, QStringLiteral("select count(*) from batch")).toInt(), 0);
    EXPECT_EQ(exam->worker()->checkPaused(), 0);
    EXPECT_FALSE(facade->scanningBatchEngine());
    EXPECT_EQ(openNotices(window.get()), 0);
}

// The server deletes the template of an exam that is not scanning: the
// first text, no run to stop, the data deleted, and the checks running again
// (a later stale page is noticed anew).
TEST_F(StaleDataNoticeTest, TemplateDeletedWhileNothingScans)
{
    auto exam = loadedExam(kMaths);
    ASSERT_TRUE(exam);
    // The batch is never started; it only supplies a valid batch number for the page and is
    // released before the notice.
    QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
    addSurface(exam, batch->batchNo(), student(exam, 0));
    batch.reset();
    QSignalSpy cleared(window.get(), &Korvane::staleDataCleared);

    // With a null version the notice uses the text for a deleted template instead of the one for a
    // changed template.
    serveSchemaVersion(kMaths, QString());
    ASSERT_TRUE(waitUntil([&] { return openNotice(window.get()) != nullptr; }, 20000));
    MyMessageBox *box = openNotice(window.get());
    EXPECT_EQ(box->messageLabel()->text(),
              QStringLiteral("系统检测到【2024学年第一学期期中考试-数学】已删除题卡信息，需要清除当前已扫描数据后重新扫描。"));
    answer(box);
    ASSERT_TRUE(!cleared.isEmpty() || cleared.wait(10000));
    EXPECT_EQ(surfaces(exam), 0);
    EXPECT_EQ(exam->worker()->checkPaused(), 0);

    // Checks speak again once resumed.
    addSurface(exam, 1, student(exam, 0), QStringLiteral("old"));
    // The page just added carries the version "old", which gives the check something stale to
    // find. The call is asynchronous, so the notice has to be waited for.
    exam->DetectExpriesPaperDataAsyn();
    EXPECT_TRUE(waitUntil([&] { return openNotice(window.get()) != nullptr; }, 10000));
}

// Every notice kind, with the exam scanning, another exam scanning, or
// nothing scanning: the text, what is deleted, and whether a run is stopped.
TEST_F(StaleDataNoticeTest, KindsTable)
{
    using Signal = void (pm::EnginePublic::*)(QString);
    // Says which exam has a run while the notice for the Chinese subject arrives: that one, the
    // maths one, or neither.
    enum Scan { This, Other, None };
    struct Case
    {
        const char *name;
        Signal notice;
        Scan scan;
        QString text;
        bool studentsOnly;
    };
    // The expected texts are put together from head, reason and closing. The closing asks to stop
    // scanning only if the noticed exam itself scans; the text about deleted students is the same
    // in both situations.
    const QString head = QStringLiteral("系统检测到【2024学年第一学期期中考试-语文】");
    const QString changed = QStringLiteral("已经修改题卡信息，");
    const QString deleted = QStringLiteral("已删除题卡信息，");
    const QString matchType = QStringLiteral("已经修改学生识别类型标识，");
    const QString clear = QStringLiteral("需要清除当前已扫描数据后重新扫描。");
    const QString stopAndClear = QStringLiteral("需要停止扫描并清除当前已扫描数据后重新扫描。");
    const QString students = QStringLiteral("有已经扫描的学生从考生名单中删除，需要删除已扫描的考生题卡数据.");
    const QList<Case> cases = {
        {"version, this exam scans", &pm::EnginePublic::DetectedDiffVersionSchemaPaper, This, head + changed + stopAndClear, false},
        {"version, other exam scans", &pm::EnginePublic::DetectedDiffVersionSchemaPaper, Other, head + changed + clear, false},
        {"version, nothing scans", &pm::EnginePublic::DetectedDiffVersionSchemaPaper, None, head + changed + clear, false},
        {"deleted, this exam scans", &pm::EnginePublic::DetectedDeletedSchemaPaper, This, head + deleted + stopAndClear, false},
        {"deleted, nothing scans", &pm::EnginePublic::DetectedDeletedSchemaPaper, None, head + deleted + clear, false},
        {"match type, this exam scans", &pm::EnginePublic::DetectedDiffStudentMatchTypePaper, This, head + matchType + stopAndClear, false},
        {"match type, other exam scans", &pm::EnginePublic::DetectedDiffStudentMatchTypePaper, Other, head + matchType + clear, false},
        {"students, this exam scans", &pm::EnginePublic::DetectedStudentDeletedPaper, This, head + students, true},
        {"students, nothing scans", &pm::EnginePublic::DetectedStudentDeletedPaper, None, head + students, true},
    };
    auto exam = loadedExam(kChinese);
    auto other = loadedExam(kMaths);
    ASSERT_TRUE(exam && other);
    // The workers stay quiet; only the notices sent here speak.
    exam->PauseCheckExpriseData();
    other->PauseCheckExpriseData();
    const QString known = student(exam, 0);
    QSignalSpy cleared(window.get(), &Korvane::staleDataCleared);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Drops the signals of earlier rows, so that cleared.at(0) belongs to this one.
        cleared.clear();
        // Answering the previous notice resumed the checks, so they are paused again for each row.
        // The pause acts as a flag, not a counter: paused here and again by the notice, it still
        // reads 1, and a single answer brings it to 0.
        exam->PauseCheckExpriseData();
        QSharedPointer<IdleFeeder> feeder;
        QSharedPointer<pm::BatchEngine> batch;
        if (k.scan == This)
            batch = scanningBatch(exam, &feeder);
        else if (k.scan == Other)
            batch = scanningBatch(other, &feeder);
        // The pages must belong to the noticed exam. If that exam is not scanning, a fresh batch
        // that is never started supplies the number, even while the other exam runs.
        const int batchNo = k.scan == This ? batch->batchNo() : exam->create_batch()->batchNo();
        addSurface(exam, batchNo, known);
        // An id that is not in the student list, so the notice about deleted students has one page
        // to remove and one to keep.
        addSurface(exam, batchNo, QStringLiteral("GONE"));

        // The box is expected as soon as the emit returns, so there is no wait before looking for
        // it.
        emit(facade.data()->*k.notice)(scanExamId(kChinese));
        MyMessageBox *box = openNotice(window.get());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(openNotices(window.get()), 1);
        EXPECT_EQ(box->messageLabel()->text(), k.text);
        EXPECT_EQ(exam->worker()->checkPaused(), 1);
        answer(box);
        ASSERT_TRUE(!cleared.isEmpty() || cleared.wait(10000));
        EXPECT_TRUE(cleared.at(0).at(1).toBool());
        EXPECT_EQ(exam->worker()->checkPaused(), 0);
        EXPECT_EQ(openNotices(window.get()), 0);
        if (k.studentsOnly) {
            // group_concat joins the ids of all remaining rows, so equality with a single id also
            // proves that just one page is left.
            EXPECT_EQ(scalar(exam, QStringLiteral("select group_concat(student_id) from student_surface")).toString(), known)
                << "only the deleted student's page goes";
        } else {
            EXPECT_EQ(surfaces(exam), 0);
        }
        // Only a notice that clears everything stops a run, and only that of its own exam. With
        // the other exam scanning, for example, the feeder counts 0 stops and its batch keeps
        // running.
        const bool stopped = k.scan == This && !k.studentsOnly;
        if (feeder) {
            EXPECT_EQ(feeder->stops.load(), stopped ? 1 : 0);
            EXPECT_EQ(batch->isRunning(), !stopped);
            // Ends a run the notice left alone, so that the facade is free before the next row
            // starts its own.
            if (feeder->running)
                feeder->stop();
            EXPECT_TRUE(waitUntil([&] { return !facade->scanningBatchEngine(); }));
        }
        // The rows about deleted students leave the known student's page behind; clearing it keeps
        // the counts of the next row right.
        exam->DeleteAllScanPaperData();
    }
}

TEST_F(StaleDataNoticeTest, UnknownExamShowsNothing)
{
    for (auto notice : {&pm::EnginePublic::DetectedDiffVersionSchemaPaper, &pm::EnginePublic::DetectedDeletedSchemaPaper,
                        &pm::EnginePublic::DetectedDiffStudentMatchTypePaper,
                        &pm::EnginePublic::DetectedStudentDeletedPaper})
        emit(facade.data()->*notice)(QStringLiteral("404_404"));
    // Gives work queued by the four signals a chance to open a box before the test claims there is
    // none. The check below counts hidden boxes too.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->findChildren<MyMessageBox *>(QStringLiteral("staleDataNotice")).size(), 0);
}

// A box closed without its button (the message box shows no close button,
// but the window may close it) counts as the answer too: the data goes and
// the checks resume, once.
TEST_F(StaleDataNoticeTest, ClosingTheBoxAlsoClears)
{
    auto exam = loadedExam(kChinese);
    ASSERT_TRUE(exam);
    addSurface(exam, exam->create_batch()->batchNo(), student(exam, 0), QStringLiteral("0"));
    QSignalSpy cleared(window.get(), &Korvane::staleDataCleared);
    emit facade->DetectedDiffVersionSchemaPaper(scanExamId(kChinese));
    MyMessageBox *box = openNotice(window.get());
    ASSERT_NE(box, nullptr);
    box->close();
    ASSERT_TRUE(!cleared.isEmpty() || cleared.wait(10000));
    // Handles events still pending after the first signal, so that a second clearing would show up
    // in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(surfaces(exam), 0);
    EXPECT_EQ(exam->worker()->checkPaused(), 0);
    EXPECT_EQ(openNotices(window.get()), 0);
}
