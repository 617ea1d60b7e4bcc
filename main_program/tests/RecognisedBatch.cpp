/*
 * Draws answer cards as numbered JPEG files, keeps a record of what a batch should make of them,
 * and runs such folders through the real engine. The sheet functions return that record as a
 * ScanTruth for comparison with the batch's papers. The fixture adjusts the demo rosters and sets
 * a workspace first; a test then opens a subject, writes a scan folder and imports it.
 */
#include "RecognisedBatch.h"

#include "DemoData.h"
#include "ScanRoutes.h"

#include "cards/OtherLayoutCard.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <opencv2/imgcodecs.hpp>

using tallmark::test::waitUntil;

namespace korvanetest {

QMap<QString, int> ScanTruth::countByKind() const
{
    QMap<QString, int> counts;
    for (const Paper &p : papers)
        ++counts[p.kind];
    return counts;
}

namespace {

namespace oc = tallmark::test::owncard;

// Keeps files and truth in step. side() and write() produce an image without recording it, and
// add() records without drawing, so whoever calls the former must also call add(); paper() does
// both.
class SheetWriter
{
public:
    // m_card is built from m_base, so m_base has to stay declared before it: members are
    // initialised in order of declaration.
    explicit SheetWriter(const QString &folder)
        : m_folder(folder), m_base(standin::demo::ownCardTruth()), m_card(oc::makeFilledCard(m_base))
    {
        QDir().mkpath(folder);
    }

    // Starts from a copy of the base card. The filled and the expected number are set alike, and
    // the base's empty columns are dropped so that they don't carry over to this student.
    oc::CardTruth student(const QString &number) const
    {
        oc::CardTruth t = m_base;
        t.examNumber = t.expectedExamNumber = number.toStdString();
        t.emptyColumns.clear();
        return t;
    }
    void side(const oc::CardTruth &truth, int position)
    {
        oc::SheetRequest request;
        request.surfacePosition = position;
        request.dpi = 150;
        // Captures by reference, which holds because the request is used up within this call.
        request.draw = [&](cv::Mat &upright, double s0) {
            oc::drawFilledSurface(m_card, truth, position, upright, s0);
        };
        write(oc::renderSheet(m_card, request).image);
    }
    void paper(const oc::CardTruth &truth, const QString &kind, const QString &student)
    {
        for (int s = 0; s < int(m_card.surfaces.size()); ++s)
            side(truth, s);
        add(kind, student, int(m_card.surfaces.size()));
    }
    void write(const cv::Mat &image)
    {
        // Padding to four digits makes name order equal writing order up to 9999: 0002.jpg sorts
        // before 0010.jpg.
        const QString name = QStringLiteral("%1.jpg").arg(++m_files, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(cv::imwrite(QDir(m_folder).filePath(name).toStdString(), image, {cv::IMWRITE_JPEG_QUALITY, 90}));
    }
    void add(const QString &kind, const QString &student, int sheets)
    {
        truth.papers.append({kind, student, sheets});
        truth.sheets += sheets;
    }

    ScanTruth truth;

private:
    QString m_folder;
    oc::CardTruth m_base;
    QLNFMarkCardStruct m_card;
    int m_files = 0;
};

} // namespace

// Wraps round at the end of the roster: with 30 students, index 31 gives the same number as index
// 1. A large index therefore repeats students instead of failing.
QString rosterNumber(int index)
{
    const QList<standin::demo::Student> roster = standin::demo::demoStudents();
    return roster.at(index % roster.size()).userCode;
}

ScanTruth writeStudentSheets(const QString &folder, const QStringList &numbers, bool firstSideOnly)
{
    SheetWriter w(folder);
    for (const QString &number : numbers) {
        if (!firstSideOnly) {
            w.paper(w.student(number), QStringLiteral("normal"), number);
            continue;
        }
        // One image and one recorded sheet, so the paper lacks its remaining sides.
        w.side(w.student(number), 0);
        w.add(QStringLiteral("试卷缺页"), number, 1);
    }
    return w.truth;
}

// Students are picked by offset from firstStudent: 1 to 4 are normal, 5 absent, 0 scanned twice, 8
// has another subject, 6 lacks a side, and the bulk starts at 10. The offsets must stay distinct,
// or a paper would turn into a duplicate as well. With firstStudent 20 and a bulk of 2, the extra
// papers belong to indexes 30 and 31.
ScanTruth writeExceptionSheets(const QString &folder, int bulk, int firstStudent)
{
    SheetWriter w(folder);
    auto number = [&](int i) { return rosterNumber(firstStudent + i); };
    const QString normal = QStringLiteral("normal");
    for (int i = 1; i <= 4; ++i)
        w.paper(w.student(number(i)), normal, number(i));
    {
        oc::CardTruth absent = w.student(number(5));
        absent.absent = true;
        w.paper(absent, QStringLiteral("absent"), number(5));
    }
    // One student's card scanned twice: the batch makes one paper of both.
    for (int twice = 0; twice < 2; ++twice)
        w.paper(w.student(number(0)), QString(), QString());
    // The two paper() calls left two entries, which become one here. truth.sheets already includes
    // both copies and stays as it is; the 4 matches it for a card with two surfaces.
    w.truth.papers.removeLast();
    w.truth.papers.last() = {QStringLiteral("试卷重复"), number(0), 4};
    // This number is meant to be missing from the roster, so the truth names no student.
    w.paper(w.student(QStringLiteral("20991234")), QStringLiteral("考生未找到"), QString());
    {
        oc::CardTruth other = w.student(number(8));
        other.subjectCode = other.expectedSubjectCode = "97531";
        w.paper(other, QStringLiteral("考试科目异常"), number(8));
    }
    // Drawn from a different card, so it bypasses side() and is recorded by hand as a single sheet
    // without a student.
    w.write(tallmark::test::renderOtherLayoutCard(standin::demo::thirdCardPage().card));
    w.add(QStringLiteral("识别失败"), QString(), 1);
    w.side(w.student(number(6)), 0);
    w.add(QStringLiteral("试卷缺页"), number(6), 1);
    for (int i = 0; i < bulk; ++i)
        w.paper(w.student(number(10 + i)), normal, number(10 + i));
    return w.truth;
}

namespace {

// Gives every student under `value` the id type `type`.
QJsonValue withStudentIdTypeOfBatch(const QJsonValue &value, int type, bool inStudents = false)
{
    // An array hands the flag on to its elements, while an object sets it afresh for each member
    // by key. For {"studentInfo": [{"a": {}}]} the object in the list gets the type, but the one
    // under "a" doesn't.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(withStudentIdTypeOfBatch(v, type, inStudents));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out = value.toObject();
    // Inserted before the loop starts, because an insertion could invalidate its iterators.
    if (inStudents)
        out.insert(QStringLiteral("studentIDType"), type);
    for (auto it = out.begin(); it != out.end(); ++it)
        if (it->isArray() || it->isObject())
            *it = withStudentIdTypeOfBatch(*it, type, it.key() == QLatin1String("studentInfo"));
    return out;
}

} // namespace

void RecognisedBatchFixture::SetUp()
{
    GuiFixture::SetUp();
    // The demo sheets carry each student's student number, and the term
    // exam's subjects identify students by it (id type 2); their rosters
    // must say so student by student, as the platform's do, or no sheet
    // would find its student.
    standin::ExamDataSet data = exams->data();
    for (const char *subject : {standin::demo::kTermSubjectByClass, standin::demo::kTermSubjectByRoom}) {
        const QString id = QString::fromLatin1(subject);
        data.studentInfo[id] = withStudentIdTypeOfBatch(data.studentInfo.value(id), 2).toObject();
    }
    // The edits above were made to a local copy and take effect with this call, before any test
    // opens a subject.
    exams->setData(data);
    ASSERT_TRUE(work.isValid() && scans.isValid());
    ASSERT_TRUE(pm::EnginePublic::curInstance()->setWorkspace(work.filePath(QStringLiteral("teacher01"))));
}

void RecognisedBatchFixture::TearDown()
{
    // A fresh empty workspace: the engines of this test go with the old one.
    QTemporaryDir spare;
    pm::EnginePublic::curInstance()->setWorkspace(spare.filePath(QStringLiteral("none")));
    GuiFixture::TearDown();
}

// Returns null if the engine gives no exam. If the data doesn't load in time, the failure is
// recorded but the exam is still returned, so the caller goes on with an incomplete one.
QSharedPointer<pm::ExamEngine> RecognisedBatchFixture::openSubject(const char *subjectId, const QString &subjectName)
{
    const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(
        QJsonObject{{"examID", QString::fromLatin1(standin::demo::kTermExamId)},
                    {"examSubjectID", QString::fromLatin1(subjectId)},
                    {"examName", QStringLiteral("2024学年第一学期月考")},
                    {"subjectName", subjectName}});
    EXPECT_TRUE(exam);
    if (!exam)
        return exam;
    exam->studentModel();
    // Both parts load on their own and count as ready at status 2; the wait lasts up to 60
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return exam->baseInfoLastRefreshStatus() == 2 && exam->SchemaInfoLastRefreshStatus() == 2; },
                          60000))
        << "base info " << exam->baseInfoLastRefreshStatus() << " schema " << exam->SchemaInfoLastRefreshStatus();
    return exam;
}

// Gives a new name on each call, 1, 2 and so on, without creating the folder; SheetWriter does
// that.
QString RecognisedBatchFixture::newScanFolder()
{
    return scans.filePath(QString::number(++scanFolders));
}

// truth may be null when the caller doesn't need the expected result.
QString RecognisedBatchFixture::writeScans(int bulk, ScanTruth *truth, int firstStudent)
{
    const QString folder = newScanFolder();
    const ScanTruth written = writeExceptionSheets(folder, bulk, firstStudent);
    if (truth)
        *truth = written;
    return folder;
}

// With wait set, returns after the run has stopped or five minutes have passed; without it, the
// batch is handed back while it may still be running.
QSharedPointer<pm::BatchEngine> RecognisedBatchFixture::importBatch(const QSharedPointer<pm::ExamEngine> &exam,
                                                                    const QString &folder, bool wait)
{
    const QSharedPointer<pm::BatchEngine> batch = exam->create_batch();
    EXPECT_TRUE(batch);
    if (!batch)
        return batch;
    const QSharedPointer<pm::FolderFeeder> feeder = pm::EnginePublic::curInstance()->createFolderFeeder();
    feeder->setRootDir(folder);
    batch->setFeeder(feeder);
    // Connected before start(), so that a run which ends quickly isn't missed.
    QSignalSpy stopped(batch.data(), &pm::Service::stoped);
    batch->start();
    if (wait) {
        EXPECT_TRUE(waitUntil([&] { return stopped.count() > 0; }, 300000)) << "the batch run did not end";
    }
    return batch;
}

} // namespace korvanetest
