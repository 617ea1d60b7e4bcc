// The scan result page over a real workspace (exam and batch engines made
// through the workspace facade) with the batch's papers stored in the exam
// database and listed by the batch's own paper model: counts and pane buttons, filters, the header check box,
// operation cells, following new rows, the floating control, submit, batch
// errors, the end-of-batch summary and the restart.

#include "GuiFixture.h"

#include "DemoData.h"
#include "ExceptionFlags.h"
#include "ExHandlePage.h"
#include "FolderChooser.h"
#include "LocalPaperView.h"
#include "MyMessageBox.h"
#include "PaperOperateWidget.h"
#include "ScanComplete.h"
#include "ScanBatchPapers.h"
#include "ScanHoverCtrlWidget.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "ScanRoutes.h"
#include "SmallWidgets.h"
#include "WaitingMaskWidget.h"
#include "StallMonitor.h"
#include "WaitUntil.h"
#include "feeders/ManualFeeder.h"

#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/EnginePublic.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using korvanetest::setPaperStatus;
using korvanetest::storedCommitId;
using korvanetest::storedSurfaceStatus;
using korvanetest::toastTexts;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

namespace {

using Row = korvanetest::StoredPaper;

// Delivers what is already queued (queued calls, deferred deletes) without
// waiting for anything new.
void flushPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A folder that cannot be made: the facade is left without a usable workspace.
const QString kNoWorkspace = QStringLiteral("/dev/null/no-workspace");

// The deadline of a wait on what other threads do: a batch run ends on its
// worker's thread once that has handed its results over and refreshed the
// batch's statuses in the exam database, which the exam's base-information
// load started by the run writes too; a new batch's row is read back once
// that database is free. They take well under a second, but in a sanitizer
// run beside other programs those threads can be starved far past a few
// seconds; the test main's case limit is what catches a hang. (A box shown or
// closed by the page needs no such wait: it is there at once, or gone at the
// first turn of the event loop.)
constexpr int kOtherThreadsMs = 120000;

// Holds a database's lock on a thread of its own, as a long write of another
// thread does, until it is freed or the deadline has passed.
class HeldDatabase
{
public:
    HeldDatabase(QSharedPointer<pm::BaseDao> dao, int deadlineMs)
        : m_thread([this, dao, deadlineMs] {
              PM_DB_HELPER(hold, dao);
              std::unique_lock<std::mutex> lock(m_mutex);
              m_held = true;
              m_changed.notify_all();
              m_freedInTime = m_changed.wait_for(lock, std::chrono::milliseconds(deadlineMs), [this] { return m_free; });
          })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    ~HeldDatabase()
    {
        free();
        m_thread.join();
    }
    void free()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_changed.notify_all();
    }
    // Freed before the deadline; valid once the lock was given back.
    bool freedInTime()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_freedInTime;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_free = false;
    bool m_freedInTime = false;
    std::thread m_thread;
};

// Runs a page's action while the exam database is held by another thread,
// as a long write holds it: a timer frees it after ten turns of the event
// loop with the page's wait overlay up. The action waits for the database; a
// GUI thread blocked in it lets no timer fire, and the database is freed
// only at the deadline. Returns whether the event loop turned while the
// action waited.
bool eventLoopTurnsWhileTheDatabaseIsHeld(QWidget *page, const QSharedPointer<pm::BaseDao> &dao,
                                          const std::function<void()> &action)
{
    // What is queued before is not held up.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Long enough that a blocked GUI thread cannot pass for a slow machine.
    constexpr int kDeadlineMs = 15000;
    HeldDatabase held(dao, kDeadlineMs);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!page->window()->findChildren<WaitingMaskWidget *>().isEmpty() && ++ticks == 10)
            held.free();
    });
    ticker.start(5);
    action();
    ticker.stop();
    held.free();
    return held.freedInTime();
}

QList<MyMessageBox *> visibleBoxes(QWidget *root)
{
    QList<MyMessageBox *> boxes;
    for (MyMessageBox *box : root->findChildren<MyMessageBox *>())
        if (box->isVisible())
            boxes << box;
    return boxes;
}

class ScanResultPageTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(work.isValid());
        const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
        ASSERT_TRUE(engines->setWorkspace(work.path() + QStringLiteral("/demo")));
        exam = engines->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                               {"examSubjectID", standin::demo::kTermSubjectByClass},
                                               {"examName", QStringLiteral("2024学年第一学期月考")},
                                               {"subjectName", QStringLiteral("英语")}});
        ASSERT_TRUE(exam);
        batch = exam->create_batch();
        ASSERT_TRUE(batch);
        ASSERT_EQ(batch->batchNo(), 1);
        papers = batch->batchPaperModel();
        ASSERT_TRUE(papers);
        page = std::make_unique<ScanResultPage>();
        page->resize(1100, 700);
        page->show();
        page->showBatch(batch);
        // The engine lists a new batch once its row is read back.
        ASSERT_TRUE(waitUntil([&] { return page->batchList()->model()->rowCount() == 1; }, kOtherThreadsMs));
        // The engine regroups papers against the subject's template: it is
        // loaded from the server first.
        ASSERT_TRUE(waitUntil([&] { return exam->SchemaInfoLastRefreshStatus() == 2; }, 20000));
        // The new template then reaches the exam's loader on the engine's worker.
        ASSERT_TRUE(korvanetest::waitForTemplate(exam));
    }
    void TearDown() override
    {
        page.reset();
        setFolderChooser({});
        pm::EnginePublic::curInstance()->setWorkspace(kNoWorkspace);
        GuiFixture::TearDown();
    }
    void add(const QList<Row> &rows, QSharedPointer<pm::BatchEngine> to = {})
    {
        korvanetest::storePapers(to ? to : batch, rows);
    }
    void setStatus(int paperId, int status) { setPaperStatus(batch, paperId, status); }
    int statusOf(int paperId) { return storedSurfaceStatus(batch, paperId); }
    // Records a scanned surface of the batch and the count of its papers in
    // the exam database, so the engine keeps the batch when a run of it ends
    // without new images and the batch list still shows it.
    void keepBatch(const QSharedPointer<pm::BatchEngine> &b)
    {
        const QSharedPointer<pm::ExamDao> dao = b->examDao();
        ASSERT_TRUE(dao);
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.prepare(QStringLiteral("insert into student_surface(surface_id,batch_no) values(?,?)")));
        q.addBindValue(900 + b->batchNo());
        q.addBindValue(b->batchNo());
        ASSERT_TRUE(q.exec());
        ASSERT_TRUE(q.prepare(QStringLiteral("update batch set total_count=(select count(distinct paper_id) from "
                                             "student_surface where batch_no=? and paper_id is not null) "
                                             "where batch_id=?")));
        q.addBindValue(b->batchNo());
        q.addBindValue(b->batchNo());
        ASSERT_TRUE(q.exec());
    }
    QString label(const char *name) { return page->findChild<QLabel *>(QString::fromLatin1(name))->text(); }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QStringList counts() { return {label("labelshu1"), label("labelshu2"), label("labelshu3"), label("labelshu4")}; }
    QList<int> shownIds()
    {
        QList<int> ids;
        for (int r = 0; r < page->queryModel()->rowCount(); ++r)
            ids << page->queryModel()->index(r, 0).data(Qt::EditRole).toInt();
        return ids;
    }

    QTemporaryDir work;
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<pm::BatchEngine> batch;
    QSharedPointer<QAbstractItemModel> papers;
    std::unique_ptr<ScanResultPage> page;
};

} // namespace

TEST_F(ScanResultPageTest, CountsAndPaneButtonsFollowThePapers)
{
    EXPECT_EQ(page->examEngine, exam);
    // The page takes the batch's engine from the exam's cache: another object
    // for the same batch than the one create_batch made.
    ASSERT_TRUE(page->batchEngine);
    EXPECT_EQ(page->batchEngine->batchNo(), batch->batchNo());
    EXPECT_EQ(page->batchList()->model()->rowCount(), 1);
    EXPECT_EQ(page->batchList()->currentIndex().row(), 0);
    EXPECT_EQ(counts(), QStringList({"0", "0", "0", "0"}));
    EXPECT_FALSE(button("btnTijiao")->isEnabled());
    add({{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1},
         {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x1000},
         {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1}});
    EXPECT_EQ(counts(), QStringList({"3", "1", "2", "0"}));
    EXPECT_TRUE(button("btnChuli")->isEnabled());
    EXPECT_FALSE(button("btnTijiao")->isEnabled());
    setStatus(2, 0x40001);
    EXPECT_EQ(counts(), QStringList({"3", "0", "2", "1"}));
    EXPECT_FALSE(button("btnChuli")->isEnabled());
    EXPECT_TRUE(button("btnTijiao")->isEnabled());
    // The batch being scanned cannot be submitted.
    keepBatch(batch);
    batch->setFeeder(pm::EnginePublic::curInstance()->createFolderFeeder());
    page->startAndShowBatch(batch);
    EXPECT_FALSE(button("btnTijiao")->isEnabled());
    batch->stop();
    ASSERT_TRUE(waitUntil([&] { return button("btnTijiao")->isEnabled(); }))
        << counts().join(QLatin1Char(',')).toStdString() << " status " << statusOf(1) << "," << statusOf(2) << ","
        << statusOf(3) << " running " << batch->isRunning();
    whenShown<ScanComplete>(page.get(), [](ScanComplete *d) { d->reject(); });
    // Committed papers leave the table and the counts.
    for (int id = 1; id <= 3; ++id)
        setStatus(id, statusOf(id) | 0x100000);
    EXPECT_EQ(counts(), QStringList({"0", "0", "0", "0"}));
    EXPECT_EQ(page->table()->model()->rowCount(), 0);
    EXPECT_FALSE(button("btnTijiao")->isEnabled());
    EXPECT_FALSE(button("btnChuli")->isEnabled());
}

TEST_F(ScanResultPageTest, StatusFilterTextsAndKeyOnReturn)
{
    add({{1, "2012", QStringLiteral("王伟"), "A", "1", 0x1},
         {2, "2013", QStringLiteral("李芳"), "A", "1", 0x2000},
         {3, "3001", QStringLiteral("张娜"), "B", "2", 0x3000},
         {4, "3002", QStringLiteral("赵敏"), "B", "2", 0x40000}});
    auto *status = page->findChild<QComboBox *>(QStringLiteral("cbxZhuangtai"));
    const QStringList texts = {QStringLiteral("请选择试卷状态"), QStringLiteral("正常试卷"),   QStringLiteral("缺考"),
                               QStringLiteral("考试科目异常"),   QStringLiteral("题卡顺序异常"), QStringLiteral("试卷缺失"),
                               QStringLiteral("识别失败"),       QStringLiteral("未找到考生"),   QStringLiteral("试卷重复")};
    ASSERT_EQ(status->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(status->itemText(i), texts.at(i));
    EXPECT_EQ(status->itemData(5).toString(), QStringLiteral("题卡缺页"));
    status->setCurrentIndex(7);
    EXPECT_EQ(shownIds(), QList<int>({2})) << "a paper that is also a duplicate reads 试卷重复";
    status->setCurrentIndex(8);
    EXPECT_EQ(shownIds(), QList<int>({3}));
    status->setCurrentIndex(0);
    auto *key = page->findChild<QLineEdit *>(QStringLiteral("editKey"));
    QTest::keyClicks(key, QStringLiteral("12"));
    EXPECT_EQ(shownIds().size(), 4) << "typing alone filters nothing";
    QTest::keyClick(key, Qt::Key_Return);
    EXPECT_EQ(shownIds(), QList<int>({1}));
    // Row numbers count the visible rows.
    EXPECT_EQ(page->queryModel()->index(0, 2).data().toInt(), 1);
    // Changing a box applies the typed key as well.
    status->setCurrentIndex(1);
    EXPECT_EQ(shownIds(), QList<int>({1}));
}

TEST_F(ScanResultPageTest, HeaderCheckCoversVisibleRowsOnly)
{
    add({{1, "1", "a", "A", "1", 0x1}, {2, "2", "b", "B", "1", 0x1}, {3, "3", "c", "A", "1", 0x1}});
    page->queryModel()->setFilter(QStringLiteral("A"), {}, {}, {});
    ZWHeaderView *header = page->tableHeader();
    const int x = header->sectionViewportPosition(2) + 5;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    auto checked = [&](int row) { return papers->index(row, 2).data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    EXPECT_TRUE(checked(0));
    EXPECT_FALSE(checked(1)) << "hidden by the filter";
    EXPECT_TRUE(checked(2));
    ASSERT_TRUE(waitUntil([&] { return header->isChecked(); }));
    // Unchecking one visible row through its box clears the header.
    page->queryModel()->setData(page->queryModel()->index(0, 2), Qt::Unchecked, Qt::CheckStateRole);
    ASSERT_TRUE(waitUntil([&] { return !header->isChecked(); }));
    // No visible rows: unchecked.
    page->queryModel()->setFilter(QStringLiteral("C"), {}, {}, {});
    page->updateHeaderCheckState();
    EXPECT_FALSE(header->isChecked());
}

TEST_F(ScanResultPageTest, OperationCellsAskForHandlingOrViewing)
{
    add({{7, "1", "a", "A", "1", 0x1}, {8, "2", "b", "A", "1", 0x20000}});
    QSignalSpy handle(page.get(), &ScanResultPage::showExHandle);
    QSignalSpy view(page.get(), &ScanResultPage::showNormalView);
    auto *w7 = qobject_cast<PaperOperateWidget *>(page->table()->indexWidget(page->queryModel()->index(0, 10)));
    auto *w8 = qobject_cast<PaperOperateWidget *>(page->table()->indexWidget(page->queryModel()->index(1, 10)));
    ASSERT_TRUE(w7 && w8);
    EXPECT_FALSE(w7->handleButton()->isVisibleTo(w7));
    EXPECT_TRUE(w8->handleButton()->isVisibleTo(w8));
    QTest::mouseClick(w8->handleButton(), Qt::LeftButton);
    QTest::mouseClick(w7->viewButton(), Qt::LeftButton);
    ASSERT_EQ(handle.count(), 1);
    EXPECT_EQ(handle.at(0).at(1).toInt(), 8);
    ASSERT_EQ(view.count(), 1);
    EXPECT_EQ(view.at(0).at(1).toInt(), 7);
    // A status change re-labels the existing cell.
    setStatus(8, 0x1);
    EXPECT_FALSE(w8->handleButton()->isVisibleTo(w8));
    // "立刻处理" of the pane asks for the whole batch.
    setStatus(7, 0x8000);
    QTest::mouseClick(button("btnChuli"), Qt::LeftButton);
    ASSERT_EQ(handle.count(), 2);
    EXPECT_EQ(handle.at(1).at(1).toInt(), -1);
}

// A batch of hundreds of papers: the rows on screen carry their operation
// cell wherever the table is scrolled or filtered, a cell asks for its own
// paper, and the table holds about a screenful of cells.
TEST_F(ScanResultPageTest, OperationCellsFollowScrollingAndFiltersOfALongBatch)
{
    for (int i = 1; i <= 300; ++i)
        add({{i, QString::number(20240000 + i), QStringLiteral("考生"), i % 2 ? "A" : "B", "1", i % 3 ? 0x1 : 0x1000}});
    QTableView *table = page->table();
    QScrollBar *bar = table->verticalScrollBar();
    QSignalSpy handle(page.get(), &ScanResultPage::showExHandle);
    QSignalSpy view(page.get(), &ScanResultPage::showNormalView);
    // Every row on screen: a cell with the button its status asks for, which
    // names the row's paper.
    auto clickEachRowOnScreen = [&]() -> int {
        flushPostedEvents();
        int clicked = 0;
        for (int r = 0; r < page->queryModel()->rowCount(); ++r) {
            const QModelIndex cell = page->queryModel()->index(r, 10);
            if (!table->visualRect(cell).intersects(table->viewport()->rect()))
                continue;
            auto *w = qobject_cast<PaperOperateWidget *>(table->indexWidget(cell));
            EXPECT_TRUE(w) << "row " << r << " on screen";
            if (!w)
                continue;
            const int id = page->queryModel()->index(r, 0).data(Qt::EditRole).toInt();
            const bool exception = id % 3 == 0;
            EXPECT_EQ(w->handleButton()->isVisibleTo(w), exception) << "paper " << id;
            QTest::mouseClick(exception ? w->handleButton() : w->viewButton(), Qt::LeftButton);
            QSignalSpy &spy = exception ? handle : view;
            EXPECT_EQ(spy.takeLast().at(1).toInt(), id);
            ++clicked;
        }
        EXPECT_LT(table->findChildren<PaperOperateWidget *>().size(), 2 * clicked + 12);
        return clicked;
    };
    EXPECT_GT(clickEachRowOnScreen(), 3);
    bar->setValue(bar->maximum() / 2);
    EXPECT_GT(clickEachRowOnScreen(), 3);
    bar->setValue(bar->maximum());
    EXPECT_GT(clickEachRowOnScreen(), 3);
    // A status change relabels the cell of a row on screen at the end.
    const int row = table->rowAt(0);
    const int id = page->queryModel()->index(row, 0).data(Qt::EditRole).toInt();
    setStatus(id, id % 3 ? 0x20000 : 0x1);
    auto *changed = qobject_cast<PaperOperateWidget *>(table->indexWidget(page->queryModel()->index(row, 10)));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->paperId(), id);
    EXPECT_EQ(changed->handleButton()->isVisibleTo(changed), id % 3 != 0);
    setStatus(id, id % 3 ? 0x1 : 0x1000);
    // Filtered to the duplicates, the rows that move into view get their
    // cells.
    page->findChild<QComboBox *>(QStringLiteral("cbxZhuangtai"))->setCurrentIndex(8);
    ASSERT_EQ(page->queryModel()->rowCount(), 100);
    EXPECT_GT(clickEachRowOnScreen(), 3);
    bar->setValue(bar->maximum());
    EXPECT_GT(clickEachRowOnScreen(), 3);
}

TEST_F(ScanResultPageTest, FollowsNewRowsAtTheEndAndKeepsTheControlInside)
{
    for (int i = 1; i <= 40; ++i)
        add({{i, QString::number(i), "n", "A", "1", 0x1}});
    QScrollBar *bar = page->table()->verticalScrollBar();
    bar->setValue(bar->maximum());
    add({{41, "41", "n", "A", "1", 0x1}});
    EXPECT_EQ(bar->value(), bar->maximum()) << "a table at its end follows";
    bar->setValue(0);
    add({{42, "42", "n", "A", "1", 0x1}});
    EXPECT_EQ(bar->value(), 0) << "a table scrolled up stays";

    // The start/stop control rests in the page's foot, inside the page and
    // over no row of the table, also when the page shrinks as far as its
    // layout goes.
    ScanHoverCtrlWidget *ctrl = page->hoverControl();
    QTableView *table = page->table();
    for (const QSize size : {page->size(), page->minimumSizeHint()}) {
        page->setMinimumSize(0, 0);
        page->resize(size);
        if (page->layout())
            page->layout()->activate();
        const QRect rows(table->viewport()->mapTo(page.get(), QPoint()), table->viewport()->size());
        EXPECT_TRUE(page->rect().contains(ctrl->geometry())) << size.width() << "x" << size.height();
        EXPECT_FALSE(ctrl->geometry().intersects(rows)) << size.width() << "x" << size.height();
    }
}

TEST_F(ScanResultPageTest, SubmitRefusesOnAnExceptionElseTakesNormalAndAbsentInRowOrder)
{
    add({{5, "1", "a", "A", "1", 0x100001}, {3, "2", "b", "A", "1", 0x1}, {9, "3", "c", "A", "1", 0x40000}});
    QVector<int> ids;
    EXPECT_TRUE(ScanResultPage::submittableIds(papers.data(), ids));
    EXPECT_EQ(ids, QVector<int>({3, 9}));
    add({{11, "4", "d", "A", "1", 0x10000}});
    EXPECT_FALSE(ScanResultPage::submittableIds(papers.data(), ids));
    EXPECT_TRUE(ids.isEmpty());
    page->submitBatch(batch);
    EXPECT_TRUE(toastTexts(page.get()).contains(QStringLiteral("还有异常未处理,请处理完本批次异常之后再提交")));
}

TEST_F(ScanResultPageTest, BatchErrorsAskOrInform)
{
    // A feeder that delivers nothing and ends its run when asked to stop: a
    // folder feeder without a folder would report its missing folder at a
    // moment of its own, and the summary of code 3 would list it or not.
    struct IdleFeeder : tallmark::test::ManualFeeder
    {
        void stop() override
        {
            ManualFeeder::stop();
            finish();
        }
    };
    batch->setFeeder(QSharedPointer<IdleFeeder>::create());
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return batch->isRunning(); }));
    // Codes 1 and 5 ask while the batch runs; once it has ended they only
    // tell what to look at. The duplicate text is the engine's ("有超过5份").
    struct
    {
        int code;
        QString text;
        QString answer;
        bool runningAfter;
    } cases[] = {
        {5, QStringLiteral("您正在扫描的学生试卷，有超过5份与服务器中的重复，您确定要继续扫描吗？"), QStringLiteral("继续扫描"), true},
        {1, QStringLiteral("Sorry,您正在扫描的考试名称或学科与当前考试名称或学科不一致，您是否要继续扫描吗？"),
         QStringLiteral("停止扫描"), false},
        {5, QStringLiteral("本批次有超过5份试卷与服务器中已上传的试卷重复，扫描已结束，请在扫描结果中核对。"),
         QStringLiteral("确定"), false},
        {3, QStringLiteral("文件夹中没有可识别的图像"), QStringLiteral("确定"), false},
    };
    for (const auto &c : cases) {
        const bool asks = (c.code == 1 || c.code == 5) && batch->isRunning();
        page->onBatchError(batch, c.code, QStringLiteral("文件夹中没有可识别的图像"));
        MyMessageBox *box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (MyMessageBox *b : page->findChildren<MyMessageBox *>())
                if (b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        EXPECT_EQ(box->messageLabel()->text(), c.text);
        QStringList buttons;
        QPushButton *answer = nullptr;
        for (QPushButton *b : box->findChildren<QPushButton *>()) {
            if (!b->isVisibleTo(box) || b->text().isEmpty())
                continue;
            buttons << b->text();
            if (b->text() == c.answer)
                answer = b;
        }
        if (asks)
            EXPECT_EQ(buttons, QStringList({QStringLiteral("继续扫描"), QStringLiteral("停止扫描")}));
        else
            EXPECT_EQ(buttons, QStringList({QStringLiteral("确定")}));
        ASSERT_NE(answer, nullptr) << buttons.join(QLatin1Char(',')).toStdString();
        answer->click();
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<MyMessageBox *>().isEmpty(); }));
        // A stop is asked of the run's worker; the run ends when it has stopped.
        if (!c.runningAfter) {
            ASSERT_TRUE(waitUntil([&] { return !batch->isRunning(); }, kOtherThreadsMs)) << c.code;
        }
        EXPECT_EQ(batch->isRunning(), c.runningAfter) << c.code;
    }
}

TEST_F(ScanResultPageTest, SummaryOfAStoppedBatchAndItsChoices)
{
    // A subject whose template and students the server does not hand out:
    // the summary works from the stored papers alone.
    exams->script(QStringLiteral("examSubjectInfo"), {standin::ExamRoutes::Answer::Refused});
    const QSharedPointer<pm::ExamEngine> loading =
        pm::EnginePublic::curInstance()->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                                                {"examSubjectID", standin::demo::kTermSubjectByRoom},
                                                                {"examName", QStringLiteral("2024学年第一学期月考")},
                                                                {"subjectName", QStringLiteral("物理")}});
    ASSERT_TRUE(loading);
    const QSharedPointer<pm::BatchEngine> loadingBatch = loading->create_batch();
    ASSERT_TRUE(loadingBatch);
    page->showBatch(loadingBatch);
    add({{1, "1", "a", "A", "1", 0x1000},
         {2, "2", "b", "A", "1", 0x2000},
         {3, "3", "c", "A", "1", 0x1},
         {4, "4", "d", "A", "1", 0x1},
         {5, "5", "e", "A", "1", 0x40000}},
        loadingBatch);
    QSignalSpy ready(page.get(), &ScanResultPage::showReadyPage);
    QSignalSpy handle(page.get(), &ScanResultPage::showExHandle);
    struct
    {
        const char *button;
        int readyAfter, handleAfter;
    } choices[] = {{"btnContinue", 1, 0}, {"btnHandle", 1, 1}};
    for (const auto &c : choices) {
        page->batch_stoped(loadingBatch);
        ScanComplete *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = page->findChild<ScanComplete *>()) != nullptr; }));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        QStringList cells;
        for (int col = 0; col < 4; ++col)
            cells << table->item(0, col)->text();
        EXPECT_EQ(cells, QStringList({"5", "2", "1", "2"})) << "total, normal, absent, exceptions";
        auto *main = dialog->findChild<QPushButton *>(QStringLiteral("btnHandle"));
        EXPECT_EQ(main->text(), QStringLiteral("异常处理"));
        dialog->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        ASSERT_TRUE(waitUntil([&] { return page->findChild<ScanComplete *>() == nullptr; }));
        EXPECT_EQ(ready.count(), c.readyAfter);
        EXPECT_EQ(handle.count(), c.handleAfter);
    }
    // Deleting the batch (confirmed) marks it deleted in the exam database;
    // its papers leave the batch. A batch is deleted only with its exam's
    // template at hand: here the one an earlier session stored.
    ASSERT_TRUE(loading->isBaseInfoEnsured());
    ASSERT_TRUE(korvanetest::storeTemplate(loading));
    page->batch_stoped(loadingBatch);
    ScanComplete *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = page->findChild<ScanComplete *>()) != nullptr; }));
    whenShown<MyMessageBox>(dialog, [](MyMessageBox *box) { box->done(1); });
    dialog->findChild<QToolButton *>(QStringLiteral("btnDelete"))->click();
    ASSERT_TRUE(waitUntil([&] { return page->findChild<ScanComplete *>() == nullptr; }));
    EXPECT_FALSE(toastTexts(page.get()).contains(QStringLiteral("考试信息尚在加载，请稍后再删除本批次")));
    {
        PM_DB_HELPER(helper, loading->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select batch_status from batch where batch_id=%1").arg(loadingBatch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);
    }
    EXPECT_EQ(loadingBatch->batchPaperModel()->rowCount(), 0);
    // A batch stopped without papers shows nothing.
    page->batch_stoped(loadingBatch);
    flushPostedEvents();
    EXPECT_EQ(page->findChild<ScanComplete *>(), nullptr);
}

TEST_F(ScanResultPageTest, RestartChecksAndTakesTheLastFeederKind)
{
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    keepBatch(batch);
    batch->setFeeder(engines->createFolderFeeder());
    page->startAndShowBatch(batch);
    page->on_widgetCtrl_requestStart();
    EXPECT_TRUE(toastTexts(page.get()).contains(QStringLiteral("当前扫描正在运行")));
    batch->stop();
    ASSERT_TRUE(waitUntil([&] { return !page->hoverControl()->isRunning(); }));

    // After a folder batch the restart asks for a folder; cancelling makes nothing.
    QString caption;
    setFolderChooser([&caption](QWidget *, const QString &c, const QString &) {
        caption = c;
        return QString();
    });
    QSignalSpy started(engines.data(), &pm::EnginePublic::scanningBatchEngineChanged);
    page->on_widgetCtrl_requestStart();
    EXPECT_EQ(caption, QStringLiteral("请选择图片所在文件夹"));
    EXPECT_EQ(started.count(), 0);
    const QString folder = work.path();
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    page->on_widgetCtrl_requestStart();
    ASSERT_EQ(started.count(), 1);
    const auto second = started.at(0).at(1).value<QSharedPointer<pm::BatchEngine>>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->batchNo(), 2);
    EXPECT_EQ(second->getFeederType(), 1);
    EXPECT_EQ(second->examEngine(), exam);
    second->stop();
    ASSERT_TRUE(waitUntil([&] { return !page->hoverControl()->isRunning(); }));

    // The shown exam changes while the exam-room answer is awaited: refused.
    const QSharedPointer<pm::ExamEngine> other =
        engines->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                        {"examSubjectID", standin::demo::kTermSubjectByRoom},
                                        {"examName", QStringLiteral("2024学年第一学期月考")},
                                        {"subjectName", QStringLiteral("物理")}});
    ASSERT_TRUE(other);
    scanRoutes->script(standin::ScanRoutes::Answer::Slow, 400, 1);
    QTimer::singleShot(100, page.get(), [&] { page->showExam(other); });
    started.clear();
    page->on_widgetCtrl_requestStart();
    EXPECT_EQ(page->examEngine, other);
    EXPECT_TRUE(toastTexts(page.get()).contains(QStringLiteral("请选择考试和学科后扫描")));
    EXPECT_EQ(started.count(), 0);

    // No exam shown at all.
    page->showExam({});
    page->on_widgetCtrl_requestStart();
    EXPECT_EQ(started.count(), 0);
}

TEST_F(ScanResultPageTest, ClicksByColumn)
{
    add({{4, "1", "a", "A", "1", 0x1}, {6, "2", "b", "A", "1", 0x1}});
    QTableView *table = page->table();
    auto cellCentre = [&](int row, int column) { return table->visualRect(page->queryModel()->index(row, column)).center(); };
    // A name cell opens the paper viewer at that paper.
    int shownPaper = 0;
    whenShown<LocalPaperView>(page.get(), [&shownPaper](LocalPaperView *view) {
        shownPaper = view->currentPaperId();
        view->reject();
    });
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(1, 5));
    EXPECT_EQ(shownPaper, 6);
    // The check-box column toggles without a viewer.
    shownPaper = 0;
    whenShown<LocalPaperView>(page.get(), [&shownPaper](LocalPaperView *view) {
        shownPaper = view->currentPaperId();
        view->reject();
    });
    page->on_tablePaper_clicked(page->queryModel()->index(0, 2));
    page->on_tablePaper_clicked(page->queryModel()->index(0, 10));
    flushPostedEvents();
    EXPECT_EQ(shownPaper, 0);
    // Without a shown batch nothing opens.
    page->showExam({});
    page->on_tablePaper_clicked(page->queryModel()->index(0, 5));
    flushPostedEvents();
    EXPECT_EQ(shownPaper, 0);
}

TEST_F(ScanResultPageTest, StartWithoutFeederIsCaughtAndEndOfBatchConnectionsGoAfterTheEnd)
{
    // No feeder: the refusal is caught, nothing runs.
    page->startAndShowBatch(batch);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_FALSE(page->hoverControl()->isRunning());
    EXPECT_FALSE(pm::EnginePublic::curInstance()->scanningBatchEngine()) << "a batch that never started is not scanning";

    // A started batch: its end shows the summary once; the end handling is
    // dropped after it ran, so a later stop of the same batch shows nothing.
    const auto second = exam->create_batch();
    ASSERT_TRUE(second);
    add({{1, "1", "a", "A", "1", 0x1}}, second);
    second->setFeeder(pm::EnginePublic::curInstance()->createFolderFeeder());
    page->startAndShowBatch(second);
    ASSERT_TRUE(second->isRunning());
    EXPECT_EQ(pm::EnginePublic::curInstance()->scanningBatchEngine(), second);
    EXPECT_TRUE(page->hoverControl()->isRunning());
    int summaries = 0;
    whenShown<ScanComplete>(page.get(), [&summaries](ScanComplete *d) {
        ++summaries;
        d->reject();
    });
    second->stop();
    ASSERT_TRUE(waitUntil([&] { return summaries == 1; }));
    QSignalSpy stoppedAgain(second.data(), &pm::Service::stoped);
    second->start();
    second->stop();
    ASSERT_TRUE(stoppedAgain.count() > 0 || stoppedAgain.wait());
    flushPostedEvents();
    EXPECT_EQ(summaries, 1);
}

TEST_F(ScanResultPageTest, ANewWorkspaceResetsThePage)
{
    EXPECT_TRUE(page->examEngine);
    ScanPage section;
    section.resultPage()->showBatch(batch);
    ASSERT_TRUE(section.resultPage()->examEngine);
    section.exceptionPage()->showExam(exam);
    ASSERT_TRUE(pm::EnginePublic::curInstance()->setWorkspace(work.path() + QStringLiteral("/other")));
    EXPECT_FALSE(section.resultPage()->examEngine);
    EXPECT_FALSE(section.resultPage()->batchEngine);
    EXPECT_FALSE(section.exceptionPage()->currentExamEngine());
}

// Submitting commits the normal and absent papers in the exam database
// with one new commit id (and nothing else); the page then asks for the
// upload progress of the batch's exam.
TEST_F(ScanResultPageTest, SubmitCommitsThroughTheBatchEngine)
{
    add({{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1},
         {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x40001},
         {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1}});
    QSignalSpy upload(page.get(), &ScanResultPage::showUploadProgress);
    ASSERT_TRUE(button("btnTijiao")->isEnabled());
    QTest::mouseClick(button("btnTijiao"), Qt::LeftButton);
    ASSERT_EQ(upload.count(), 1);
    EXPECT_EQ(upload.at(0).at(0).value<QSharedPointer<pm::ExamEngine>>(), exam);
    const int commit = storedCommitId(batch, 1);
    EXPECT_GE(commit, 10001);
    for (int id : {1, 2, 3}) {
        EXPECT_EQ(storedCommitId(batch, id), commit) << id;
        EXPECT_TRUE(statusOf(id) & 0x100000) << id;
    }
    EXPECT_TRUE(statusOf(2) & 0x40000) << "the absent bit stays " << statusOf(2) << " " << statusOf(1);
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select batch_status from batch where batch_id=%1").arg(batch->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 3);
    }
    // Committed papers leave the table; nothing is left to submit.
    ASSERT_TRUE(waitUntil([&] { return page->table()->model()->rowCount() == 0; }));
    EXPECT_FALSE(button("btnTijiao")->isEnabled());
    page->submitBatch(batch);
    EXPECT_EQ(upload.count(), 1) << "every paper was committed already";

    // A paper with an exception refuses the submit: nothing is committed.
    add({{4, "2024000104", QStringLiteral("赵敏"), "B", "2", 0x1}, {5, "", "", "", "", 0x2000}});
    page->submitBatch(batch);
    EXPECT_TRUE(toastTexts(page.get()).contains(QStringLiteral("还有异常未处理,请处理完本批次异常之后再提交")));
    EXPECT_EQ(storedCommitId(batch, 4), 0);
    EXPECT_FALSE(statusOf(4) & 0x100000);
    EXPECT_EQ(upload.count(), 1);
}

// More papers than one chunk of the engine's commit: all carry one id.
TEST_F(ScanResultPageTest, SubmitOfManyPapersTakesOneCommitId)
{
    QList<Row> rows;
    for (int i = 1; i <= 250; ++i)
        rows.append({i, QString::number(20240000 + i), QStringLiteral("考生"), "A", "1", i % 5 == 0 ? 0x40001 : 0x1});
    add(rows);
    QSignalSpy upload(page.get(), &ScanResultPage::showUploadProgress);
    page->submitBatch(batch);
    ASSERT_EQ(upload.count(), 1);
    const int commit = storedCommitId(batch, 1);
    EXPECT_GE(commit, 10001);
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    ASSERT_TRUE(q.exec(QStringLiteral("select count(distinct paper_id), count(distinct commit_id), min(surface_status & %1) "
                                      "from student_surface where batch_no=%2")
                           .arg(0x100000)
                           .arg(batch->batchNo())));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 250);
    EXPECT_EQ(q.value(1).toInt(), 1);
    EXPECT_EQ(q.value(2).toInt(), 0x100000);
}

// Deleting the checked papers runs on the worker: their surfaces are marked deleted in the exam database and they leave the table.
TEST_F(ScanResultPageTest, DeleteCheckedPapersThroughTheBatchEngine)
{
    add({{1, "1", "a", "A", "1", 0x1}, {2, "2", "b", "A", "1", 0x1}, {3, "3", "c", "A", "1", 0x40001}});
    ASSERT_EQ(page->queryModel()->rowCount(), 3);
    for (int row : {0, 2})
        ASSERT_TRUE(page->queryModel()->setData(page->queryModel()->index(row, 2), Qt::Checked, Qt::CheckStateRole));
    // The delete is confirmed first.
    whenShown<MyMessageBox>(page.get(), [](MyMessageBox *box) { box->done(1); });
    QTest::mouseClick(button("btnShanchu"), Qt::LeftButton);
    EXPECT_TRUE(statusOf(1) & 0x100);
    EXPECT_FALSE(statusOf(2) & 0x100);
    EXPECT_TRUE(statusOf(3) & 0x100);
    EXPECT_FALSE(toastTexts(page.get()).contains(QStringLiteral("删除失败，请稍后再试")));
    ASSERT_TRUE(waitUntil([&] { return shownIds() == QList<int>({2}); }));
    EXPECT_EQ(counts(), QStringList({"1", "0", "1", "0"}));
}

// Every paper of the shown batch checked and deleted: the emptied batch
// leaves the list, and once the overlay goes the page shows the batch that
// takes its place, with its papers and counts (the table takes no papers
// while the delete's rows come in, and the batch shown by then at its end).
TEST_F(ScanResultPageTest, DeletingEveryPaperOfABatchShowsTheBatchThatTakesItsPlace)
{
    add({{1, "1", "a", "A", "1", 0x1}, {2, "2", "b", "A", "1", 0x40001}});
    const QSharedPointer<pm::BatchEngine> second = exam->create_batch();
    ASSERT_TRUE(second);
    add({{3, "3", "c", "A", "1", 0x1}, {4, "4", "d", "A", "1", 0x1}, {5, "5", "e", "A", "1", 0x1}}, second);
    {
        // Its run has ended: without papers it is no longer listed.
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("update batch set batch_status=2 where batch_id=%1").arg(second->batchNo())));
    }
    pm::BatchModelUpdator::reloadRecords(exam->examBatchModel(), exam->examDao(), {second->batchNo()});
    page->showBatch(second);
    ASSERT_TRUE(waitUntil([&] { return shownIds() == QList<int>({3, 4, 5}); }, kOtherThreadsMs));
    ZWHeaderView *header = page->tableHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
    whenShown<MyMessageBox>(page.get(), [](MyMessageBox *box) { box->done(1); });
    QTest::mouseClick(button("btnShanchu"), Qt::LeftButton);
    EXPECT_TRUE(page->findChildren<WaitingMaskWidget *>().isEmpty());
    for (int id : {3, 4, 5})
        EXPECT_TRUE(storedSurfaceStatus(second, id) & 0x100) << id;
    EXPECT_EQ(second->batchPaperModel()->rowCount(), 0);
    ASSERT_TRUE(page->batchEngine);
    EXPECT_EQ(page->batchEngine->batchNo(), batch->batchNo());
    EXPECT_EQ(shownIds(), QList<int>({1, 2}));
    EXPECT_EQ(counts(), QStringList({"2", "0", "1", "1"}));
}

// The shown exam's base information arriving later re-labels the page; a
// started batch is shown again when its exam reports its information ensured,
// until the batch has stopped.
TEST_F(ScanResultPageTest, FollowsTheExamsBaseInformationSignals)
{
    EXPECT_FALSE(page->table()->isColumnHidden(7));
    EXPECT_TRUE(page->table()->isColumnHidden(8));
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("delete from baseinfo where b_key='examRoomArrangement'")));
        ASSERT_TRUE(exam->examDao()->insertBaseInfo(helper.database(), QStringLiteral("examRoomArrangement"),
                                                    QStringLiteral("1")));
    }
    emit exam->baseInfoLoadCompleted();
    flushPostedEvents();
    EXPECT_TRUE(page->table()->isColumnHidden(7));
    EXPECT_FALSE(page->table()->isColumnHidden(8));

    const QSharedPointer<pm::ExamEngine> other =
        pm::EnginePublic::curInstance()->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                                                {"examSubjectID", standin::demo::kTermSubjectByRoom},
                                                                {"examName", QStringLiteral("2024学年第一学期月考")},
                                                                {"subjectName", QStringLiteral("物理")}});
    ASSERT_TRUE(other);
    keepBatch(batch);
    batch->setFeeder(pm::EnginePublic::curInstance()->createFolderFeeder());
    page->startAndShowBatch(batch);
    flushPostedEvents();
    page->showExam(other);
    ASSERT_EQ(page->examEngine, other);
    emit exam->baseInfoEnsured();
    flushPostedEvents();
    EXPECT_EQ(page->examEngine, exam);
    ASSERT_TRUE(page->batchEngine);
    EXPECT_EQ(page->batchEngine->batchNo(), batch->batchNo());
    whenShown<ScanComplete>(page.get(), [](ScanComplete *d) { d->reject(); });
    batch->stop();
    ASSERT_TRUE(waitUntil([&] { return !batch->isRunning() && !page->hoverControl()->isRunning(); }));
    flushPostedEvents();
    page->showExam(other);
    emit exam->baseInfoEnsured();
    flushPostedEvents();
    EXPECT_EQ(page->examEngine, other) << "the stopped batch's connections are gone";
}

// Papers arriving in the engine's bursts keep the event loop moving, the
// counts and the table follow them to the end, and cells are made for the
// rows on screen only. Five hundred show it; the stall figures at 2,000 and
// more come from bench_scan_result_rows. The longest stall is printed for the
// record.
TEST_F(ScanResultPageTest, PapersArrivingInBurstsStall)
{
    constexpr int kPapers = 500;
    tallmark::test::StallMonitor monitor;
    monitor.start();
    int next = 1;
    QTimer feed;
    feed.setInterval(0);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int i = 0; i < 20 && next <= kPapers; ++i, ++next)
            add({{next, QString::number(20240000 + next), QStringLiteral("考生"), "A", "1", next % 10 == 0 ? 0x1000 : 0x1}});
        if (next > kPapers)
            feed.stop();
    });
    feed.start();
    ASSERT_TRUE(waitUntil([&] { return label("labelshu1") == QString::number(kPapers); }, 300000));
    monitor.stop();
    std::printf("longest event-loop stall while %d paper rows arrived in bursts of 20: %lld ms (goal <= 100 ms), "
                "%.1f ms of GUI-thread CPU time\n",
                kPapers, static_cast<long long>(monitor.longestStallMs()), monitor.longestStallCpuMs());
    EXPECT_EQ(counts(), QStringList({QString::number(kPapers), QString::number(kPapers / 10),
                                     QString::number(kPapers - kPapers / 10), QStringLiteral("0")}));
    EXPECT_EQ(page->table()->model()->rowCount(), kPapers);
    // The table followed the papers to the end and holds cells for the rows
    // on screen only.
    flushPostedEvents();
    auto *last = qobject_cast<PaperOperateWidget *>(page->table()->indexWidget(page->queryModel()->index(kPapers - 1, 10)));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->paperId(), kPapers);
    EXPECT_LT(page->table()->findChildren<PaperOperateWidget *>().size(), 60);
}

// Deleting a whole batch (one transaction over all its pages and their
// regrouping) and submitting it wait for the exam database on a worker
// behind the wait overlay: the window keeps turning while another thread
// holds the database, and once the overlay is gone the page shows the
// result.
TEST_F(ScanResultPageTest, BatchWideActionsLeaveTheWindowTurningWhileTheDatabaseIsBusy)
{
    add({{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1},
         {2, "2024000102", QStringLiteral("李芳"), "A", "1", 0x40001},
         {3, "2024000103", QStringLiteral("张娜"), "B", "2", 0x1}});
    ASSERT_EQ(counts(), QStringList({"3", "0", "2", "1"}));
    QSignalSpy upload(page.get(), &ScanResultPage::showUploadProgress);
    EXPECT_TRUE(eventLoopTurnsWhileTheDatabaseIsHeld(page.get(), exam->examDao(), [&] {
        QTest::mouseClick(button("btnTijiao"), Qt::LeftButton);
    })) << "the GUI thread waited for the database in the submit";
    EXPECT_EQ(upload.count(), 1);
    for (int id : {1, 2, 3})
        EXPECT_TRUE(statusOf(id) & 0x100000) << id;
    EXPECT_EQ(page->table()->model()->rowCount(), 0) << "the submitted papers are gone when the overlay goes";
    EXPECT_TRUE(page->findChildren<WaitingMaskWidget *>().isEmpty());

    // A second batch, deleted from its summary ("扫描错了，删除本批次",
    // confirmed).
    const QSharedPointer<pm::BatchEngine> second = exam->create_batch();
    ASSERT_TRUE(second);
    add({{4, "2024000104", QStringLiteral("赵敏"), "B", "2", 0x1}, {5, "", "", "", "", 0x2000}}, second);
    page->showBatch(second);
    auto listed = [&](int batchNo) {
        for (int r = 0; r < page->batchList()->model()->rowCount(); ++r)
            if (page->batchList()->model()->index(r, 0).data().toInt() == batchNo)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return listed(second->batchNo()) && counts() == QStringList({"2", "1", "1", "0"}); },
                          kOtherThreadsMs))
        << counts().join(QLatin1Char(',')).toStdString();
    page->batch_stoped(second);
    ScanComplete *summary = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (summary = page->findChild<ScanComplete *>()) != nullptr; }));
    EXPECT_TRUE(eventLoopTurnsWhileTheDatabaseIsHeld(page.get(), exam->examDao(), [&] {
        summary->done(2);
        // The delete starts once the summary has ended.
        ASSERT_TRUE(waitUntil([&] { return !listed(second->batchNo()); }, kOtherThreadsMs));
    })) << "the GUI thread waited for the database in the delete";
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("select batch_status from batch where batch_id=%1").arg(second->batchNo())));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);
    }
    // Shown deleted once the overlay is gone: its papers have left it, and
    // the list no longer offers it.
    EXPECT_EQ(second->batchPaperModel()->rowCount(), 0);
    EXPECT_EQ(counts(), QStringList({"0", "0", "0", "0"}));
    EXPECT_FALSE(listed(second->batchNo()));
    EXPECT_TRUE(page->findChildren<WaitingMaskWidget *>().isEmpty());
    EXPECT_TRUE(visibleBoxes(page.get()).isEmpty());
}

// A delete the exam database refuses leaves the batch as it was and is told
// in a box with the reason.
TEST_F(ScanResultPageTest, ARefusedBatchDeleteIsToldInABox)
{
    add({{1, "2024000101", QStringLiteral("王伟"), "A", "1", 0x1}});
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("create trigger refuse_batch_update before update on batch "
                                          "begin select raise(abort, 'refused'); end")));
    }
    page->deleteBatch(exam->scanExamId(), batch->batchNo());
    const QList<MyMessageBox *> boxes = visibleBoxes(page.get());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->messageLabel()->text(), QStringLiteral("批次未删除：数据库写入失败，请稍后再试"));
    EXPECT_EQ(counts(), QStringList({"1", "0", "1", "0"}));
    EXPECT_EQ(page->batchList()->model()->rowCount(), 1);
    EXPECT_TRUE(page->findChildren<WaitingMaskWidget *>().isEmpty());
    boxes.first()->done(0);
}
