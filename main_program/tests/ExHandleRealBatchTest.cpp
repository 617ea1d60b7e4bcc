// The exception and normal pages over batches recognised by the real exam
// and batch engines: a scratch workspace, the stand-in server's demo term
// exam, and generated sheets of every kind of paper. Counts per kind follow
// what was drawn, papers of one examinee share a row, the editor's buttons
// walk the list, a paper resolved in the editor leaves it, the subject box
// loads another subject once, and a reset page shows nothing.

#include "RecognisedBatch.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "ExceptionFlags.h"
#include "GroupedPaperModel.h"
#include "ScanRoutes.h"
#include "StallMonitor.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

// The exam box has to show exactly this text, and the made-up engine of an unlisted subject
// carries it too, so that only its subject is unknown to the page.
const QString kExamName = QStringLiteral("2024学年第一学期月考");

// The count strip's number label of each kind.
const struct
{
    // The key into ScanTruth::countByKind(). Its spelling has to match the kinds the sheets were
    // drawn with, because a key that is not found counts as 0 and then expects a hidden box.
    const char *kind;
    const char *box;
    const char *count;
} kStrip[] = {
    {"考试科目异常", "widget1", "label11"},
    {"题卡顺序异常", "widget2", "label21"},
    {"识别失败", "widget3", "label31"},
    {"试卷缺页", "widgetMissSurface", "labelMissSurface1"},
    {"考生未找到", "widget4", "label41"},
    {"试卷重复", "widget5", "label51"},
    {"normal", "widget6", "label61"},
    {"absent", "widget7", "label71"},
};

// Each test opens a page with openPage, then loads it with showBatch or showExam, and waits with
// showsCurrentRow before it reads the list or the editor. The page fills in later event-loop
// turns, so reading straight after a load could still see the state before it.
class ExHandleRealBatchTest : public RecognisedBatchFixture
{
protected:
    void SetUp() override
    {
        RecognisedBatchFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the subject would be opened on a workspace that was not set up.
        if (HasFatalFailure())
            return;
        exam = openSubject(standin::demo::kTermSubjectByClass, QStringLiteral("英语"));
        ASSERT_TRUE(exam);
    }
    void TearDown() override
    {
        // The page goes first because it shows the exam's models, then this reference to the exam,
        // and the workspace under both goes last.
        page.reset();
        exam.reset();
        RecognisedBatchFixture::TearDown();
    }
    // Loads nothing itself, so a test can attach its own spies between opening the page and the
    // first load.
    void openPage(bool exception)
    {
        page = std::make_unique<ExHandlePage>();
        page->setExceptionMode(exception);
        page->route = exception ? QStringLiteral("/korvane/scanpage/exhandlepage")
                                : QStringLiteral("/korvane/scanpage/normalvievpage");
        page->resize(1205, 640);
        page->show();
        // Made before any load, so the first paper shown is counted as well. It listens to this
        // page's editor and therefore has to be made anew with each page.
        shown = std::make_unique<QSignalSpy>(page->editor(), &ExHandleKaohaoError::paperShown);
    }
    // The batch of the exception sheets, recognised.
    QSharedPointer<pm::BatchEngine> exceptionBatch(ScanTruth *truth = nullptr, int bulk = 0)
    {
        ScanTruth written;
        const QString folder = writeScans(bulk, &written);
        if (truth)
            *truth = written;
        return importBatch(exam, folder);
    }
    // Waits until the editor shows the paper of the list's current row.
    bool showsCurrentRow()
    {
        // The exam id is compared along with the paper id, so a paper still shown from another
        // subject does not pass because its number happens to match. An empty list has no valid
        // current index and ends in false when the wait runs out.
        return waitUntil([&] {
            const QModelIndex current = page->list()->currentIndex();
            return current.isValid() && page->currentExamEngine()
                   && page->editor()->scanExamId() == page->currentExamEngine()->scanExamId()
                   && page->editor()->paperId() == page->groupedModel()->index(current.row(), 0).data().toInt();
        });
    }
    // Gives -1 when the list has no current row.
    int currentRow() const { return page->list()->currentIndex().row(); }
    QList<int> listedPapers() const
    {
        // Column 0 holds the paper id. The ids keep the order of the rows, so comparing two such
        // lists also checks that order.
        QList<int> ids;
        for (int r = 0; r < page->groupedModel()->rowCount(); ++r)
            ids << page->groupedModel()->index(r, 0).data().toInt();
        return ids;
    }
    QString count(const char *label) const { return page->findChild<QLabel *>(QString::fromLatin1(label))->text(); }
    // isVisible() is also false while a parent is hidden, so the answer means something only once
    // openPage has shown the page.
    bool boxShown(const char *box) const { return page->findChild<QWidget *>(QString::fromLatin1(box))->isVisible(); }
    template <class T>
    T *editorChild(const char *name) const
    {
        // The search starts at the editor, so a widget of the same name elsewhere on the page is
        // not picked up.
        return page->editor()->findChild<T *>(QString::fromLatin1(name));
    }
    QComboBox *box(const char *name) const { return page->findChild<QComboBox *>(QString::fromLatin1(name)); }

    QSharedPointer<pm::ExamEngine> exam;
    std::unique_ptr<ExHandlePage> page;
    std::unique_ptr<QSignalSpy> shown;
};

} // namespace

TEST_F(ExHandleRealBatchTest, CountsPerKindFollowTheSheetsAndOneExamineeIsOneRow)
{
    ScanTruth truth;
    const auto batch = exceptionBatch(&truth);
    ASSERT_TRUE(batch);
    openPage(true);
    page->showBatch(batch);
    ASSERT_TRUE(showsCurrentRow());
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(page->editor()->batchId(), batch->batchNo());
    EXPECT_EQ(page->currentExamEngine(), exam);

    const QMap<QString, int> kinds = truth.countByKind();
    for (const auto &k : kStrip) {
        SCOPED_TRACE(k.kind);
        // A kind that was not drawn is missing from the map and gives 0, which below means that
        // its box has to be hidden.
        const int expected = kinds.value(QString::fromUtf8(k.kind));
        if (QByteArray(k.kind) == "normal" || QByteArray(k.kind) == "absent") {
            EXPECT_FALSE(boxShown(k.box)) << "the normal page's kinds are not on the exception page";
            continue;
        }
        EXPECT_EQ(boxShown(k.box), expected > 0);
        if (expected > 0) {
            EXPECT_EQ(count(k.count), QString::number(expected));
        }
    }
    // Every exception kind the recognition gives is in the batch.
    for (const char *kind : {"考试科目异常", "识别失败", "试卷缺页", "考生未找到", "试卷重复"})
        EXPECT_EQ(kinds.value(QString::fromUtf8(kind)), 1) << kind;
    // Five kinds with one paper each, every paper in a row of its own.
    EXPECT_EQ(page->groupedModel()->rowCount(), 5);
    EXPECT_FALSE(boxShown("btnFanhui"));

    // A later batch with the first side alone of the same student's card
    // again: over the whole exam both papers miss a page and, being one
    // examinee's, stand in one row. Two papers of one examinee, neither
    // submitted, are also duplicates of each other, which the strip names
    // before the missing page.
    const ScanTruth::Paper missing = truth.papers.last();
    // The steps below need the paper that misses a page, and take it to be the last one drawn.
    // This stops the test if the order of the drawn sheets changes.
    ASSERT_EQ(missing.kind, QStringLiteral("试卷缺页"));
    const QString folder = newScanFolder();
    writeStudentSheets(folder, {missing.student}, true);
    ASSERT_TRUE(importBatch(exam, folder));
    page->showExam(exam);
    ASSERT_TRUE(showsCurrentRow());
    // The batch run's last rows reach the exam's models from the reader
    // thread, possibly after the run has reported its end.
    auto papersOfStudent = [&] {
        // Column 4 holds the student's number. The result is 0 while no row of the student is
        // there, so the wait below keeps polling until the second paper has joined.
        for (int r = 0; r < page->groupedModel()->rowCount(); ++r) {
            if (page->groupedModel()->index(r, 4).data().toString() == missing.student && page->groupedModel()->groupAt(r))
                return page->groupedModel()->groupAt(r)->paperIds.size();
        }
        return 0;
    };
    EXPECT_TRUE(waitUntil([&] { return papersOfStudent() == 2; }));
    // Counted apart from the group's size: two rows for the same student would be wrong even if
    // each of them held both papers.
    int rowsOfStudent = 0;
    for (int r = 0; r < page->groupedModel()->rowCount(); ++r) {
        if (page->groupedModel()->index(r, 4).data().toString() != missing.student)
            continue;
        ++rowsOfStudent;
        ASSERT_TRUE(page->groupedModel()->groupAt(r));
        EXPECT_EQ(page->groupedModel()->groupAt(r)->paperIds.size(), 2);
    }
    EXPECT_EQ(rowsOfStudent, 1);
    // Still five rows, because the new paper joined the row of its student and added none.
    EXPECT_EQ(page->groupedModel()->rowCount(), 5);
    // One duplicate was drawn and both papers of this student now count as duplicates too: 1 + 2 =
    // 3, although those two stand in a single row.
    EXPECT_EQ(count("label51"), QString::number(kinds.value(QStringLiteral("试卷重复")) + 2))
        << "the strip counts papers, not rows";
    // The strip counts a paper under one kind. The paper that was the only one missing a page is
    // now counted as a duplicate, so this kind drops to 0 and its box hides.
    EXPECT_FALSE(boxShown("widgetMissSurface"));
    for (int r = 0; r < page->groupedModel()->rowCount(); ++r) {
        if (page->groupedModel()->index(r, 4).data().toString() == missing.student) {
            // 0x9000 is two bits, 0x8000 and 0x1000. Comparing with the whole mask requires both;
            // a test for non-zero would pass with either one alone. The flags keep both exceptions
            // although the strip names one.
            EXPECT_EQ(page->groupedModel()->index(r, 9).data().toInt() & 0x9000, 0x9000)
                << "a duplicate that misses a page";
        }
    }
}

TEST_F(ExHandleRealBatchTest, TheNormalPageListsNormalAndAbsentPapers)
{
    ScanTruth truth;
    const auto batch = exceptionBatch(&truth);
    ASSERT_TRUE(batch);
    openPage(false);
    page->showBatch(batch);
    ASSERT_TRUE(showsCurrentRow());
    QStringList expected, listed;
    for (const ScanTruth::Paper &p : truth.papers)
        if (p.kind == QLatin1String("normal") || p.kind == QLatin1String("absent"))
            expected << p.student;
    for (int r = 0; r < page->groupedModel()->rowCount(); ++r)
        listed << page->groupedModel()->index(r, 4).data().toString();
    // Compares order as well as content: the rows have to follow the order in which the sheets
    // were drawn.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(count("label61"), QString::number(truth.countByKind().value(QStringLiteral("normal"))));
    EXPECT_EQ(count("label71"), QStringLiteral("1"));
    for (const char *box : {"widget1", "widget2", "widget3", "widgetMissSurface", "widget4", "widget5"})
        EXPECT_FALSE(boxShown(box)) << box;
    // Only the normal page goes back.
    QSignalSpy back(page.get(), &ExHandlePage::requestBack);
    QTest::mouseClick(page->findChild<QWidget *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
}

TEST_F(ExHandleRealBatchTest, TheEditorWalksTheListAndAResolvedPaperLeavesIt)
{
    const auto batch = exceptionBatch();
    ASSERT_TRUE(batch);
    openPage(true);
    page->showBatch(batch);
    ASSERT_TRUE(showsCurrentRow());
    // Taken before anything changes; the expected list after the save and the expected next paper
    // are both worked out from it.
    const QList<int> before = listedPapers();
    ASSERT_EQ(before.size(), 5);

    auto *next = editorChild<QAbstractButton>("btnNextPaper");
    auto *previous = editorChild<QAbstractButton>("btnPrePaper");
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_TRUE(showsCurrentRow());
    EXPECT_EQ(currentRow(), 1);
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_TRUE(showsCurrentRow());
    EXPECT_EQ(currentRow(), 2);
    QTest::mouseClick(previous, Qt::LeftButton);
    ASSERT_TRUE(showsCurrentRow());
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(page->editor()->paperId(), before.at(1));

    // The paper whose student was not found gets a student in the editor.
    int row = -1;
    // A paper can carry several flags at once, so column 9 is first reduced to its top one. The
    // row stays -1 if no paper has 0x2000 on top, and the assertion below stops the test.
    for (int r = 0; r < before.size(); ++r)
        if (topExceptionFlag(page->groupedModel()->index(r, 9).data().toInt()) == 0x2000)
            row = r;
    ASSERT_GE(row, 0);
    ASSERT_LT(row + 1, before.size()) << "a row below moves up";
    page->listYichang_clicked(page->groupedModel()->index(row, 5));
    ASSERT_TRUE(showsCurrentRow());
    ASSERT_EQ(page->editor()->paperId(), before.at(row));
    auto *id = editorChild<QComboBox>("cbxNorvelhao");
    // The number has to belong to a student without a paper in this batch. With a number already
    // used, the saved paper would become a duplicate and stay in the list.
    const QString free = rosterNumber(40);
    const int choice = id->findText(free);
    ASSERT_GE(choice, 0);
    id->setCurrentIndex(choice);
    QTest::mouseClick(editorChild<QPushButton>("btnSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == before.size() - 1; }));
    QList<int> after = before;
    // Removes just the resolved paper, so the comparison also shows that the other four kept their
    // order.
    after.removeAt(row);
    EXPECT_EQ(listedPapers(), after);
    // The editor asked for the next paper: the row that moved up.
    ASSERT_TRUE(showsCurrentRow());
    // The row number stays the same while the paper changes. If row 3 of 0 to 4 is resolved, the
    // paper from row 4 moves up to row 3 and is the one shown.
    EXPECT_EQ(currentRow(), row);
    EXPECT_EQ(page->editor()->paperId(), before.at(row + 1));
    EXPECT_FALSE(boxShown("widget4")) << "no paper without its student is left";
}

TEST_F(ExHandleRealBatchTest, TheSubjectBoxLoadsAnotherSubjectOnce)
{
    ASSERT_TRUE(exceptionBatch());
    const auto physics = openSubject(standin::demo::kTermSubjectByRoom, QStringLiteral("物理"));
    ASSERT_TRUE(physics);
    ASSERT_TRUE(importBatch(physics, writeScans(0, nullptr, 20)));
    openPage(true);
    // Attached before showExam, so that the load it starts is the first reset counted.
    QSignalSpy reloads(page->groupedModel(), &QAbstractItemModel::modelReset);
    page->showExam(exam);
    ASSERT_TRUE(showsCurrentRow());
    // Lets queued calls run before counting. A second load started by filling the boxes could
    // otherwise arrive after the check and go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads.count(), 1) << "filling the boxes loads nothing of its own";
    EXPECT_EQ(shown->count(), 1);
    EXPECT_EQ(box("cbxKaoshi")->currentText(), kExamName);
    EXPECT_EQ(box("cbxKemu")->currentText(), QStringLiteral("英语"));
    EXPECT_EQ(box("cbxKemu")->count(), 2);

    // The user picks the other subject: it loads, its first paper shows.
    box("cbxKemu")->setCurrentIndex(box("cbxKemu")->findText(QStringLiteral("物理")));
    ASSERT_TRUE(showsCurrentRow());
    // One reset from showExam and one from the user's choice.
    EXPECT_EQ(reloads.count(), 2);
    EXPECT_EQ(page->currentExamEngine(), physics);
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(page->editor()->scanExamId(), physics->scanExamId());
    EXPECT_EQ(page->editor()->paperId(), page->groupedModel()->index(0, 0).data().toInt());
}

TEST_F(ExHandleRealBatchTest, FillingTheBoxesFindsTheSubjectOrLeavesThemAlone)
{
    const auto physics = openSubject(standin::demo::kTermSubjectByRoom, QStringLiteral("物理"));
    ASSERT_TRUE(physics);
    openPage(true);
    // Engines the exam list does not know: a subject of no listed exam, and
    // an unlisted subject of a listed exam.
    auto unknownExam = QSharedPointer<pm::ExamEngine>::create();
    // The first argument joins the exam's and the subject's numbers with an underscore. Here the
    // exam itself is unknown to the boxes, while the second engine keeps the listed exam 1002 and
    // has an unlisted subject, 100299.
    unknownExam->setBaseInfo(QStringLiteral("9009_900901"), QStringLiteral("9009"), QStringLiteral("别的考试"),
                             QStringLiteral("900901"), QStringLiteral("语文"));
    auto unknownSubject = QSharedPointer<pm::ExamEngine>::create();
    unknownSubject->setBaseInfo(QStringLiteral("1002_100299"), QStringLiteral("1002"), kExamName,
                                QStringLiteral("100299"), QStringLiteral("语文"));
    // The order matters, because each case starts with the boxes as the case before left them. The
    // unknown exam expects 物理 from the second case, and the unknown subject expects 英语 from the
    // fourth.
    const struct
    {
        const char *name;
        QSharedPointer<pm::ExamEngine> engine;
        QString subject;
    } cases[] = {
        {"the first subject", exam, QStringLiteral("英语")},
        {"the second subject", physics, QStringLiteral("物理")},
        {"no listed exam: the boxes stay", unknownExam, QStringLiteral("物理")},
        {"back to the first", exam, QStringLiteral("英语")},
        {"no listed subject: the boxes stay", unknownSubject, QStringLiteral("英语")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        page->showExam(c.engine);
        QCoreApplication::processEvents();
        EXPECT_EQ(box("cbxKaoshi")->currentText(), kExamName);
        EXPECT_EQ(box("cbxKemu")->currentText(), c.subject);
        // The engine given is loaded even when the boxes could not follow it, so the boxes may
        // name another subject than the one on the page.
        EXPECT_EQ(page->currentExamEngine(), c.engine) << "loading goes on";
    }
}

TEST_F(ExHandleRealBatchTest, AfterAResetNothingShowsUntilTheNextLoad)
{
    const auto batch = exceptionBatch();
    ASSERT_TRUE(batch);
    openPage(true);
    page->showBatch(batch);
    ASSERT_TRUE(showsCurrentRow());
    page->reset();
    EXPECT_EQ(page->editor()->paperId(), -1);
    EXPECT_EQ(page->currentExamEngine(), nullptr);
    const int before = shown->count();
    page->nextPaper();
    // The reset leaves the rows in the grouped model, so a row can still be clicked here and the
    // id in row 2 can still be read below.
    page->listYichang_clicked(page->groupedModel()->index(3, 5));
    QTest::mouseClick(editorChild<QAbstractButton>("btnNextPaper"), Qt::LeftButton);
    // Here the wait is meant to run out: a paper shown late, within 200 ms, fails the test.
    EXPECT_FALSE(waitUntil([&] { return shown->count() > before; }, 200));
    EXPECT_EQ(page->editor()->paperId(), -1);
    // The second argument names the paper to start with, so the list opens on row 2 and not on row
    // 0.
    page->showBatch(batch, page->groupedModel()->index(2, 0).data().toInt());
    ASSERT_TRUE(showsCurrentRow());
    EXPECT_EQ(currentRow(), 2);
}

TEST_F(ExHandleRealBatchTest, TwoHundredSheetsRecognisedWithTheExceptionPageOpenStall)
{
    ScanTruth truth;
    const QString folder = writeScans(90, &truth);
    // 90 is not the number of sheets: together with the exception sheets it has to come to 200,
    // the figure named in the printed line.
    ASSERT_EQ(truth.sheets, 200);
    openPage(true);
    // Shown before anything is imported, so the rows arrive while the page is open and their cost
    // falls within the measured time.
    page->showExam(exam);
    // The page's first paint is not part of the recognition.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->repaint();
    QCoreApplication::processEvents();
    tallmark::test::StallMonitor monitor;
    monitor.start();
    const auto batch = importBatch(exam, folder);
    monitor.stop();
    // Checked after the monitor has stopped, so a failed import does not leave it running when the
    // test returns.
    ASSERT_TRUE(batch);
    // The stall is printed and not asserted, so a slow machine does not fail the test; the goal
    // stands beside the figure for whoever reads the output.
    std::printf("longest event-loop stall while 200 sheets were recognised with the exception page open: %lld ms "
                "(goal <= 100 ms)\n",
                static_cast<long long>(monitor.longestStallMs()));
    // The rows came in as the papers did; the strip counts them.
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() >= 5; }));
    EXPECT_TRUE(boxShown("widget5"));
    EXPECT_TRUE(boxShown("widget1"));
}
