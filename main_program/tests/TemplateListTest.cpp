// The template list and the read-only view in the real main window against
// the stand-in server with its 45 demo templates: paging, the running
// numbers, search (sent as typed and signed, dropped on return), the rule
// that greys "编辑" and "删除", the view with its page buttons and zoom, edit
// and delete from both pages with their confirmations, and the failures.

#include "GuiFixture.h"

#include "DemoData.h"
#include "ObjectStorage.h"
#include "KeguantiAttr.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "PageNavgator.h"
#include "QuestionConflicts.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaList.h"
#include "SchemaListPage.h"
#include "SchemaModel.h"
#include "TihaoComboBox.h"
#include "SchemaPage.h"
#include "UniversalOperateWidget.h"
#include "ViewSchemaPage.h"

#include "WaitUntil.h"
#include "DQLaunchContext.h"

#include "PanelTestSupport.h"

#include "engine/EnginePublic.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <ctime>
#include <functional>

using tallmark::test::waitUntil;

namespace {

const QString kListPath = QStringLiteral("/korvane-api/template");
// A message box as the user saw it.
struct SeenBox
{
    QString text;
    QStringList buttons;       // captions, left to right
    QList<bool> primaryStyled; // green primary style, per button
};

// Answers every message box that shows while `action` runs by clicking the
// button with the caption `answer`; returns what the boxes showed.
QList<SeenBox> answeringListBoxes(const QString &answer, const std::function<void()> &action)
{
    // The list is declared before the timer, so it outlives the callback that writes into it by
    // reference.
    QList<SeenBox> seen;
    QTimer poll;
    poll.setInterval(5);
    // A modal box runs its own event loop and would keep `action` from returning. The timer keeps
    // firing inside that loop, so the box is answered from there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QList<MyMessageBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<MyMessageBox *>(w))
                boxes << box;
            // A box with a parent can be found twice, as a top-level window of its own and as a
            // child of its parent. The "answered" mark keeps the second find from being recorded.
            boxes << w->findChildren<MyMessageBox *>();
        }
        for (MyMessageBox *box : boxes) {
            if (!box->isVisible() || box->property("answered").toBool())
                continue;
            // Marked before the click is posted: the box may still be visible at the next tick, 5
            // ms later, and would otherwise count as a second box.
            box->setProperty("answered", true);
            SeenBox b;
            b.text = box->messageLabel()->text();
            QPushButton *target = nullptr;
            for (int i = 0; i < box->buttonLayout()->count(); ++i)
                if (auto *button = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget())) {
                    b.buttons << button->text();
                    // The whole style sheet is compared, so a button that has the primary style
                    // plus one more rule counts as not primary.
                    b.primaryStyled << (button->styleSheet() == MyMessageBox::primaryStyle());
                    if (button->text() == answer)
                        target = button;
                }
            seen << b;
            // The click is queued so that it runs after this callback has returned; a box that
            // closed right here could be gone while the loop still walks over the pointers. A box
            // without the wanted caption is ended as cancelled, so `action` can't hang, and its
            // captions are still recorded for the test to compare.
            if (target)
                QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
            else
                box->done(QMessageBox::Cancel);
        }
    });
    poll.start();
    // Boxes are noticed only while an event loop runs inside the action. A box that comes up after
    // the action returned is neither answered nor recorded, so callers put their waiting inside it
    // too.
    action();
    return seen;
}

QStringList boxTexts(const QList<SeenBox> &boxes)
{
    QStringList texts;
    for (const SeenBox &b : boxes)
        texts << b.text;
    return texts;
}

// Types the text into the field as an input method commits it.
void type(QLineEdit *field, const QString &text)
{
    // The text goes in at the cursor and replaces a selection, but other text in the field stays.
    // Callers that want exactly `text` clear the field first.
    field->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

// A fixed time zone for the update times (UTC+8, no daylight saving).
class FixedTimeZone
{
public:
    // Both members are read before the body changes the variable. qgetenv gives an empty array for
    // an unset and for an empty TZ alike, so `m_had` keeps the two apart for the destructor.
    FixedTimeZone() : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        // In a POSIX TZ string the number is what must be added to local time to get UTC, so
        // "CST-8" lies eight hours ahead of UTC: 00:00 UTC is 08:00 here.
        qputenv("TZ", "CST-8");
        // The C library may keep the zone it has read before, so it is told to read TZ again, here
        // and after the old value is restored.
        tzset();
    }
    ~FixedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

class TemplateListTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The fake probe is in place before the window exists, so nothing the window starts while
        // opening can meet another one.
        Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
        window = openMainWindow();
        // A failed ASSERT in SetUp() skips the test body but not TearDown(), which therefore has
        // to cope with a null window.
        ASSERT_TRUE(window);
        list = window->schemaPage()->schemaList();
        page = qobject_cast<SchemaListPage *>(list->listStep());
        view = qobject_cast<ViewSchemaPage *>(list->viewStep());
        // qobject_cast gives null for a step of another class, so this stops the test before any
        // helper uses the pointers.
        ASSERT_TRUE(page && view);
    }
    void TearDown() override
    {
        // The window goes before the base fixture is taken down, so it can't outlive what the base
        // provides. reset() on an empty pointer does nothing, which covers a SetUp() that failed
        // early.
        window.reset();
        // /dev/null is not a directory, so no file or folder can exist or be made below this path.
        // Nothing of this test's workspace stays in use for the next one.
        pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
        GuiFixture::TearDown();
    }

    // Runs the action, then waits until the table took `replies` more page
    // replies.
    void awaitReplies(const std::function<void()> &action, int replies = 1)
    {
        // The count is taken before the action, since the action may run the event loop and take
        // the reply itself. With 3 replies applied so far and one expected, the wait ends at 4.
        const int before = page->appliedReplies();
        action();
        // An ASSERT in a helper leaves only the helper. The test is marked as failed but goes on,
        // so later lines may fail as a result of this one.
        ASSERT_TRUE(waitUntil([&] { return page->appliedReplies() >= before + replies; }, 15000));
    }
    void openList()
    {
        awaitReplies([&] { ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemalist"))); });
        ASSERT_TRUE(page->isVisible());
    }
    int rows() const { return page->tableModel()->rowCount(); }
    // Reads the stored value and not a drawn text, so an id keeps its number type. A row or column
    // outside the table gives an invalid QVariant, which turns into 0 or an empty string.
    QVariant cell(int row, int column) const { return page->tableModel()->index(row, column).data(Qt::EditRole); }
    int rowOfSubject(qint64 examSubjectId) const
    {
        // Compared as 64-bit integers: a double can't tell all neighbouring ids above 2^53 apart.
        // The search covers the rows now in the table, so a template on another page gives -1.
        for (int r = 0; r < rows(); ++r)
            if (cell(r, SchemaListPage::ColExamSubjectId).toLongLong() == examSubjectId)
                return r;
        return -1;
    }
    // The first row of a template with that many pages, editable or not.
    int rowWithPages(int pages, bool editable) const
    {
        // The page count comes from the model, but the editable flag from the row's operation
        // widget, where the buttons' data is kept.
        for (int r = 0; r < rows(); ++r)
            if (cell(r, SchemaListPage::ColPageCount).toInt() == pages
                && page->operateWidget(r)->buttonData(SchemaListPage::DataEditable).toBool() == editable)
                return r;
        return -1;
    }
    QPushButton *operation(int row, int id) const
    {
        UniversalOperateWidget *w = page->operateWidget(row);
        return w ? w->button(id) : nullptr;
    }
    void clickOperation(int row, int id)
    {
        QPushButton *b = operation(row, id);
        ASSERT_TRUE(b);
        // Sends real mouse events, which a disabled button ignores, so a test can also click a
        // grey button and check that nothing happened.
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void clickPageButton(const QString &number)
    {
        for (QPushButton *b : page->pageBar()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == number) {
                // The captions are compared as text among the visible buttons. The loop ends right
                // after the click, because the reply may change the page bar and leave the
                // remaining pointers of the list stale.
                awaitReplies([&] { QTest::mouseClick(b, Qt::LeftButton); });
                return;
            }
        FAIL() << "no page button " << number.toStdString();
    }
    // The decoded query of the newest list request.
    QMap<QString, QString> lastListQuery() const
    {
        const QList<standin::Request> asked = exams->asked(QStringLiteral("templateList"));
        // A name that occurs twice in the query keeps its last value, and the map is empty when no
        // list was requested yet. contains() tells a missing parameter from an empty one.
        QMap<QString, QString> q;
        if (!asked.isEmpty())
            for (const auto &item : asked.last().query)
                q.insert(item.first, item.second);
        return q;
    }
    // Views the row; waits until the view shows its template's pages.
    void viewRow(int row, int pages)
    {
        clickOperation(row, SchemaListPage::ButtonView);
        // Checked without waiting: the switch to the view has to happen within the click. The
        // template itself arrives later, which is why the page count is waited for.
        ASSERT_TRUE(view->isVisible());
        ASSERT_TRUE(waitUntil([&] { return view->schemaEditWidget()->surfaceCount() == pages; }, 15000))
            << view->schemaEditWidget()->surfaceCount();
    }
    void setRecords(const QList<standin::TemplateRecord> &records)
    {
        // Copies the whole data set and swaps just the list, so the demo templates, paper
        // structures and the rest stay as they were.
        standin::ExamDataSet data = exams->data();
        data.templateList = records;
        exams->setData(data);
    }

    std::unique_ptr<Korvane> window;
    // The section's editor opened the template of these ids on its edit step.
    void expectEditorOpened(qint64 examId, const QString &examName, qint64 subjectId, const QString &subjectName)
    {
        SchemaEditorPage *editor = window->schemaPage()->editorPage();
        // Both conditions are needed: the editor page may be visible while its stack still shows
        // another step. The canvas is read only after that.
        ASSERT_TRUE(waitUntil([&] { return editor->isVisible() && editor->stack()->currentWidget() == editor->editPage(); },
                              30000));
        // The ids and names are read back from the canvas, so they have been through the whole way
        // from the table or the view into the editor.
        const SchemaEditWidget *canvas = editor->editPage()->editor();
        EXPECT_EQ(canvas->examId(), examId);
        EXPECT_EQ(canvas->examName(), examName);
        EXPECT_EQ(canvas->examSubjectId(), subjectId);
        EXPECT_EQ(canvas->subjectName(), subjectName);
    }
    SchemaList *list = nullptr;
    SchemaListPage *page = nullptr;
    ViewSchemaPage *view = nullptr;
};

} // namespace

// With 45 records and 20 to a page, page 3 holds the last 5. Its first number is (3 - 1) * 20 + 1
// = 41, so the numbering goes on across pages and doesn't start again at 1.
TEST_F(TemplateListTest, PagesNumberTheirRowsAndShowTheRecordsExactly)
{
    // Set before the list is opened, because the times become text when the rows are filled.
    FixedTimeZone zone;
    openList();
    EXPECT_EQ(lastListQuery().value(QStringLiteral("page")), QStringLiteral("1"));
    EXPECT_EQ(lastListQuery().value(QStringLiteral("pageSize")), QStringLiteral("20"));
    // Without a search the parameter is left out altogether, not sent with an empty value.
    EXPECT_FALSE(lastListQuery().contains(QStringLiteral("examName")));
    ASSERT_EQ(rows(), 20);
    for (int r = 0; r < 20; ++r)
        EXPECT_EQ(cell(r, SchemaListPage::ColNumber).toInt(), r + 1);
    EXPECT_EQ(page->pageBar()->totalCount(), 45);
    // Shown columns and their headers; ids and states are hidden.
    QStandardItemModel *m = page->tableModel();
    // The column order is checked by plain numbers here, since the header texts and the hidden
    // columns below are tied to these positions.
    EXPECT_EQ(m->columnCount(), 11);
    const QStringList headers = {"序号", "", "考试名称", "", "", "学科", "", "", "页数", "更新时间", "操作"};
    for (int c = 0; c < 11; ++c) {
        if (c != 6 && c != 7) { // the states' columns get no header
            EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), headers[c]) << c;
        }
        const bool hidden = c == 1 || c == 3 || c == 4 || c == 6 || c == 7;
        EXPECT_EQ(page->table()->isColumnHidden(c), hidden) << c;
    }
    // The newest record: the demo exam's subject, 1733036645999 ms in UTC+8.
    EXPECT_EQ(cell(0, SchemaListPage::ColExamName).toString(), QString::fromUtf8(standin::demo::kExamName));
    EXPECT_EQ(cell(0, SchemaListPage::ColSubjectName).toString(), QStringLiteral("数学"));
    // 1733036645 s is 07:04:05 UTC and so 15:04:05 in this zone. The remaining 999 ms are dropped;
    // rounding would show 15:04:06.
    EXPECT_EQ(cell(0, SchemaListPage::ColModifyDate).toString(), QStringLiteral("2024-12-01 15:04:05"));
    // The id above 2^53 arrives exactly, in the cell and in the row's operations.
    const qint64 big = QByteArray(standin::demo::kBigExamSubjectId).toLongLong();
    const int bigRow = rowOfSubject(big);
    ASSERT_GE(bigRow, 0);
    EXPECT_EQ(page->operateWidget(bigRow)->buttonData(SchemaListPage::DataExamSubjectId).toLongLong(), big);

    clickPageButton(QStringLiteral("3"));
    EXPECT_EQ(lastListQuery().value(QStringLiteral("page")), QStringLiteral("3"));
    ASSERT_EQ(rows(), 5);
    EXPECT_EQ(cell(0, SchemaListPage::ColNumber).toInt(), 41);
    EXPECT_EQ(cell(4, SchemaListPage::ColNumber).toInt(), 45);
}

TEST_F(TemplateListTest, UpdateTimesDropTheirMillisecondsInLocalTime)
{
    FixedTimeZone zone;
    // The cases sit at the edges of a second: 0 and 999 ms show the same time, and 1733036645999
    // and 1733036646000 differ by one second though they lie 1 ms apart. The last one is half a
    // second before New Year in UTC+8, where rounding up would change the day, month and year as
    // well.
    const struct
    {
        qint64 ms;
        const char *shown;
    } cases[] = {
        {0, "1970-01-01 08:00:00"},
        {999, "1970-01-01 08:00:00"},
        {1733036645999, "2024-12-01 15:04:05"},
        {1733036646000, "2024-12-01 15:04:06"},
        {1704038399500, "2023-12-31 23:59:59"},
    };
    QList<standin::TemplateRecord> records;
    for (const auto &c : cases) {
        standin::TemplateRecord r;
        r.examID = 1;
        // Gives the ids 100, 101 and so on, so no two records share a subject.
        r.examSubjectID = 100 + records.size();
        r.examName = QStringLiteral("时间");
        r.modifyDate = c.ms;
        records << r;
    }
    setRecords(records);
    openList();
    // The rows are compared with the cases by index. This needs fewer cases than one page holds,
    // and a list that keeps the order of the records, which are not sorted by time.
    ASSERT_EQ(rows(), int(sizeof cases / sizeof cases[0]));
    for (int r = 0; r < rows(); ++r)
        EXPECT_EQ(cell(r, SchemaListPage::ColModifyDate).toString(), QString::fromLatin1(cases[r].shown)) << r;
}

TEST_F(TemplateListTest, EditAndDeleteAreOfferedOnlyWhileTheExamIsOpenAndUnscanned)
{
    // Edit and delete need both values to fit: scanStatus 0 and an examStatus of 2, 3 or 7. So {7,
    // 0} is editable, {7, 1} fails on the scan, and {1, 0} and {8, 0} fail on the exam although
    // nothing was scanned.
    const struct
    {
        int examStatus;
        int scanStatus;
        bool editable;
    } cases[] = {
        {1, 0, false}, {1, 1, false}, {2, 0, true},  {2, 1, false}, {3, 0, true},
        {7, 0, true},  {7, 1, false}, {7, 2, false}, {8, 0, false}, {8, 1, false},
    };
    QList<standin::TemplateRecord> records;
    for (const auto &c : cases) {
        standin::TemplateRecord r;
        r.examID = 3000;
        // The name carries the pair, such as "状态7-1", and the trace below prints it, so a failure
        // tells which case it belongs to.
        r.examName = QStringLiteral("状态%1-%2").arg(c.examStatus).arg(c.scanStatus);
        r.examSubjectID = 300000 + records.size();
        r.examStatus = c.examStatus;
        r.scanStatus = c.scanStatus;
        records << r;
    }
    setRecords(records);
    openList();
    ASSERT_EQ(rows(), int(sizeof cases / sizeof cases[0]));
    const QString green = QStringLiteral("#2BD48D"), grey = QStringLiteral("#BDC5CD");
    for (int r = 0; r < rows(); ++r) {
        SCOPED_TRACE(cell(r, SchemaListPage::ColExamName).toString().toStdString());
        const bool editable = cases[r].editable;
        UniversalOperateWidget *w = page->operateWidget(r);
        ASSERT_TRUE(w);
        // The rule must show in three places that could drift apart: the flag kept with the row,
        // the enabled state of the buttons and their colour. The view button stays green and
        // enabled in each case.
        EXPECT_EQ(w->buttonData(SchemaListPage::DataEditable).toBool(), editable);
        EXPECT_TRUE(operation(r, SchemaListPage::ButtonView)->isEnabled());
        EXPECT_TRUE(operation(r, SchemaListPage::ButtonView)->styleSheet().contains(green));
        for (int id : {SchemaListPage::ButtonEdit, SchemaListPage::ButtonDelete}) {
            EXPECT_EQ(operation(r, id)->isEnabled(), editable) << id;
            EXPECT_TRUE(operation(r, id)->styleSheet().contains(editable ? green : grey)) << id;
        }
    }
    // A grey "编辑" does nothing when clicked.
    clickOperation(0, SchemaListPage::ButtonEdit);
    // Row 0 is the case {1, 0}, whose edit button is disabled.
    EXPECT_FALSE(window->schemaPage()->editorPage()->isVisible());
}

// Search texts travel encoded and signed: the server decodes exactly what was
// typed, from page 1; coming back from the view drops the search again.
TEST_F(TemplateListTest, SearchSendsTheTypedTextFromPageOneAndReturningDropsIt)
{
    openList();
    // Starts on page 2, whose first row is number 21, so that the page 1 sent by the first search
    // can't simply be the page already shown.
    clickPageButton(QStringLiteral("2"));
    ASSERT_EQ(cell(0, SchemaListPage::ColNumber).toInt(), 21);

    // The texts are chosen for what goes wrong without proper encoding: "&" and "=" would split
    // the query, "+" would arrive as a space, and "%41" would arrive as "A" and then match the
    // "A&B" names instead of finding nothing.
    const struct
    {
        const char *typed;
        int found;
    } cases[] = {{"A&B", 4}, {"期末考试", 12}, {"a=b", 0}, {"1+1", 0}, {"%41", 0}, {"高三一模", 4}, {"(补考)", 4}};
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        // The earlier search text is still in the box and the new one would be added to it.
        page->searchBox()->clear();
        type(page->searchBox(), typed);
        awaitReplies([&] { QTest::mouseClick(page->searchButton(), Qt::LeftButton); });
        const QMap<QString, QString> q = lastListQuery();
        EXPECT_EQ(q.value(QStringLiteral("examName")), typed);
        EXPECT_EQ(q.value(QStringLiteral("page")), QStringLiteral("1"));
        EXPECT_TRUE(q.contains(QStringLiteral("sign")));
        EXPECT_EQ(rows(), c.found);
        // The total follows the search as well, so the page bar offers pages for the matches and
        // not for all 45 templates.
        EXPECT_EQ(page->pageBar()->totalCount(), c.found);
        for (int r = 0; r < rows(); ++r)
            EXPECT_TRUE(cell(r, SchemaListPage::ColExamName).toString().contains(typed));
    }
    // Return in the box searches too; an empty box sends no exam name.
    page->searchBox()->clear();
    type(page->searchBox(), QStringLiteral("高一"));
    awaitReplies([&] { QTest::keyClick(page->searchBox(), Qt::Key_Return); });
    EXPECT_EQ(lastListQuery().value(QStringLiteral("examName")), QStringLiteral("高一"));
    // The next step views row 0, so the search must have left rows in the table.
    ASSERT_EQ(rows(), 4);

    // To the view and back: the list asks again without the exam name while
    // the box still shows it.
    viewRow(0, cell(0, SchemaListPage::ColPageCount).toInt());
    awaitReplies([&] { QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton); });
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(lastListQuery().contains(QStringLiteral("examName")));
    // The text in the box and the search in force are two things: returning drops the search but
    // leaves the text, so the box can show a name while the table is unfiltered.
    EXPECT_EQ(page->searchBox()->text(), QStringLiteral("高一"));
    EXPECT_EQ(rows(), 20);

    page->searchBox()->clear();
    awaitReplies([&] { QTest::mouseClick(page->searchButton(), Qt::LeftButton); });
    EXPECT_FALSE(lastListQuery().contains(QStringLiteral("examName")));
}

TEST_F(TemplateListTest, ViewShowsTheTemplateWithItsPagesAndHandsItOn)
{
    openList();
    // Both rows are picked before the view opens. They must be editable ones, because the flag is
    // compared below and the editor is opened from the second.
    const int three = rowWithPages(3, true), one = rowWithPages(1, true);
    ASSERT_GE(three, 0);
    ASSERT_GE(one, 0);
    viewRow(three, 3);
    // A reference to the list's own values, which the click on the row has filled; they are how
    // the chosen row gets from the table to the view.
    const QMap<QString, QVariant> &values = list->values();
    EXPECT_EQ(values.value(QStringLiteral("examID")).toLongLong(), cell(three, SchemaListPage::ColExamId).toLongLong());
    EXPECT_EQ(values.value(QStringLiteral("examSubjectID")).toLongLong(),
              cell(three, SchemaListPage::ColExamSubjectId).toLongLong());
    EXPECT_EQ(values.value(QStringLiteral("examName")).toString(), cell(three, SchemaListPage::ColExamName).toString());
    EXPECT_EQ(values.value(QStringLiteral("courseName")).toString(),
              cell(three, SchemaListPage::ColSubjectName).toString());
    EXPECT_EQ(values.value(QStringLiteral("templateEditable")).toBool(), true);
    EXPECT_EQ(view->examInfoLabel()->text(), QStringLiteral("%1 — %2").arg(cell(three, SchemaListPage::ColExamName).toString(),
                                                                          cell(three, SchemaListPage::ColSubjectName).toString()));
    QList<QPushButton *> buttons = view->surfaceButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("1"));
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("3"));
    EXPECT_TRUE(buttons[0]->isChecked());
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // The index counts from 0 and the captions from 1, so the button "3" leads to index 2. The
    // checks below make sure that the old button is released when the new one is checked.
    EXPECT_EQ(view->schemaEditWidget()->currentSurfaceIndex(), 2);
    EXPECT_TRUE(buttons[2]->isChecked());
    EXPECT_FALSE(buttons[0]->isChecked());

    // Back, then a one-page template: one button is left.
    awaitReplies([&] { QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton); });
    // `one` was found before the list was loaded again, so this relies on the same first page
    // coming back in the same order.
    viewRow(one, 1);
    // The canvas may have its single page before the buttons are rebuilt, so their count gets a
    // wait of its own.
    EXPECT_TRUE(waitUntil([&] { return view->surfaceButtons().size() == 1; }));
    EXPECT_EQ(view->schemaEditWidget()->examSubjectId(), cell(one, SchemaListPage::ColExamSubjectId).toLongLong());

    // Edit from the view opens the editor with what the canvas holds.
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("btnEditTemplate")), Qt::LeftButton);
    // The expected values come from the table, which still holds its rows while the view and the
    // editor are shown.
    expectEditorOpened(cell(one, SchemaListPage::ColExamId).toLongLong(), cell(one, SchemaListPage::ColExamName).toString(),
                       cell(one, SchemaListPage::ColExamSubjectId).toLongLong(),
                       cell(one, SchemaListPage::ColSubjectName).toString());
}

TEST_F(TemplateListTest, ZoomOnTheViewStopsAtItsLimits)
{
    openList();
    viewRow(0, 1);
    auto *zoomIn = view->findChild<QPushButton *>(QStringLiteral("btnZoominView"));
    auto *zoomOut = view->findChild<QPushButton *>(QStringLiteral("btnZoomoutView"));
    ASSERT_TRUE(zoomIn && zoomOut);
    // The label is compared after each click, so a label that is right only at the limit would be
    // caught.
    for (int i = 0; i < 60; ++i) {
        QTest::mouseClick(zoomIn, Qt::LeftButton); // the picture gets smaller
        EXPECT_EQ(view->scaleLabel()->text(), QStringLiteral("%1%").arg(view->schemaEditWidget()->zoomPercent()));
    }
    // 60 clicks are meant to be more than the way down needs; the surplus ones must leave the zoom
    // at 25 percent.
    EXPECT_EQ(view->schemaEditWidget()->zoomPercent(), 25);
    EXPECT_EQ(view->scaleLabel()->text(), QStringLiteral("25%"));
    // From 25 to 1000 percent is 975 points, so 60 clicks arrive only if a step averages at least
    // 16.25 points. A finer zoom step would need more clicks here.
    for (int i = 0; i < 60; ++i)
        QTest::mouseClick(zoomOut, Qt::LeftButton);
    EXPECT_EQ(view->schemaEditWidget()->zoomPercent(), 1000);
    EXPECT_EQ(view->scaleLabel()->text(), QStringLiteral("1000%"));
}

TEST_F(TemplateListTest, EditFromTheListOpensTheEditorWithTheExactIds)
{
    openList();
    const qint64 big = QByteArray(standin::demo::kBigExamSubjectId).toLongLong();
    const int row = rowOfSubject(big);
    ASSERT_GE(row, 0);
    // A disabled button would ignore the click, and the failure would then show up only after the
    // long wait for the editor.
    ASSERT_TRUE(operation(row, SchemaListPage::ButtonEdit)->isEnabled());
    clickOperation(row, SchemaListPage::ButtonEdit);
    // The subject id is passed as parsed from the demo data and not read from the cell, so a
    // rounded cell couldn't hide a rounded id in the editor.
    expectEditorOpened(cell(row, SchemaListPage::ColExamId).toLongLong(), cell(row, SchemaListPage::ColExamName).toString(),
                       big, cell(row, SchemaListPage::ColSubjectName).toString());
}

TEST_F(TemplateListTest, DeleteFromTheListAsksWithGreenConfirmFirstThenDeletesAndReloads)
{
    openList();
    const qint64 big = QByteArray(standin::demo::kBigExamSubjectId).toLongLong();
    const int row = rowOfSubject(big);
    ASSERT_GE(row, 0);
    // The id is added as its original digits, so the path shows whether the client kept every one
    // of them.
    const QString path = QStringLiteral("/korvane-api/template/") + QString::fromLatin1(standin::demo::kBigExamSubjectId);

    // Cancelled: nothing is sent.
    QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("取消"), [&] { clickOperation(row, SchemaListPage::ButtonDelete); });
    // Stops here unless exactly one box came up, since the next lines read element 0.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("确认要删除题卡模板吗?\r\n题卡模板删除后不可恢复！"));
    EXPECT_EQ(boxes[0].buttons, (QStringList{"确定", "取消"}));
    EXPECT_EQ(boxes[0].primaryStyled, (QList<bool>{true, false}));
    // Counted right after the cancelled box, before the confirmed delete uses the same path.
    EXPECT_EQ(server->countRequests(path), 0);

    // Confirmed: the id above 2^53 is deleted, a toast, and the page again.
    const int listed = exams->asked(QStringLiteral("templateList")).size();
    boxes = answeringListBoxes(QStringLiteral("确定"), [&] {
        // The wait lies inside the answering, so the confirmation and a box that came with the
        // server's reply would both be answered and recorded.
        awaitReplies([&] { clickOperation(row, SchemaListPage::ButtonDelete); });
    });
    EXPECT_EQ(boxTexts(boxes), QStringList{QStringLiteral("确认要删除题卡模板吗?\r\n题卡模板删除后不可恢复！")});
    const QList<standin::Request> deletes = exams->asked(QStringLiteral("template-delete"));
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].path, path);
    // The template must be gone on the server as well; a row missing from the table alone wouldn't
    // prove that.
    EXPECT_FALSE(exams->data().templates.contains(QString::fromLatin1(standin::demo::kBigExamSubjectId)));
    EXPECT_TRUE(korvanetest::toastTexts(window.get()).contains(QStringLiteral("删除成功!")));
    // Exactly one more request: the delete loads the list again once, not twice.
    EXPECT_EQ(exams->asked(QStringLiteral("templateList")).size(), listed + 1);
    EXPECT_EQ(rowOfSubject(big), -1);
    // One fewer than the 45 before.
    EXPECT_EQ(page->pageBar()->totalCount(), 44);
}

TEST_F(TemplateListTest, FailuresEmptyTheTableWithTheServersWordsAndAFailedDeleteKeepsTheRows)
{
    openList();
    ASSERT_EQ(rows(), 20);
    // A refusal shows the server's own message. A reply that is not JSON or has no status carries
    // none, so the client's fixed sentence appears instead.
    const struct
    {
        standin::ExamRoutes::Answer answer;
        const char *errmsg;
        const char *shown;
    } cases[] = {
        {standin::ExamRoutes::Answer::Refused, "没有权限查看模板", "没有权限查看模板"},
        {standin::ExamRoutes::Answer::NotJson, "", "请求失败,请稍后再试!"},
        {standin::ExamRoutes::Answer::NoStatus, "", "请求失败,请稍后再试!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // The script applies without delay and to one request, so the list request after it is
        // answered normally again.
        exams->script(QStringLiteral("templateList"),
                      standin::ExamRoutes::Script(c.answer, 0, 1, QString(), QString::fromUtf8(c.errmsg)));
        // Picks a page other than the current one, so the click really asks for something: 2 when
        // on page 1, and 1 when on page 2.
        const QString other = QString::number(page->pageBar()->currentPage() == 2 ? 1 : 2);
        // clickPageButton() waits for an applied reply, so a failed reply has to count as applied
        // too; otherwise this would run into the timeout.
        const QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("确定"), [&] { clickPageButton(other); });
        EXPECT_EQ(boxTexts(boxes), QStringList{QString::fromUtf8(c.shown)});
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(page->pageBar()->totalCount(), 45); // the page bar keeps its total
        // The next page request shows rows again.
        awaitReplies([&] { page->pageBar()->reload(); });
        ASSERT_EQ(rows(), 20);
    }

    // A refused delete: the message, the rows stay, no reload.
    const int row = rowOfSubject(cell(0, SchemaListPage::ColExamSubjectId).toLongLong());
    // Takes the first row whose delete button is enabled, as not every demo template can be
    // deleted.
    int editable = -1;
    for (int r = 0; r < rows() && editable < 0; ++r)
        if (operation(r, SchemaListPage::ButtonDelete)->isEnabled())
            editable = r;
    ASSERT_GE(editable, 0) << row;
    exams->script(QStringLiteral("template-delete"),
                  standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Refused, 0, 1, QString(), QStringLiteral("模板已被使用")));
    const int listed = exams->asked(QStringLiteral("templateList")).size();
    const QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("确定"), [&] {
        clickOperation(editable, SchemaListPage::ButtonDelete);
        // The wait ends once the server has logged the delete, and the boxes up to then are
        // answered on the way.
        ASSERT_TRUE(waitUntil([&] { return exams->asked(QStringLiteral("template-delete")).size() == 1; }));
    });
    // The confirmation box is in the list too, so the refusal is searched for rather than compared
    // with the whole list.
    EXPECT_TRUE(boxTexts(boxes).contains(QStringLiteral("模板已被使用"))) << boxTexts(boxes).join('|').toStdString();
    EXPECT_EQ(rows(), 20);
    // The count of list requests is the same as before the delete, so the rows are the old ones
    // and not a fresh copy.
    EXPECT_EQ(exams->asked(QStringLiteral("templateList")).size(), listed);
    EXPECT_FALSE(korvanetest::toastTexts(window.get()).contains(QStringLiteral("删除成功!")));
}

// A page reply that comes after a newer page request was sent is dropped: the
// table shows the page asked for last.
TEST_F(TemplateListTest, ALateReplyOfAnOlderPageRequestIsDropped)
{
    openList();
    // The next list request is answered after 2 s; the one after it at once.
    exams->script(QStringLiteral("templateList"), standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Normal, 2000, 1));
    // Both counts are taken before the first click and serve as the base for all that follows: two
    // more requests, but one more applied reply.
    const int before = page->appliedReplies();
    const int asked = exams->asked(QStringLiteral("templateList")).size();
    QPushButton *two = nullptr, *three = nullptr;
    for (QPushButton *b : page->pageBar()->findChildren<QPushButton *>()) {
        if (b->isVisible() && b->text() == QStringLiteral("2"))
            two = b;
        if (b->isVisible() && b->text() == QStringLiteral("3"))
            three = b;
    }
    // Makes sure at the start that both buttons can be clicked. The timer looks for "3" again,
    // since the page bar may have changed by then.
    ASSERT_TRUE(two && three);
    // While page 2 is out (its wait runs the event loop), the user asks for
    // page 3.
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Waits until the request for page 2 has reached the server. Clicking earlier could send
        // page 3 first and turn the order around.
        if (exams->asked(QStringLiteral("templateList")).size() != asked + 1)
            return;
        // Stopped before the click, because the click may run the event loop itself and would let
        // the timer fire again inside this callback.
        user.stop();
        for (QPushButton *b : page->pageBar()->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == QStringLiteral("3"))
                QTest::mouseClick(b, Qt::LeftButton);
    });
    // Started before the click on page 2, which may not return until its reply is there.
    user.start();
    QTest::mouseClick(two, Qt::LeftButton);
    // The condition is looked at once both waits are over.
    ASSERT_TRUE(waitUntil([&] { return exams->asked(QStringLiteral("templateList")).size() == asked + 2
                                       && page->appliedReplies() > before; }, 15000));
    // If the late reply for page 2 had been taken as well, the count would be `before` + 2 and the
    // table would hold 20 rows starting at 21.
    EXPECT_EQ(page->appliedReplies(), before + 1);
    ASSERT_EQ(rows(), 5);
    EXPECT_EQ(cell(0, SchemaListPage::ColNumber).toInt(), 41);
    EXPECT_EQ(page->pageBar()->currentPage(), 3);
}

TEST_F(TemplateListTest, TheViewRefusesWhatTheExamNoLongerAllowsWithToastsOnly)
{
    openList();
    // Row 0 is the demo subject, already scanned.
    ASSERT_FALSE(operation(0, SchemaListPage::ButtonEdit)->isEnabled());
    viewRow(0, 1);
    // The view has its own copy of the flag, handed over from the row.
    EXPECT_FALSE(view->templateEditable());
    auto *edit = view->findChild<QPushButton *>(QStringLiteral("btnEditTemplate"));
    auto *del = view->findChild<QPushButton *>(QStringLiteral("btnDeleteTemplate"));
    // Unlike in the list, the buttons stay enabled here, and the refusal comes with the click.
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(del->isEnabled());
    // No box is expected. The clicks still run under the answering, so that an unexpected one is
    // recorded and can't block the test.
    const QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("确定"), [&] {
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::mouseClick(del, Qt::LeftButton);
    });
    EXPECT_TRUE(boxes.isEmpty());
    const QStringList toasts = korvanetest::toastTexts(window.get());
    EXPECT_TRUE(toasts.contains(QStringLiteral("当前已扫描试卷，不可编辑模板！"))) << toasts.join('|').toStdString();
    EXPECT_TRUE(toasts.contains(QStringLiteral("当前已扫描试卷，不可删除模板！"))) << toasts.join('|').toStdString();
    EXPECT_FALSE(window->schemaPage()->editorPage()->isVisible());
    EXPECT_TRUE(exams->asked(QStringLiteral("template-delete")).isEmpty());
    EXPECT_TRUE(view->isVisible());
}

TEST_F(TemplateListTest, DeleteFromTheViewAsksWithGreyCancelFirstAndReturnsToTheReloadedList)
{
    openList();
    // A template with two pages that may be deleted; the page count also tells viewRow() when the
    // right template has arrived.
    const int row = rowWithPages(2, true);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(operation(row, SchemaListPage::ButtonDelete)->isEnabled());
    // Kept now, because after the delete the row number stands for another template.
    const qint64 id = cell(row, SchemaListPage::ColExamSubjectId).toLongLong();
    viewRow(row, 2);
    auto *del = view->findChild<QPushButton *>(QStringLiteral("btnDeleteTemplate"));

    QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("取消"), [&] { QTest::mouseClick(del, Qt::LeftButton); });
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("确认要删除题卡模板吗?\r\n题卡模板删除后不可恢复！"));
    // The captions are in the opposite order to the list's box, and neither button has the primary
    // style. The two boxes are checked separately, as they share only their text.
    EXPECT_EQ(boxes[0].buttons, (QStringList{"取消", "确定"}));
    EXPECT_EQ(boxes[0].primaryStyled, (QList<bool>{false, false}));
    EXPECT_TRUE(exams->asked(QStringLiteral("template-delete")).isEmpty());
    EXPECT_TRUE(view->isVisible());

    boxes = answeringListBoxes(QStringLiteral("确定"), [&] {
        // The click leads through the confirmation and the delete back to the list, and the reply
        // awaited here is that of the list's reload.
        awaitReplies([&] { QTest::mouseClick(del, Qt::LeftButton); });
    });
    ASSERT_EQ(exams->asked(QStringLiteral("template-delete")).size(), 1);
    EXPECT_EQ(exams->asked(QStringLiteral("template-delete"))[0].path,
              QStringLiteral("/korvane-api/template/") + QString::number(id));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(rowOfSubject(id), -1);
    EXPECT_EQ(page->pageBar()->totalCount(), 44);
}

// In the editor, a click on an objective area shows its panel beside the
// page; numbers ticked there reach the area's row at once, and the next save
// sends them.
TEST_F(TemplateListTest, TheObjectivePanelEditsTheSelectedAreaAndTheSaveSendsIt)
{
    using M = SchemaModel;
    // The same subject as the number 100101 given to the editor below; here it is the text key for
    // the server's paper structures and templates.
    const QString subject = QStringLiteral("100101");
    // The demo data again, now with its page images in the server's storage.
    standin::ExamDataSet data = standin::demo::makeDemoData(server->options().dataDir);
    // Added to the copy before it is handed to the server, and well before the editor downloads
    // anything.
    data.paperStructs.insert(subject, standin::demo::thirdCardPaperStruct(true));
    exams->setData(data);
    standin::ObjectStorage::install(*server);
    // The client is pointed at the storage just installed on the same server, so the page images
    // come from there.
    DQLaunchContext::GetInstance()->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
    // The editor lives on the stack although it has a parent. It is destroyed at the end of the
    // test, before TearDown() deletes the window, and takes itself out of the window's children,
    // so it isn't deleted twice.
    SchemaEditWidget editor(window.get());
    editor.resize(1200, 900);
    editor.show();
    QList<SeenBox> boxes = answeringListBoxes(QStringLiteral("确定"), [&] {
        editor.setExamInfo(1001, QString::fromUtf8(standin::demo::kExamName), 100101, QStringLiteral("数学"));
        EXPECT_TRUE(editor.downloadSchema());
    });
    // Any box during the download is a failure here; it is answered all the same, so its text can
    // be printed.
    ASSERT_TRUE(boxes.isEmpty()) << boxTexts(boxes).join('|').toStdString();
    // The scene becomes ready after downloadSchema() has returned. If it doesn't, the message
    // lists the requests the server got; the lambda runs only on failure.
    ASSERT_TRUE(waitUntil([&] { return editor.isSceneReady(); }, 15000)) << [&] {
        QStringList paths;
        for (const standin::Request &r : server->requests())
            paths << r.method + QLatin1Char(' ') + r.path;
        return paths.join(QLatin1Char('\n')).toStdString();
    }();

    // The first objective area of the page.
    QStandardItem *elements = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceElements);
    ASSERT_TRUE(elements);
    // The row is the area's place among the elements of the first page. It is used again for the
    // panel's index and for the posted array, so the save has to keep this order.
    int row = -1;
    for (int r = 0; r < elements->rowCount() && row < 0; ++r)
        if (elements->child(r, M::ObjectType)->data(Qt::EditRole).toInt() == M::Keguanti)
            row = r;
    ASSERT_GE(row, 0);
    // Reads the model anew at each call, so the same helper gives the values before and after a
    // change in the panel.
    auto cellOf = [&](int column) { return elements->child(row, column)->data(Qt::EditRole); };
    const QRect area(cellOf(M::ObjectX).toInt(), cellOf(M::ObjectY).toInt(), cellOf(M::ObjectWidth).toInt(),
                     cellOf(M::ObjectHeight).toInt());
    QList<int> numbers;
    for (const QVariant &v : cellOf(M::ObjectQuestionMcsns).toList())
        numbers << v.toInt();
    // With two or more numbers, taking one off still leaves the area with a question.
    ASSERT_GE(numbers.size(), 2);

    QGraphicsView *view = editor.graphicsView();
    // The area is brought into the visible part first, since mapFromScene() depends on the scroll
    // position and a click outside the viewport would hit nothing.
    view->centerOn(area.center());
    const QPoint at = view->mapFromScene(QPointF(area.center()));
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    auto *panel = qobject_cast<KeguantiAttr *>(editor.attrPanel());
    // The cast gives null both when there is no panel and when it belongs to another kind of
    // element.
    ASSERT_TRUE(panel) << "no objective panel beside the page";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectIndex().row(), row);
    QList<int> shown;
    for (const QVariant &v : panel->picker()->checkedValues())
        shown << v.toInt();
    // Compared as lists, so the order must agree too.
    EXPECT_EQ(shown, numbers);

    // The last number off, then on again, and multiple choice.
    const QString last = questionLabel(editor.schemaModel().data(), numbers.last());
    // Picking switches an entry: this call takes the last number off and the same call below puts
    // it back.
    paneltest::pick(panel->picker(), {last});
    // All but the last number: from three numbers the first two remain.
    QList<int> fewer = numbers.mid(0, numbers.size() - 1);
    QList<int> stored;
    for (const QVariant &v : cellOf(M::ObjectQuestionMcsns).toList())
        stored << v.toInt();
    // Nothing was saved in between, so the change went from the panel directly into the model's
    // row.
    EXPECT_EQ(stored, fewer);
    paneltest::pick(panel->picker(), {last});
    panel->findChild<QComboBox *>(QStringLiteral("cbxTixing"))->setCurrentIndex(1);
    EXPECT_EQ(cellOf(M::ObjectQuestionType).toInt(), 1);

    bool saved = false;
    // Saving may show boxes; they are confirmed, and their texts explain a failed save.
    boxes = answeringListBoxes(QStringLiteral("确定"), [&] { saved = editor.saveSchema(); });
    ASSERT_TRUE(saved) << boxTexts(boxes).join('|').toStdString();
    // Parses the text the server has stored for this subject, so the check covers what arrived and
    // not what the model holds. Text that is no valid JSON gives an empty object, and the type
    // check below then fails.
    const QJsonObject posted = QJsonDocument::fromJson(exams->data().templates.value(subject).toUtf8()).object();
    const QJsonArray postedElements =
        posted.value(QStringLiteral("surfaces")).toArray().at(0).toObject().value(QStringLiteral("elements")).toArray();
    const QJsonObject postedArea = postedElements.at(row).toObject();
    EXPECT_EQ(postedArea.value(QStringLiteral("type")).toInt(), int(M::Keguanti));
    EXPECT_EQ(postedArea.value(QStringLiteral("question_type")).toInt(), 1);
    QList<int> sent;
    for (const QJsonValue &v : postedArea.value(QStringLiteral("question_mcsns")).toArray())
        sent << v.toInt();
    // The last number was taken off and put back, so the full list in its first order is expected,
    // together with the changed question type.
    EXPECT_EQ(sent, numbers);
}
