// The exam scan status page over a real workspace: the subject's students
// from its exam database, the school and student views, the counters and
// the export against the stand-in server.
#include "BanjiExtModel.h"
#include "ExamScanStatus.h"
#include "DQGlobalVariableMgr.h"
#include "ExamUploadModel.h"
#include "GuiFixture.h"
#include "LocalPaperView.h"
#include "ScanPagesTestSupport.h"
#include "StallMonitor.h"
#include "SmallWidgets.h"
#include "UniversalOperateWidget.h"
#include "UploadOperateWidget.h"
#include "UploadSchoolTotalModel.h"
#include "WaitUntil.h"
#include "WaitingMaskWidget.h"
#include "WriteFailures.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <set>

namespace {

using tallmark::test::waitUntil;
using standin::ExportRoutes;
namespace demo = standin::demo;

// Each test gets a page already shown in the fixture's window, but no subject yet: a test calls
// openSubject() and hands the engine to showExam(). The helpers find widgets by object name, so
// renaming one in the page breaks them.
class StatusPage : public ScanPagesFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the page below is built into its window and takes
        // that window's size.
        ScanPagesFixture::SetUp();
        // Filled here but written to the database only by openSubject(), so a test may replace the
        // roster before that call, as the ten-thousand-student test does.
        roster = demo::rosterStudents(QStringLiteral("teacher01"));
        page = new ExamScanStatus(&window);
        page->resize(window.size());
        // Tests check isVisible() on inner widgets, which is true only while the page around them
        // is shown too.
        page->show();
    }

    // Writes the exam, its students and its base information before asking for the engine, whose
    // key is the exam id and subject id joined by an underscore. Arrangement 0 groups students by
    // class, 1 by exam room.
    QSharedPointer<pm::ExamEngine> openSubject(int arrangement = 0)
    {
        const QString examId = QString::fromLatin1(demo::kRosterExamId);
        const QString subjectId = QString::fromLatin1(demo::kRosterRoomSubjectId);
        const QSharedPointer<pm::ExamDao> dao = addExam(examId, subjectId);
        addRoster(dao, roster);
        setBaseInfo(dao, 3, arrangement);
        return engine->examEngine(examId + QLatin1Char('_') + subjectId);
    }

    // The result of findChild() is dereferenced directly, so the name must be that of an existing
    // QLabel on the page.
    QString label(const char *name) const { return page->findChild<QLabel *>(QLatin1String(name))->text(); }
    template <class T>
    T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }

    // The "查看" widgets of the school table, one per distinct place.
    std::vector<UniversalOperateWidget *> schoolButtons() const
    {
        // Rows of one school share a spanned cell in column 7, so widgets of several rows can lie
        // at the same spot. A position already in the set makes insert() report false, and that
        // widget is left out.
        std::vector<UniversalOperateWidget *> list;
        std::set<std::pair<int, int>> places;
        QTableView *table = page->schoolTable();
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            auto *w = qobject_cast<UniversalOperateWidget *>(table->indexWidget(table->model()->index(r, 7)));
            if (w && w->isVisible() && places.insert({w->x(), w->y()}).second)
                list.push_back(w);
        }
        return list;
    }
    // Works only from the school view, because schoolButtons() skips invisible widgets. An id
    // without a button is recorded as a failure, but the calling test goes on.
    void viewSchool(const QString &schoolId)
    {
        for (UniversalOperateWidget *w : schoolButtons()) {
            // Role 257 of the button data holds the school id. The function returns right after
            // the click, so button pointers collected before the view changed are not used again.
            if (w->buttonData(257).toString() == schoolId) {
                QTest::mouseClick(w->findChild<QPushButton *>(), Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button for school " << schoolId.toStdString();
    }
    // Reads the ids in the order of the page's filtered model, so the result reflects the current
    // school, class, state and key filters.
    QStringList listedIds() const
    {
        QStringList ids;
        for (int r = 0; r < page->examUploadModel()->rowCount(); ++r)
            ids << page->examUploadModel()->index(r, 0).data().toString();
        return ids;
    }
    QStringList comboItems(const char *name) const
    {
        auto *box = child<QComboBox>(name);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }

    QList<demo::RosterStudent> roster;
    ExamScanStatus *page = nullptr;
};

// The counters must add up: 30 students are 10 uploaded plus 20 not uploaded. A totals cell such
// as 2/4/12 gives the current user's uploads, all uploads and all students of the school, and the
// three schools hold 12, 12 and 6 students.
TEST_F(StatusPage, ShowsTheSubjectOnceWithSchoolsClassesAndCounters)
{
    const QSharedPointer<pm::ExamEngine> exam = openSubject();
    page->showExam(exam);
    EXPECT_EQ(page->subjectLoads(), 1);
    EXPECT_EQ(page->currentExam(), exam);
    EXPECT_EQ(child<QComboBox>("cbxKaoshi")->currentText(), QStringLiteral("期中考试"));
    EXPECT_EQ(child<QComboBox>("cbxKemu")->currentText(), QStringLiteral("数学"));
    EXPECT_TRUE(page->isSchoolViewShown());
    EXPECT_TRUE(child<QComboBox>("cbxXuexiao")->isVisible());
    EXPECT_FALSE(child<QWidget>("widgetSearch")->isVisible());
    EXPECT_EQ(label("label31"), QStringLiteral("30"));
    EXPECT_EQ(label("label41"), QStringLiteral("10"));
    EXPECT_EQ(label("label51"), QStringLiteral("20"));

    // Schools "1", "12", "2" in this order, one "查看" for each, spans per school.
    UploadSchoolTotalModel *totals = page->uploadSchoolTotalModel();
    // Five rows are two classes of school 1, two of school 12 and one of school 2. Ids sort as
    // text, so "12" stands before "2"; a numeric sort would put it last.
    ASSERT_EQ(totals->rowCount(), 5);
    EXPECT_EQ(totals->index(0, 1).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(totals->index(2, 1).data().toString(), QStringLiteral("12"));
    EXPECT_EQ(totals->index(4, 1).data().toString(), QStringLiteral("2"));
    // The spans follow from those groups: rows 0 and 1, rows 2 and 3, and row 4 alone.
    EXPECT_EQ(page->schoolTable()->rowSpan(0, 0), 2);
    EXPECT_EQ(page->schoolTable()->rowSpan(2, 7), 2);
    EXPECT_EQ(page->schoolTable()->rowSpan(4, 0), 1);
    EXPECT_EQ(schoolButtons().size(), 3u);
    // teacher01 uploaded half of the uploaded students of school 1.
    EXPECT_EQ(totals->index(0, 3).data().toString(), QStringLiteral("2/4/12"));
    EXPECT_EQ(totals->headerData(5, Qt::Horizontal).toString(), QStringLiteral("班级"));
    EXPECT_EQ(page->examUploadModel()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("NORVEL号"));

    // The school box narrows the totals at the next tick.
    auto *schools = child<QComboBox>("cbxXuexiao");
    EXPECT_EQ(comboItems("cbxXuexiao"),
              (QStringList{QStringLiteral("请选择学校"), QStringLiteral("第一中学"), QStringLiteral("第十二中学"),
                           QStringLiteral("实验中学")}));
    // Entry 0 is the prompt, so index 2 is the second school, the one with id 12.
    schools->setCurrentIndex(2);
    // The spy is created after the selection on purpose: the reset has to come later from the
    // event loop. A reset made inside setCurrentIndex() would be missed and the wait would time
    // out.
    QSignalSpy resets(totals, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(resets.wait(3000));
    EXPECT_EQ(totals->rowCount(), 2);
    EXPECT_EQ(schoolButtons().size(), 1u);
}

// Walks through the filters one at a time, putting each back to entry 0 before the next, so every
// expected row count belongs to a single filter on the 12 students of this school.
TEST_F(StatusPage, StudentViewOfOneSchoolWithFiltersAndBack)
{
    page->showExam(openSubject());
    QSignalSpy back(page, &ExamScanStatus::requestBack);
    viewSchool(QStringLiteral("12"));
    EXPECT_FALSE(page->isSchoolViewShown());
    EXPECT_EQ(label("labelSchoolName"), QStringLiteral("第十二中学"));
    EXPECT_TRUE(child<QWidget>("widgetSearch")->isVisible());
    EXPECT_FALSE(child<QComboBox>("cbxXuexiao")->isVisible());
    EXPECT_EQ(page->examUploadModel()->rowCount(), 12);
    // Shown, left to right: row number, id, name, class, upload state.
    QHeaderView *header = page->studentTable()->horizontalHeader();
    // Collects logical column numbers in visual order and skips hidden sections, so one comparison
    // covers order and visibility together.
    QList<int> shown;
    for (int visual = 0; visual < header->count(); ++visual) {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            shown << header->logicalIndex(visual);
    }
    EXPECT_EQ(shown, (QList<int>{24, 0, 12, 11, 22}));
    // The class box lists this school's classes, "1班" too although school 1 has one.
    EXPECT_EQ(comboItems("cbxBanji"),
              (QStringList{QStringLiteral("请选择班级"), QStringLiteral("1班"), QStringLiteral("3班")}));

    child<QComboBox>("cbxZhuangtai")->setCurrentIndex(1); // 未上传
    // Eight students not uploaded here and four uploaded below make up the 12 of the school.
    EXPECT_EQ(page->examUploadModel()->rowCount(), 8);
    for (int r = 0; r < 8; ++r) {
        auto *cell = qobject_cast<UploadOperateWidget *>(
            page->studentTable()->indexWidget(page->examUploadModel()->index(r, 22)));
        // The cell is dereferenced next, so a missing widget must end the test. Filtering has to
        // leave a state widget on every remaining row.
        ASSERT_TRUE(cell) << r;
        EXPECT_EQ(cell->statusLabel()->text(), QStringLiteral("未上传"));
    }
    child<QComboBox>("cbxZhuangtai")->setCurrentIndex(2); // 已上传
    EXPECT_EQ(page->examUploadModel()->rowCount(), 4);
    child<QComboBox>("cbxZhuangtai")->setCurrentIndex(0);
    child<QComboBox>("cbxBanji")->setCurrentIndex(2); // 3班
    EXPECT_EQ(page->examUploadModel()->rowCount(), 6);
    child<QComboBox>("cbxBanji")->setCurrentIndex(0);
    // Both boxes are back at entry 0 here, so the key alone picks the student. The key is sent
    // with Return before the list is checked.
    QTest::keyClicks(child<QLineEdit>("editKey"), QStringLiteral("4000013"));
    QTest::keyClick(child<QLineEdit>("editKey"), Qt::Key_Return);
    EXPECT_EQ(listedIds(), QStringList{QStringLiteral("4000013")});
    // Column 24 numbers the rows as listed, so the only match is number 1 wherever it stood before
    // filtering.
    EXPECT_EQ(page->examUploadModel()->index(0, 24).data().toInt(), 1);
    // Filters never move the counters.
    EXPECT_EQ(label("label31"), QStringLiteral("30"));

    // The back button works in two steps: from the student view it returns to the schools without
    // a signal, and only from the school view does it emit requestBack.
    QTest::mouseClick(child<QToolButton>("btnFanhui"), Qt::LeftButton);
    EXPECT_TRUE(page->isSchoolViewShown());
    EXPECT_EQ(back.count(), 0);
    EXPECT_EQ(child<QComboBox>("cbxXuexiao")->currentIndex(), 0);
    QTest::mouseClick(child<QToolButton>("btnFanhui"), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
}

TEST_F(StatusPage, ExamRoomArrangementSwapsTheColumnAndTheGrouping)
{
    page->showExam(openSubject(1));
    EXPECT_TRUE(page->studentTable()->isColumnHidden(11));
    EXPECT_FALSE(page->studentTable()->isColumnHidden(19));
    // visualIndex() counts hidden sections as well, so 3 means that exactly three sections, hidden
    // or not, stand before the exam room column.
    EXPECT_EQ(page->studentTable()->horizontalHeader()->visualIndex(19), 3);
    EXPECT_EQ(page->uploadSchoolTotalModel()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("考场"));
    // The totals are regrouped too, not just given a new heading: column 5 now holds room names.
    EXPECT_EQ(page->uploadSchoolTotalModel()->index(0, 5).data().toString(), QStringLiteral("第1考场"));
    // The class box still lists classes.
    viewSchool(QStringLiteral("1"));
    EXPECT_EQ(comboItems("cbxBanji").first(), QStringLiteral("请选择班级"));
}

// The arrangement stored later (the server's information arriving after the
// subject is shown) reaches the page with the shown engine's load signal.
TEST_F(StatusPage, FollowsTheShownSubjectsBaseInformationLoads)
{
    const QSharedPointer<pm::ExamEngine> exam = openSubject(0);
    page->showExam(exam);
    EXPECT_FALSE(page->studentTable()->isColumnHidden(11));
    EXPECT_TRUE(page->studentTable()->isColumnHidden(19));
    {
        // The value goes straight into the database, so the page cannot know of it until the
        // signal is emitted. The inner block ends the helper's scope before that.
        PM_DB_HELPER(helper, exam->examDao());
        ASSERT_TRUE(exam->examDao()->updateBaseInfo(helper.database(), QStringLiteral("examRoomArrangement"),
                                                    QStringLiteral("1")));
    }
    emit exam->baseInfoLoadCompleted();
    // Runs pending events, so the check holds whether the page handles the signal at once or
    // through a queued connection.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->studentTable()->isColumnHidden(11));
    EXPECT_FALSE(page->studentTable()->isColumnHidden(19));
    EXPECT_EQ(page->uploadSchoolTotalModel()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("考场"));
    // Once the page is emptied, a late load of that engine changes nothing.
    page->reset();
    {
        // The stored value goes back to 0, so a page still following this engine would hide column
        // 19 again. That column staying visible shows that reset() ended the link.
        PM_DB_HELPER(helper, exam->examDao());
        ASSERT_TRUE(exam->examDao()->updateBaseInfo(helper.database(), QStringLiteral("examRoomArrangement"),
                                                    QStringLiteral("0")));
    }
    emit exam->baseInfoLoadCompleted();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->studentTable()->isColumnHidden(19)) << "not re-labelled after the reset";
}

// Changes one student in the engine's own model, not in the page's, and follows the change through
// the row widget, the counters and the school totals.
TEST_F(StatusPage, UploadStateChangesReachRowsCountersAndTotals)
{
    const QSharedPointer<pm::ExamEngine> exam = openSubject();
    page->showExam(exam);
    viewSchool(QStringLiteral("2"));
    QStandardItemModel *students = exam->studentModel().data();
    int row = -1;
    for (int r = 0; r < students->rowCount(); ++r) {
        // Looks for a student of school 2 (column 7) whose upload state (column 22) is still 0.
        // Only then can the change raise the counters by exactly one.
        if (students->index(r, 7).data().toString() == QLatin1String("2") && students->index(r, 22).data().toInt() == 0) {
            row = r;
            break;
        }
    }
    ASSERT_GE(row, 0);
    const QString id = students->index(row, 0).data().toString();
    // The uploader in column 23 is written before the state in column 22, so it is already in
    // place when the state change is signalled and the upload can count for teacher01.
    students->setData(students->index(row, 23), QStringLiteral("teacher01"));
    students->setData(students->index(row, 22), 1);
    UploadOperateWidget *cell = nullptr;
    // The page's model is filtered to one school, so its row numbers differ from the engine's. The
    // student is found again by id.
    for (int r = 0; r < page->examUploadModel()->rowCount(); ++r) {
        if (page->examUploadModel()->index(r, 0).data().toString() == id)
            cell = qobject_cast<UploadOperateWidget *>(
                page->studentTable()->indexWidget(page->examUploadModel()->index(r, 22)));
    }
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->statusLabel()->text(), QStringLiteral("已上传"));
    EXPECT_TRUE(cell->viewButton()->isVisible());
    // The row widget is checked at once, but the counters may follow later, so the test polls for
    // up to two seconds. One student moves from 20 open to 19, and from 10 uploaded to 11.
    ASSERT_TRUE(waitUntil([&] { return label("label41") == QStringLiteral("11"); }, 2000));
    EXPECT_EQ(label("label51"), QStringLiteral("19"));
    // The totals follow at the model's next tick.
    EXPECT_TRUE(waitUntil([&] { return page->uploadSchoolTotalModel()->index(4, 3).data().toString() == QStringLiteral("2/3/6"); },
                          5000));

    // "查看" opens the student's papers.
    QString shownFor;
    korvanetest::whenShown<LocalPaperView>(&window, [&shownFor](LocalPaperView *view) {
        shownFor = view->valueLabel(1)->text();   // the student's id cell
        view->reject();
    });
    // The handler above is set up before this click, so it can read and close the view even if the
    // click does not return while the view is open. If no view appears, shownFor stays empty and
    // the comparison fails.
    QTest::mouseClick(cell->viewButton(), Qt::LeftButton);
    EXPECT_EQ(shownFor, id);
}

TEST_F(StatusPage, SchoolGroupsAlternateTheirBackground)
{
    page->showExam(openSubject());
    QTableView *table = page->schoolTable();
    // Lets pending layout and paint events run before the picture is taken.
    QTest::qWait(0);
    const QImage shot = table->viewport()->grab().toImage();
    // Samples one pixel of column 5, which has a cell of its own in every row. Three pixels from
    // the left edge, at mid height, it keeps clear of the cell border.
    auto background = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, 5));
        return shot.pixelColor(cell.left() + 3, cell.center().y());
    };
    // Rows of school 1 (group 0) plain, of school 12 (group 1) alternate, of school 2 plain.
    EXPECT_EQ(background(0), background(1));
    EXPECT_EQ(background(2), background(3));
    // Row 1 to row 2 is the step from school 1 to school 12. Together with the equal pairs above,
    // this tells colouring by school from colouring by row.
    EXPECT_NE(background(1), background(2));
    EXPECT_EQ(background(4), background(0));
    EXPECT_EQ(background(2), QColor(0xF6, 0xF9, 0xFC));
}

// Starts from the student view, so reset() must also switch back to the schools, besides dropping
// the engine and emptying both models.
TEST_F(StatusPage, ResetEmptiesThePage)
{
    page->showExam(openSubject());
    viewSchool(QStringLiteral("1"));
    page->reset();
    EXPECT_FALSE(page->currentExam());
    EXPECT_TRUE(page->isSchoolViewShown());
    EXPECT_EQ(label("label31"), QStringLiteral("0"));
    EXPECT_EQ(page->schoolTable()->model()->rowCount(), 0);
    EXPECT_EQ(page->examUploadModel()->rowCount(), 0);
}

// --- export ---------------------------------------------------------------

class StatusExport : public StatusPage
{
protected:
    void SetUp() override
    {
        StatusPage::SetUp();
        ASSERT_TRUE(target.isValid());
        ExamScanStatus::setSaveFileDialog([this](QWidget *, const QString &caption, const QString &path,
                                                 const QString &filter) {
            ++asked;
            askedCaption = caption;
            proposed = path;
            askedFilter = filter;
            return answer;
        });
        answer = target.filePath(QStringLiteral("saved.xlsx"));
    }
    void TearDown() override
    {
        // The dialog hook is static and its lambda holds this fixture's pointer, so it is cleared
        // before the fixture goes away and a later test could call it.
        ExamScanStatus::setSaveFileDialog(nullptr);
        StatusPage::TearDown();
    }
    QString lastToast() const
    {
        const QStringList toasts = korvanetest::toastTexts(const_cast<QWidget *>(&window));
        return toasts.isEmpty() ? QString() : toasts.last();
    }
    // Clicks the button and checks the page immediately, so it relies on the click returning only
    // when the export has ended, whether in success, failure or cancellation.
    void exportNow()
    {
        auto *button = child<QPushButton>("btnDaochu");
        QTest::mouseClick(button, Qt::LeftButton);
        // The overlay and the button come back on every path.
        EXPECT_TRUE(button->isEnabled());
        for (WaitingMaskWidget *overlay : window.findChildren<WaitingMaskWidget *>())
            EXPECT_FALSE(overlay->isVisible());
    }

    // The folder and what was saved in it are removed when the fixture is destroyed.
    QTemporaryDir target;
    QString answer;
    int asked = 0;
    QString askedCaption;
    QString proposed;
    QString askedFilter;
};

TEST_F(StatusExport, SavesTheFileUnderTheProposedName)
{
    page->showExam(openSubject());
    exportNow();
    EXPECT_EQ(lastToast(), QStringLiteral("导出完成!"));
    ASSERT_EQ(asked, 1);
    EXPECT_EQ(askedCaption, QStringLiteral("请选择文件保存位置"));
    EXPECT_EQ(proposed, QDir::homePath() + QDir::separator() + ExportRoutes::fileName());
    EXPECT_EQ(askedFilter, QStringLiteral("*.xlsx (*.xlsx)"));
    QFile saved(answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), ExportRoutes::fileBytes());
    // The request named the subject and the user, signed.
    // The exam engine's own polls may come after it: take the last export.
    QList<standin::Request> exports;
    for (const standin::Request &request : server->requests())
        if (request.path == QStringLiteral("/korvane-api/korvane/export/students"))
            exports << request;
    ASSERT_FALSE(exports.isEmpty());
    const standin::Request &r = exports.last();
    // Returns the first query item of that name, or an empty string when there is none, so a
    // missing item fails its comparison.
    auto item = [&](const char *name) {
        for (const auto &q : r.query)
            if (q.first == QLatin1String(name))
                return q.second;
        return QString();
    };
    EXPECT_EQ(item("action"), QStringLiteral("export"));
    EXPECT_EQ(item("examSubjectID"), QString::fromLatin1(demo::kRosterRoomSubjectId));
    EXPECT_EQ(item("norvelID"), QStringLiteral("teacher01"));
    EXPECT_EQ(item("platform"), QStringLiteral("PC"));
    // Only the presence of the signature is checked here, not its value.
    EXPECT_FALSE(item("sign").isEmpty());
}

TEST_F(StatusExport, EveryServerAnswerEndsWithItsToast)
{
    page->showExam(openSubject());
    // Cuts the page's waiting time to 500 ms, so the case in which the server never answers ends
    // quickly.
    page->setExportTimeout(500);
    const struct
    {
        ExportRoutes::Answer answer;
        QString toast;
        // How often the save dialog may open. An answer that counts as failed must be rejected
        // before the user is asked for a place.
        int dialogs;
    } cases[] = {
        {ExportRoutes::Answer::JsonError, ExportRoutes::errorMessage(), 0},
        {ExportRoutes::Answer::JsonNoMessage, QStringLiteral("导出失败!"), 0},
        {ExportRoutes::Answer::ServerError, QStringLiteral("导出失败!"), 0},
        {ExportRoutes::Answer::NoContentType, QStringLiteral("导出失败!"), 0},
        {ExportRoutes::Answer::Never, QStringLiteral("导出失败!"), 0},
        {ExportRoutes::Answer::NoFileName, QStringLiteral("导出完成!"), 1},
    };
    // The checks after the loop read what the last dialog was given, so the case without a file
    // name, the only one that opens it, has to supply those values.
    for (const auto &c : cases) {
        exportRoutes->setAnswer(c.answer, 5000);
        asked = 0;
        exportNow();
        EXPECT_EQ(lastToast(), c.toast) << int(c.answer);
        EXPECT_EQ(asked, c.dialogs) << int(c.answer);
    }
    // No file name: the home folder itself and every file.
    EXPECT_EQ(proposed, QDir::homePath() + QDir::separator());
    EXPECT_EQ(askedFilter, QStringLiteral("所有文件 (*.*)"));
}

TEST_F(StatusExport, CancelledUnwritableAndNoSubject)
{
    page->showExam(openSubject());
    // A cancel is no failure, so it must show no toast. This part runs first, while the window has
    // had no toast from another export.
    answer.clear(); // the user cancels the dialog
    exportNow();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(korvanetest::toastTexts(&window).isEmpty());

    // The folders in this path do not exist, so the file cannot be opened, and the export must not
    // create them.
    answer = target.filePath(QStringLiteral("missing/folder/saved.xlsx"));
    exportNow();
    EXPECT_EQ(lastToast(), QStringLiteral("无法打开所选文件,导出失败!"));
    EXPECT_FALSE(QFile::exists(answer));

    // Without a subject nothing is asked of the server.
    page->reset();
    // The exports above already reached the server, so the count is compared with this value and
    // not with zero.
    const int before = server->countRequests(QStringLiteral("/korvane-api/korvane/export/students"));
    exportNow();
    EXPECT_EQ(lastToast(), QStringLiteral("导出失败!"));
    EXPECT_EQ(server->countRequests(QStringLiteral("/korvane-api/korvane/export/students")), before);
}

// A disk that cannot take the whole file: the export fails and says so,
// and a file of that name from before stays as it was (never cut short).
TEST_F(StatusExport, AFileTheDiskCannotTakeWholeIsNotSaved)
{
    page->showExam(openSubject());
    {
        // The block closes the file, so its content is on disk before the export starts.
        QFile earlier(answer);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("an earlier export") > 0);
    }
    {
        // The limit holds only inside this block and is gone before the result is read. The test
        // depends on the exported file being larger than 2048 bytes.
        tallmark::test::FileSizeLimit full(2048);
        ASSERT_TRUE(full.ok());
        exportNow();
    }
    EXPECT_EQ(lastToast(), QStringLiteral("导出失败!"));
    QFile saved(answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("an earlier export"));
    // Listing hidden files as well proves that the failed export left no partial or temporary file
    // beside the old one.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("saved.xlsx")});
}

// The key is matched without regard to case or surrounding spaces, and the last filename item
// wins. Percent codes are decoded before the folders are cut off, so "..%2F..%2Fx.xlsx" becomes
// "x.xlsx". Backslashes separate folders too, quotes are kept, and ".." or a missing name gives an
// empty string.
TEST(ExportFileName, OnlyTheFileNamePartOfTheHeader)
{
    const QPair<QByteArray, QString> cases[] = {
        {"attachment;filename=students.xlsx", "students.xlsx"},
        {"attachment; FileName = %E5%AD%A6%E7%94%9F.xlsx ", "学生.xlsx"},
        {"attachment;filename=\"quoted.xlsx\"", "\"quoted.xlsx\""},
        {"attachment;filename=../../etc/passwd", "passwd"},
        {"attachment;filename=..%2F..%2Fx.xlsx", "x.xlsx"},
        {"attachment;filename=C:\\Users\\a.xlsx", "a.xlsx"},
        {"attachment;filename=..", ""},
        {"attachment;filename=a=b.xlsx;filename=c.xlsx", "c.xlsx"},
        {"attachment", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExamScanStatus::fileNameFromDisposition(c.first), c.second) << c.first.constData();
}

} // namespace

namespace {

// Builds schools times classes times perClass students, ordered by school and then class. The
// counter n runs on across all of them, so the ids are unique.
QList<standin::demo::RosterStudent> manyStudents(int schools, int classesPerSchool, int perClass)
{
    QList<standin::demo::RosterStudent> list;
    int n = 0;
    for (int s = 0; s < schools; ++s) {
        for (int c = 0; c < classesPerSchool; ++c) {
            for (int i = 0; i < perClass; ++i, ++n) {
                standin::demo::RosterStudent st;
                st.norvelID = QString::number(5000000 + n);
                st.name = QStringLiteral("学生%1").arg(n);
                st.unitID = QString::number(s + 1);
                st.unitName = QStringLiteral("学校%1").arg(s + 1);
                // School 1 has class ids from 100, school 2 from 200, so they stay distinct for up
                // to 100 classes per school.
                st.classID = QString::number((s + 1) * 100 + c);
                st.className = QStringLiteral("%1班").arg(c + 1);
                // Integer division fills rooms of 30 across class borders: n = 29 is still in room
                // 1, n = 30 starts room 2.
                st.examSiteNum = n / 30 + 1;
                st.examSiteNo = QStringLiteral("第%1考场").arg(st.examSiteNum);
                list.append(st);
            }
        }
    }
    return list;
}

// 1,000 upload-state changes reach a page of 10,000 students in batches, as
// the engine's model updates bring them; the longest event-loop stall
// (goal <= 100 ms) is printed for the record.
TEST_F(StatusPage, StallOfUploadStateChangesOnTenThousandStudents)
{
    // 50 schools of 4 classes with 50 students make 10,000. This must come before openSubject(),
    // which writes the roster.
    roster = manyStudents(50, 4, 50);
    const QSharedPointer<pm::ExamEngine> exam = openSubject();
    QElapsedTimer clock;
    clock.start();
    page->showExam(exam);
    const qint64 firstShow = clock.elapsed();
    ASSERT_EQ(page->examUploadModel()->rowCount(), 10000);
    QStandardItemModel *students = exam->studentModel().data();

    tallmark::test::StallMonitor stall;
    stall.start();
    int changed = 0;
    QTimer feed;
    feed.setInterval(10);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // Each tick changes up to 50 students, so 20 ticks of the 10 ms timer bring all 1,000,
        // with the event loop free to run in between.
        for (int i = 0; i < 50 && changed < 1000; ++i, ++changed) {
            // Every tenth row is changed, from 0 to 9990. With 200 students per school that gives
            // 20 changes in each, hence the 20/20/200 awaited for the first school.
            const int row = changed * 10;
            students->setData(students->index(row, 23), QStringLiteral("teacher01"));
            students->setData(students->index(row, 22), 1);
        }
        if (changed >= 1000)
            feed.stop();
    });
    feed.start();
    ASSERT_TRUE(waitUntil([&] { return changed >= 1000; }, 20000));
    // The monitor keeps running until the counters and totals have caught up, so their delayed
    // updates are part of the measured time.
    ASSERT_TRUE(waitUntil([&] { return label("label41") == QStringLiteral("1000"); }, 5000));
    ASSERT_TRUE(waitUntil(
        [&] { return page->uploadSchoolTotalModel()->index(0, 3).data().toString() == QStringLiteral("20/20/200"); },
        5000));
    stall.stop();
    std::printf("status page, 10000 students: first show %lld ms; 1000 upload-state changes: longest stall %lld ms "
                "over %d samples (goal <= 100 ms)\n",
                static_cast<long long>(firstShow), static_cast<long long>(stall.longestStallMs()), stall.samples());
    // Only the fact that samples were taken is checked. The stall itself is printed and never
    // fails the test, as it depends on the machine.
    EXPECT_GT(stall.samples(), 0);
}

} // namespace

// The export request encodes its values like every other request: an id
// holding "&", "=" or "%" reaches the server as one value and adds no item.
TEST_F(StatusExport, TheRequestEncodesItsValues)
{
    page->showExam(openSubject());
    // Sent unencoded, this id would end at "t01", add a second action and an item x, and its "%26"
    // would be read as "&".
    const QString awkward = QStringLiteral("t01&action=delete&x=%26");
    // The login id belongs to a shared singleton, so it is put back after the export to keep the
    // odd value out of other tests.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(awkward);
    exportNow();
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));
    QList<standin::Request> exports;
    for (const standin::Request &request : server->requests())
        if (request.path == QStringLiteral("/korvane-api/korvane/export/students"))
            exports << request;
    ASSERT_FALSE(exports.isEmpty());
    QStringList actions, ids, names;
    for (const auto &q : exports.last().query) {
        names << q.first;
        if (q.first == QLatin1String("action"))
            actions << q.second;
        if (q.first == QLatin1String("norvelID"))
            ids << q.second;
    }
    // Comparing whole lists also catches duplicates: a second action or norvelID item would make
    // the list longer.
    EXPECT_EQ(actions, QStringList{QStringLiteral("export")});
    EXPECT_EQ(ids, QStringList{awkward});
    EXPECT_FALSE(names.contains(QStringLiteral("x"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(lastToast(), QStringLiteral("导出完成!")) << "the server accepted the signature";
}
