/*
 * Runs GoogleTest cases against real Qt widgets for the screens that handle problem papers of a
 * scanned exam. Paper, surface and student rows go into plain item models. Proxy models filter
 * them, the editor shows one paper and surface at a time, and the page lists papers and tells the
 * editor which one to show. The editor answers through signals such as reqShow and reqNextPaper,
 * which the page tests also emit by hand. Showing a paper is partly queued, so many checks come
 * only after the event loop has run. Rows are therefore appended first, then shown, then events
 * are processed and the widgets read.
 */
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "GuiFixture.h"
#include "MyMessageBox.h"
#include "PaperEditorModels.h"
#include "PaperImageMaskView.h"
#include "PaperModelFixtures.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

// Status bit that lets a paper into the duplicate strip even from another batch, and sorts it
// first. Paper 1001 carries it below and comes before 1003 despite belonging to batch 2.
constexpr int kCommitted = 0x100000;

// Only the base info is set. The page passes the first argument, "scan-1", on to its editor, where
// the loading test reads it back through scanExamId().
QSharedPointer<pm::ExamEngine> demoExam()
{
    auto exam = QSharedPointer<pm::ExamEngine>::create();
    exam->setBaseInfo(QStringLiteral("scan-1"), QStringLiteral("exam-1"), QStringLiteral("期中考试"),
                      QStringLiteral("c-1"), QStringLiteral("数学"));
    return exam;
}

// The models of one exam subject with two batches, as the editor reads them.
struct EditorFixture
{
    // The append order of the students matters, because tests select them by row: S01 is combo
    // index 0 and S02 is index 1. Inserting a student in front would shift those expectations.
    EditorFixture()
    {
        papers = QSharedPointer<QStandardItemModel>::create();
        surfaces = QSharedPointer<QStandardItemModel>::create();
        students = QSharedPointer<QStandardItemModel>::create();
        appendStudent(*students, {QStringLiteral("S01"), QStringLiteral("张三"), QStringLiteral("高二（1）班"), QStringLiteral("第3考场"), 0, 0});
        appendStudent(*students, {QStringLiteral("S02"), QStringLiteral("李四"), QStringLiteral("高二（2）班"), QStringLiteral("第4考场"), 0, 0});
        appendStudent(*students, {QStringLiteral("S03"), QStringLiteral("张小明"), QStringLiteral("高二（2）班"), QStringLiteral("第4考场"), 0, 0});
        // Runs from S04 to S29, so 26 names share the same first character. The completer test
        // needs more matches than the ten rows its popup may show.
        for (int i = 4; i < 30; ++i)
            appendStudent(*students, {QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("王%1").arg(i),
                                      QStringLiteral("高二（3）班"), QStringLiteral("第5考场"), 0, 0});
        for (int b = 1; b <= 2; ++b) {
            auto batch = QSharedPointer<pm::BatchEngine>::create();
            batch->setBatchNo(b);
            batches.insert(b, batch);
        }
        // The editor must really be shown: isVisible() stays false for children of a hidden
        // window, so the visibility checks would fail without this.
        editor.resize(1000, 700);
        editor.show();
    }
    // Builds a new bundle on each call, but the bundle shares the fixture's item models. Rows
    // appended between two show() calls are therefore seen by the second one.
    ExHandleKaohaoError::ExamModels models()
    {
        ExHandleKaohaoError::ExamModels m;
        m.scanExamId = QStringLiteral("scan-1");
        m.papers = papers;
        m.surfaces = surfaces;
        m.students = students;
        m.surfaceCount = 2;
        // The lambda keeps its own copy of the map, so it doesn't depend on the fixture. value()
        // returns a null pointer for an unknown number such as 0 or -1, which is how the tests get
        // a paper without a batch engine.
        auto known = batches;
        m.batchEngineOf = [known](int n) { return known.value(n); };
        return m;
    }
    // With surfaceId left at -1 the editor chooses the surface itself; a real id pins it. Events
    // are processed before returning so that the caller reads the settled state.
    void show(int batchId, int paperId, bool exceptionOnly = true, int surfaceId = -1)
    {
        editor.showPaperOf(models(), batchId, paperId, exceptionOnly, true, true, surfaceId);
        QCoreApplication::processEvents();
    }
    // Returns null when no child has this type and object name. Callers use the result without a
    // check, so renaming a widget in the form crashes the test instead of failing an expectation.
    template <class T>
    T *child(const char *name) const { return editor.findChild<T *>(QString::fromLatin1(name)); }

    QSharedPointer<QStandardItemModel> papers, surfaces, students;
    QMap<int, QSharedPointer<pm::BatchEngine>> batches;
    // Declared last so that it is destroyed first, while the models and batch engines above still
    // exist.
    ExHandleKaohaoError editor;
};

// Call this before the click that opens the question, so that the answer is already armed when the
// box appears. The text is captured by value because the callback must not depend on the caller's
// temporary string. If no button has this text, nothing is clicked.
void clickMessageButton(QWidget *root, const QString &text)
{
    whenShown<MyMessageBox>(root, [text](MyMessageBox *box) {
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                // Leave the loop right after the click: it may close the box, and the remaining
                // button pointers must not be touched then.
                return;
            }
    });
}

} // namespace

TEST(ExHandleKaohaoError, DuplicateStripListsCommittedPapersFirst)
{
    EditorFixture f;
    // The ids are appended out of order (1005, 1003, 1010) so that an ordered result can only come
    // from the model's own sorting, not from the source rows.
    appendPaper(*f.papers, {1005, 1, QStringLiteral("S01"), QStringLiteral("张三"), 0x1000});
    appendPaper(*f.papers, {1003, 1, QStringLiteral("S01"), QStringLiteral("张三"), 0x1000});
    appendPaper(*f.papers, {1010, 1, QStringLiteral("S01"), QStringLiteral("张三"), 0x1000});
    appendPaper(*f.papers, {1001, 2, QStringLiteral("S01"), QStringLiteral("张三"), kCommitted});
    appendPaper(*f.papers, {1011, 2, QStringLiteral("S01"), QStringLiteral("张三"), 0x1000});   // other batch
    appendPaper(*f.papers, {1012, 1, QStringLiteral("S01"), QStringLiteral("张三"), 0});        // no exception
    // Each paper gets one surface whose id is ten times the paper id, so paper 1005 has surface
    // 10050. The surface's batch has to match its paper's, hence 2 for papers 1001 and 1011.
    for (int id : {1005, 1003, 1010, 1001, 1011, 1012})
        appendSurface(*f.surfaces, {id * 10, id, id == 1001 || id == 1011 ? 2 : 1, 1, QStringLiteral("S01"), 1,
                                    QString(), 0x1 | 0x1000});
    f.show(1, 1005);
    QStringList labels;
    QList<int> ids;
    for (int r = 0; r < f.editor.sameExamineeModel()->rowCount(); ++r) {
        labels << f.editor.sameExamineeModel()->index(r, 5).data().toString();
        ids << f.editor.sameExamineeModel()->index(r, 0).data().toInt();
    }
    // 1001 is in because it is committed, although its batch is 2. 1011 has the same batch without
    // that bit and drops out, and 1012 drops out because only exceptions are asked for. The rest
    // follow by ascending id.
    EXPECT_EQ(ids, (QList<int>{1001, 1003, 1005, 1010}));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("第1个（已提交）"), QStringLiteral("第2个"), QStringLiteral("第3个"),
                                   QStringLiteral("第4个")}));
    EXPECT_TRUE(f.child<QWidget>("widgetPici")->isVisible());
    // The strip selects the paper on show: 1005 is third in the order 1001, 1003, 1005, 1010, so
    // row 2.
    EXPECT_EQ(f.child<QListView>("listPici")->currentIndex().row(), 2);
    EXPECT_EQ(f.editor.surfaceId(), 10050);

    // choosing another paper in the strip shows that paper's surface
    auto *strip = f.child<QListView>("listPici");
    // An item view receives mouse events on its viewport, and visualRect() uses viewport
    // coordinates. Row 3 is paper 1010, so its surface 10100 must appear.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier,
                      strip->visualRect(f.editor.sameExamineeModel()->index(3, 5)).center());
    EXPECT_EQ(f.editor.surfaceId(), 10100);

    // an examinee with one paper: no strip
    appendPaper(*f.papers, {2001, 1, QStringLiteral("S02"), QStringLiteral("李四"), 0x20000});
    appendSurface(*f.surfaces, {20010, 2001, 1, 2, QStringLiteral("S02"), 1, QString(), 0x20});
    f.show(1, 2001);
    EXPECT_FALSE(f.child<QWidget>("widgetPici")->isVisible());
}

TEST(ExHandleKaohaoError, PanelsFollowTheSurfaceKind)
{
    EditorFixture f;
    appendPaper(*f.papers, {1, 1, QString(), QString(), 0x80000});
    // Surface 11 has the 0x80 bit and surface 12 doesn't. Since no surface is asked for, the
    // editor has to pick 11 by its status.
    appendSurface(*f.surfaces, {11, 1, 1, 1, QString(), 1, QString(), 0x80});
    appendSurface(*f.surfaces, {12, 1, 1, 1, QString(), 2, QString(), 0x1});
    appendPaper(*f.papers, {2, 1, QString(), QString(), 0x20000});
    // The side number is 0, which matches no entry of the side list, so the combo box must end at
    // index -1 and not at its first side.
    appendSurface(*f.surfaces, {21, 2, 1, 2, QString(), 0, QString(), 0x20});
    appendPaper(*f.papers, {3, 0, QString(), QString(), 0x2000});
    appendSurface(*f.surfaces, {31, 3, 0, 3, QString(), 1, QString(), 0x1});   // no batch: no engine

    f.show(1, 1);
    EXPECT_EQ(f.editor.surfaceId(), 11) << "the surface that carries the subject problem";
    EXPECT_EQ(f.child<QPushButton>("btnSave")->text(), QStringLiteral("是,保存"));
    EXPECT_EQ(f.child<QPushButton>("btnDelete")->text(), QStringLiteral("不是，删除本页")) << "it deletes the page";
    EXPECT_TRUE(f.child<QWidget>("widgetKemuTip")->isVisible());
    EXPECT_FALSE(f.child<QWidget>("widget4")->isVisible());
    auto *side = f.child<QComboBox>("cbxMian");
    EXPECT_EQ(side->count(), 2);
    EXPECT_EQ(side->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(side->itemText(1), QStringLiteral("2"));
    EXPECT_EQ(side->currentIndex(), 0);
    EXPECT_EQ(f.child<QLabel>("label_batch")->text(), QStringLiteral("第1次扫描"));

    // the image view's next arrow goes to the next surface, which is normal
    emit f.editor.imageView()->requestNextSurface();
    EXPECT_EQ(f.editor.surfaceId(), 12);
    EXPECT_EQ(f.child<QPushButton>("btnSave")->text(), QStringLiteral("保存"));
    EXPECT_EQ(f.child<QPushButton>("btnDelete")->text(), QStringLiteral("删除本页"));
    EXPECT_FALSE(f.child<QWidget>("widgetKemuTip")->isVisible());
    // from the last surface the arrow goes to the first surface to show
    emit f.editor.imageView()->requestNextSurface();
    EXPECT_EQ(f.editor.surfaceId(), 11);
    // Unlike the next arrow, the previous one doesn't wrap: surface 11 is the first of the paper,
    // so it stays.
    emit f.editor.imageView()->requestPreSurface();
    EXPECT_EQ(f.editor.surfaceId(), 11);

    // not recognised: the school row and the mask tools; side 0 shows no side
    f.show(1, 2);
    EXPECT_EQ(f.editor.surfaceId(), 21);
    EXPECT_TRUE(f.child<QWidget>("widget4")->isVisible());
    EXPECT_TRUE(f.editor.imageView()->findChild<QToolButton *>(QStringLiteral("btnMark"))->isVisible());
    EXPECT_EQ(side->currentIndex(), -1);

    // without a batch engine: no side list and no template
    f.show(-1, 3);
    EXPECT_EQ(f.editor.surfaceId(), 31);
    // models() still gives a surfaceCount of 2 here, so the empty list comes from the missing
    // engine and not from the count.
    EXPECT_EQ(side->count(), 0);
    EXPECT_TRUE(f.editor.getTemplateImage(1).isNull());
    EXPECT_FALSE(f.editor.imageView()->findChild<QToolButton *>(QStringLiteral("btnMark"))->isVisible());
}

TEST(ExHandleKaohaoError, StudentFieldsFollowEachOtherAndTypingNeverLeavesAStaleChoice)
{
    EditorFixture f;
    appendPaper(*f.papers, {1, 1, QStringLiteral("S02"), QStringLiteral("李四"), 0x2000});
    appendSurface(*f.surfaces, {11, 1, 1, 1, QStringLiteral("S02"), 1, QString(), 0x1});
    f.show(1, 1);
    auto *id = f.child<QComboBox>("cbxNorvelhao");
    auto *name = f.child<QComboBox>("cbxXingming");
    // S02 was appended as the second student, so the stored examinee id has to resolve to index 1.
    EXPECT_EQ(id->currentIndex(), 1);
    EXPECT_EQ(name->currentText(), QStringLiteral("李四"));
    EXPECT_EQ(f.child<QLineEdit>("lineEditBanjiKaochang")->text(), QStringLiteral("高二（2）班"));
    EXPECT_EQ(f.child<QLabel>("label_norvelhao")->text(), QStringLiteral("NORVEL号"));

    // The name and id boxes must move together. Choosing row 0 by name has to pull the id from S02
    // to S01.
    name->setCurrentIndex(0);
    EXPECT_EQ(id->currentText(), QStringLiteral("S01"));
    // typing a name that matches nothing keeps the text and drops the choice
    name->lineEdit()->setText(QStringLiteral("赵"));
    EXPECT_EQ(name->currentIndex(), -1);
    EXPECT_EQ(id->currentIndex(), -1);
    EXPECT_EQ(name->lineEdit()->text(), QStringLiteral("赵"));
    EXPECT_TRUE(f.child<QLineEdit>("lineEditBanjiKaochang")->text().isEmpty());

    // the save is refused without a student
    f.child<QPushButton>("btnSave")->click();
    EXPECT_EQ(toastTexts(f.editor.window()), QStringList{QStringLiteral("请选择NORVEL号/姓名")});
}

TEST(ExHandleKaohaoError, PreEditTextIsSwallowedAndTheCompleterPopupIsTwoToTenRows)
{
    EditorFixture f;
    appendPaper(*f.papers, {1, 1, QString(), QString(), 0x2000});
    appendSurface(*f.surfaces, {11, 1, 1, 1, QString(), 1, QString(), 0x1});
    f.show(1, 1);
    auto *name = f.child<QComboBox>("cbxXingming");
    name->setFocus();
    // This event carries composing text and no commit string, as when an input method is still in
    // the middle of a word.
    QInputMethodEvent composing(QStringLiteral("zhang"), {});
    QApplication::sendEvent(name->lineEdit(), &composing);
    EXPECT_TRUE(name->lineEdit()->text().isEmpty()) << "text still composed never reaches the field";
    // An event with neither composing nor committed text, just a cursor attribute. It must leave
    // the field empty as well.
    QInputMethodEvent attributesOnly(QString(), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 0, 1, QVariant())});
    QApplication::sendEvent(name->lineEdit(), &attributesOnly);
    EXPECT_TRUE(name->lineEdit()->text().isEmpty());
    // Only the commit string is set, so this is the one event of the three that may change the
    // field.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("张"));
    QApplication::sendEvent(name->lineEdit(), &commit);
    EXPECT_EQ(name->lineEdit()->text(), QStringLiteral("张"));

    // the completer filters on the committed text ("contains")
    QCompleter *completer = name->completer();
    ASSERT_NE(completer, nullptr);
    // Sets the prefix and opens the popup directly, without typing. Events are processed so that
    // the popup has its final height before a test measures it.
    auto popupRows = [&](const QString &prefix) {
        completer->setCompletionPrefix(prefix);
        completer->complete();
        QCoreApplication::processEvents();
        return completer->popup();
    };
    // These characters stand at the end of one student's name. Matching by prefix would find
    // nothing, so the single hit proves that the filter looks inside the name.
    QAbstractItemView *popup = popupRows(QStringLiteral("小明"));
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(completer->completionCount(), 1);
    // One match still gets the height of two rows: 30 * 2 + 16 = 76.
    EXPECT_EQ(popup->height(), 30 * 2 + 16);
    popup->hide();
    popup = popupRows(QStringLiteral("王"));
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(completer->completionCount(), 26);
    // 26 matches are cut to ten visible rows: 30 * 10 + 16 = 316. The rest can be reached by
    // scrolling, as completionCount() still reports all 26.
    EXPECT_EQ(popup->height(), 30 * 10 + 16);
    popup->hide();
}

// The steps build on each other: the next spy counts across the whole test, and the edit made to
// cbxQuekao stays in place through the answers that follow.
TEST(ExHandleKaohaoError, UnsavedChangeQuestionHasThreeAnswers)
{
    EditorFixture f;
    appendPaper(*f.papers, {1, 1, QStringLiteral("S01"), QStringLiteral("张三"), 0x8000});
    appendSurface(*f.surfaces, {11, 1, 1, 1, QStringLiteral("S01"), 1, QString(), 0x1});
    f.show(1, 1);
    QSignalSpy next(&f.editor, &ExHandleKaohaoError::reqNextPaper);
    auto *nextButton = f.child<QToolButton>("btnNextPaper");
    QTest::mouseClick(nextButton, Qt::LeftButton);
    EXPECT_EQ(next.size(), 1) << "nothing changed: no question";

    f.child<QComboBox>("cbxQuekao")->setCurrentIndex(1);   // absent now
    clickMessageButton(f.editor.window(), QStringLiteral("取消"));
    QTest::mouseClick(nextButton, Qt::LeftButton);
    EXPECT_EQ(next.size(), 1);
    EXPECT_EQ(f.child<QComboBox>("cbxQuekao")->currentIndex(), 1) << "cancel keeps the edits";

    clickMessageButton(f.editor.window(), QStringLiteral("不保存"));
    // Discarding moves on, so the count rises to 2. Nothing in this fixture reacts to reqNextPaper
    // by loading another paper, so the same paper and its edit are still there for the next step.
    QTest::mouseClick(nextButton, Qt::LeftButton);
    EXPECT_EQ(next.size(), 2);

    // "保存" with no student chosen: the save is refused, the editor stays
    f.child<QComboBox>("cbxNorvelhao")->setCurrentIndex(-1);
    clickMessageButton(f.editor.window(), QStringLiteral("保存"));
    QTest::mouseClick(nextButton, Qt::LeftButton);
    EXPECT_EQ(next.size(), 2);
    EXPECT_TRUE(toastTexts(f.editor.window()).contains(QStringLiteral("请选择NORVEL号/姓名")));
    EXPECT_EQ(f.child<QComboBox>("cbxQuekao")->currentIndex(), 1);

    // with a student chosen "保存" saves and moves on
    f.child<QComboBox>("cbxNorvelhao")->setCurrentIndex(0);
    // Created only now so that it counts the accepted save alone. That save must emit reqShow once
    // and reqNextPaper once; the order of the two isn't checked.
    QSignalSpy shown(&f.editor, &ExHandleKaohaoError::reqShow);
    clickMessageButton(f.editor.window(), QStringLiteral("保存"));
    QTest::mouseClick(nextButton, Qt::LeftButton);
    EXPECT_EQ(next.size(), 3);
    EXPECT_EQ(shown.size(), 1);
}

TEST(ExHandleKaohaoError, NextSurfaceChoiceAfterASave)
{
    // The statuses read after the change decide; the fixture sets them as the
    // change leaves them (the shown surface resolved).
    struct Case
    {
        const char *name;
        // The last entry has to belong to paper 2, because the loop below takes that paper's batch
        // from it.
        QVector<SurfaceRow> surfaces;   // papers 1 and 2 of examinee S01, shown surface 11
        int paper;
        int surface;
    };
    const QString s = QStringLiteral("S01");
    // The cases remove one reason after another. In the first, surface 22 of the other paper has
    // 0x20 and beats both 12 of the same paper and 21, which comes earlier but has just 0x1000.
    // Without 0x20, surface 21 wins as the first of paper 2 with 0x1000. Without 0x1000 on paper
    // 2, surface 12 of the same paper wins. With no problem bits left, 12 wins by following 11. In
    // the last case 21 has both bits but lies in batch 2, so 11 stays.
    const Case cases[] = {
        {"another paper's surface problem first",
         {{11, 1, 1, 1, s, 1, {}, 0x1}, {12, 1, 1, 1, s, 2, {}, 0x1 | 0x8 | 0x1000},
          {21, 2, 1, 2, s, 1, {}, 0x1 | 0x1000}, {22, 2, 1, 2, s, 2, {}, 0x1 | 0x20 | 0x1000}}, 2, 22},
        {"then another paper still in exception",
         {{11, 1, 1, 1, s, 1, {}, 0x1}, {12, 1, 1, 1, s, 2, {}, 0x1 | 0x8 | 0x1000},
          {21, 2, 1, 2, s, 1, {}, 0x1 | 0x1000}, {22, 2, 1, 2, s, 2, {}, 0x1 | 0x1000}}, 2, 21},
        {"then the same paper",
         {{11, 1, 1, 1, s, 1, {}, 0x1}, {12, 1, 1, 1, s, 2, {}, 0x1 | 0x8 | 0x1000},
          {21, 2, 1, 2, s, 1, {}, 0x1}, {22, 2, 1, 2, s, 2, {}, 0x1}}, 1, 12},
        {"nothing left: the surface after the shown one",
         {{11, 1, 1, 1, s, 1, {}, 0x1}, {12, 1, 1, 1, s, 2, {}, 0x1},
          {21, 2, 1, 2, s, 1, {}, 0x1}, {22, 2, 1, 2, s, 2, {}, 0x1}}, 1, 12},
        {"another batch's surfaces are no candidates",
         {{11, 1, 1, 1, s, 1, {}, 0x1}, {21, 2, 2, 2, s, 1, {}, 0x1 | 0x20 | 0x1000}}, 1, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps rows, toasts and editor state of one case out of the
        // next.
        EditorFixture f;
        appendPaper(*f.papers, {1, 1, s, QStringLiteral("张三"), 0x1000});
        // Gives paper 2 the batch of its surfaces: 2 in the last case and 1 in the others.
        appendPaper(*f.papers, {2, c.surfaces.last().batch, s, QStringLiteral("张三"), 0x1000});
        for (const SurfaceRow &row : c.surfaces)
            appendSurface(*f.surfaces, row);
        // Surface 11 is asked for by id because other surfaces carry more problem bits, and the
        // editor's own choice could start elsewhere.
        f.show(1, 1, false, 11);
        // A failed ASSERT leaves the whole test function, so the cases after it don't run. The
        // trace text above tells which case it was.
        ASSERT_EQ(f.editor.surfaceId(), 11);
        QSignalSpy shown(&f.editor, &ExHandleKaohaoError::reqShow);
        f.child<QPushButton>("btnSave")->click();
        // reqShow carries the paper id first and the surface id second. It is expected even though
        // the store reports a failure.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).at(0).toInt(), c.paper);
        EXPECT_EQ(shown.at(0).at(1).toInt(), c.surface);
        // batch engines without an exam database store nothing: the user is told so
        EXPECT_TRUE(toastTexts(f.editor.window()).contains(QStringLiteral("保存失败")));
    }
}

// ---- the page ------------------------------------------------------------

namespace {

// Holds a page together with its exam and paper model. Rows may be added, or papers replaced by
// another fixture's model, until load() hands the model to the page.
struct PageFixture
{
    explicit PageFixture(bool exception = true)
    {
        // The mode and the route are set before the first show, so the page comes up with the
        // right title and panels.
        page.setExceptionMode(exception);
        page.route = exception ? QStringLiteral("/korvane/scanpage/exhandlepage")
                                   : QStringLiteral("/korvane/scanpage/normalvievpage");
        papers = QSharedPointer<QStandardItemModel>::create();
        page.resize(1205, 640);
        page.show();
    }
    void add(const PaperRow &p) { appendPaper(*papers, p); }
    // Passes no batch, which leaves the editor's batch id at -1. The page shows the paper from the
    // event loop, so without processEvents() the editor would still hold its previous state. The
    // default id of -1 names no paper and the first row is taken.
    void load(int paperId = -1)
    {
        page.showPaperModel(exam, {}, papers, paperId);
        QCoreApplication::processEvents();
    }
    int currentRow() const { return page.list()->currentIndex().row(); }
    QString count(const char *name) const { return page.findChild<QLabel *>(QString::fromLatin1(name))->text(); }
    // isVisible() is also false when a parent is hidden, for example a stacked page that isn't
    // current. A false result alone doesn't prove that the widget itself was hidden.
    bool visible(const char *name) const { return page.findChild<QWidget *>(QString::fromLatin1(name))->isVisible(); }

    ExHandlePage page;
    QSharedPointer<pm::ExamEngine> exam = demoExam();
    QSharedPointer<QStandardItemModel> papers;
};

} // namespace

TEST(ExHandlePage, ModesShowTheirKindsTitlesAndBackButton)
{
    // Nothing is loaded in this test, so the empty page and its hint are what a new page starts
    // with.
    PageFixture ex(true);
    EXPECT_EQ(ex.page.path(), QStringLiteral("/korvane/scanpage/exhandlepage"));
    EXPECT_EQ(ex.page.findChild<QLabel *>(QStringLiteral("label_yichangkaosheng"))->text(), QStringLiteral("异常考生"));
    EXPECT_FALSE(ex.visible("btnFanhui"));
    EXPECT_FALSE(ex.visible("widget6"));
    EXPECT_FALSE(ex.visible("widget7"));
    EXPECT_EQ(ex.page.findChild<QStackedWidget *>()->currentWidget()->objectName(), QStringLiteral("pageEmpty"));
    EXPECT_EQ(ex.page.findChild<QLabel *>(QStringLiteral("labelEmptyTip"))->text(),
              QStringLiteral("本次异常已处理完成，您可以前往扫描结果处上传学生作答！"));

    PageFixture normal(false);
    EXPECT_EQ(normal.page.findChild<QLabel *>(QStringLiteral("label_yichangkaosheng"))->text(), QStringLiteral("正常/缺考考生"));
    EXPECT_TRUE(normal.visible("btnFanhui"));
    for (const char *w : {"widget1", "widget2", "widget3", "widgetMissSurface", "widget4", "widget5"})
        EXPECT_FALSE(normal.visible(w)) << w;
    QSignalSpy back(&normal.page, &ExHandlePage::requestBack);
    QTest::mouseClick(normal.page.findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    EXPECT_EQ(back.size(), 1);
}

TEST(ExHandlePage, CountsPerKindWithTheFirstVisibleKindWithoutSeparator)
{
    PageFixture f;
    f.add({1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0x20000});
    // Two problem bits, but the paper counts once, under the first kind: label31 gets papers 1 and
    // 2, and label41 gets paper 3 alone.
    f.add({2, 1, QStringLiteral("S2"), QStringLiteral("乙"), 0x20000 | 0x2000});
    f.add({3, 1, QStringLiteral("S3"), QStringLiteral("丙"), 0x2000});
    f.add({4, 1, QStringLiteral("S4"), QStringLiteral("丁"), 0x1000});
    f.add({5, 1, QStringLiteral("S4"), QStringLiteral("丁"), 0x1000});   // merged in the list, counted twice
    f.add({6, 1, QStringLiteral("S6"), QStringLiteral("戊"), 0x40000});
    f.add({7, 1, QStringLiteral("S7"), QStringLiteral("己"), 0});
    f.load();
    // Papers 1, 2 and 3 have a row each and papers 4 and 5 share one, as both belong to S4. Papers
    // 6 and 7 aren't exceptions. The kind counters work on papers, so label51 still says 2.
    EXPECT_EQ(f.page.groupedModel()->rowCount(), 4);
    EXPECT_FALSE(f.visible("widget1"));
    EXPECT_FALSE(f.visible("widget2"));
    EXPECT_TRUE(f.visible("widget3"));
    EXPECT_FALSE(f.visible("line3")) << "the first visible kind has no separator";
    EXPECT_EQ(f.count("label31"), QStringLiteral("2"));
    EXPECT_TRUE(f.visible("widget4"));
    EXPECT_TRUE(f.visible("line4"));
    EXPECT_EQ(f.count("label41"), QStringLiteral("1"));
    EXPECT_EQ(f.count("label51"), QStringLiteral("2"));
    EXPECT_FALSE(f.visible("widgetMissSurface"));
    EXPECT_EQ(f.page.findChild<QStackedWidget *>()->currentWidget()->objectName(), QStringLiteral("pageContent"));

    PageFixture normal(false);
    // Both pages read the same source rows. The normal mode must list exactly the two papers that
    // the exception mode left out.
    normal.papers = f.papers;
    normal.load();
    EXPECT_EQ(normal.page.groupedModel()->rowCount(), 2);
    EXPECT_EQ(normal.count("label61"), QStringLiteral("1"));
    EXPECT_EQ(normal.count("label71"), QStringLiteral("1"));
    EXPECT_FALSE(normal.visible("line6"));
    EXPECT_TRUE(normal.visible("line7"));
}

TEST(ExHandlePage, LoadingSelectsAPaperAndShowsItOncePerTurn)
{
    PageFixture f;
    for (int i = 1; i <= 5; ++i)
        f.add({i, 1, QStringLiteral("S%1").arg(i), QStringLiteral("学生%1").arg(i), 0x2000});
    // Attached before the load so that the first show is counted too.
    QSignalSpy shown(f.page.editor(), &ExHandleKaohaoError::paperShown);
    f.load(3);
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 1; }));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(f.currentRow(), 2);
    EXPECT_EQ(f.page.editor()->paperId(), 3);
    EXPECT_EQ(f.page.editor()->scanExamId(), QStringLiteral("scan-1"));
    EXPECT_EQ(f.page.editor()->batchId(), -1);

    // next twice before the loop runs: one show, of the row current then
    f.page.nextPaper();
    f.page.nextPaper();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(f.page.editor()->paperId(), 5);
    f.page.nextPaper();   // on the last row: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2);

    // a click and a selection change in one turn show once
    f.page.listYichang_clicked(f.page.groupedModel()->index(0, 5));
    f.page.prePaper();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 3);
    f.page.prePaper();   // on the first row: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 3);

    // an unknown paper id selects the first row
    f.load(99);
    EXPECT_EQ(f.currentRow(), 0);

    // a batch: its number goes to the editor
    auto batch = QSharedPointer<pm::BatchEngine>::create();
    batch->setBatchNo(4);
    // The rows belong to batch 1 while the engine is number 4, so the value checked below can come
    // only from the engine that was passed in.
    f.page.showPaperModel(f.exam, batch, f.papers, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page.editor()->batchId(), 4);
    EXPECT_EQ(f.page.editor()->paperId(), 2);
    EXPECT_EQ(f.page.currentBatchEngine(), batch);

    // after reset nothing shows until the next load
    f.page.reset();
    // Compares with the count taken after reset(), so the check covers just what nextPaper() might
    // still trigger.
    const int before = shown.size();
    f.page.nextPaper();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), before);
    EXPECT_EQ(f.page.editor()->paperId(), -1);
    EXPECT_EQ(f.page.currentExamEngine(), nullptr);
}

TEST(ExHandlePage, ResolvedPaperLeavesAndTheNextRowByKeyIsShown)
{
    PageFixture f;
    for (int i = 1; i <= 4; ++i)
        f.add({i, 1, QStringLiteral("S%1").arg(i), QStringLiteral("学生%1").arg(i), 0x2000});
    f.load(2);
    QSignalSpy shown(f.page.editor(), &ExHandleKaohaoError::paperShown);
    // the editor resolved paper 2 and asks for a paper that already left
    f.papers->setData(f.papers->index(1, 9), 0);
    emit f.page.editor()->reqShow(2, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page.groupedModel()->rowCount(), 3);
    // The list is now 1, 3, 4. The last shown key was 2 and the next larger one is 3, which sits
    // at row 1.
    EXPECT_EQ(f.currentRow(), 1);
    EXPECT_EQ(f.page.editor()->paperId(), 3) << "the row after the one last shown";
    EXPECT_EQ(shown.size(), 1);

    // a paper still listed is shown at once with the asked surface
    emit f.page.editor()->reqShow(4, 77);
    EXPECT_EQ(f.currentRow(), 2);
    EXPECT_EQ(f.page.editor()->paperId(), 4);

    // the last row resolved: back to row 0
    f.papers->setData(f.papers->index(3, 9), 0);
    emit f.page.editor()->reqShow(-1, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.currentRow(), 0);
    EXPECT_EQ(f.page.editor()->paperId(), 1);

    // everything resolved: the empty page, the editor cleared
    for (int r = 0; r < 4; ++r)
        f.papers->setData(f.papers->index(r, 9), 0);
    QCoreApplication::processEvents();
    // A second pass, so that work queued while the first one ran gets its turn before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page.groupedModel()->rowCount(), 0);
    EXPECT_EQ(f.page.findChild<QStackedWidget *>()->currentWidget()->objectName(), QStringLiteral("pageEmpty"));
    EXPECT_EQ(f.page.editor()->paperId(), -1);
}

TEST(ExHandlePage, StatusChangesConfinedToTheStatusColumnAreRelayedToTheListColumn)
{
    PageFixture f;
    f.add({1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0x2000});
    f.load();
    // Slots run in the order of their connection. The relay was connected before this spy, so its
    // nested signal is recorded ahead of the one that caused it.
    QSignalSpy changed(f.page.groupedModel(), &QAbstractItemModel::dataChanged);
    GroupedPaperModel *m = f.page.groupedModel();
    // The list displays column 5, so a change reported for column 9 alone wouldn't reach it. The
    // second signal repeats the change for column 5.
    emit m->dataChanged(m->index(0, 9), m->index(0, 9));
    ASSERT_EQ(changed.size(), 2);
    // the relay runs inside the first emission, so the spy sees it first
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().column(), 5);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().column(), 5);
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), (QVector<int>{Qt::DisplayRole, Qt::EditRole, Qt::DecorationRole}));
    changed.clear();
    // This range already covers column 5. Relaying it again would make the list update twice, so
    // just the original signal is expected.
    emit m->dataChanged(m->index(0, 0), m->index(0, 10));
    EXPECT_EQ(changed.size(), 1);
}

TEST(ExHandlePage, SurvivesItsOwnSlotsAndQueuedUpdatesDuringLoading)
{
    PageFixture f;
    for (int i = 1; i <= 6; ++i)
        f.add({i, 1, QStringLiteral("S%1").arg(i), QStringLiteral("学生%1").arg(i), 0x2000});
    f.load(1);
    QSignalSpy shown(f.page.editor(), &ExHandleKaohaoError::paperShown);
    // queued before the load: source changes, a list click and a request of the editor
    QStandardItemModel *src = f.papers.data();
    // Queued calls run in posting order once events are processed, hence after showPaperModel()
    // has returned. This one resolves paper 1 but leaves its source row in place, so row 4 in the
    // next call is still paper 5.
    QMetaObject::invokeMethod(src, [src] { src->setData(src->index(0, 9), 0); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(src, [src] { src->removeRow(4); }, Qt::QueuedConnection);
    // The index is built inside the lambda, when the call runs. One taken now would refer to rows
    // that the two earlier calls are about to change.
    QMetaObject::invokeMethod(&f.page, [&f] { f.page.listYichang_clicked(f.page.groupedModel()->index(2, 5)); },
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(f.page.editor(), [&f] { emit f.page.editor()->reqShow(6, -1); }, Qt::QueuedConnection);
    // Called directly and not through load(), which would process the events itself before the
    // wait below.
    f.page.showPaperModel(f.exam, {}, f.papers, 3);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    QCoreApplication::processEvents();
    // Six papers less the resolved one and the removed one leave 2, 3, 4 and 6.
    EXPECT_EQ(f.page.groupedModel()->rowCount(), 4);
    ASSERT_TRUE(f.page.list()->currentIndex().isValid());
    // Which paper ends up selected isn't fixed here. The rule under test is that list and editor
    // agree on it.
    const int current = f.page.groupedModel()->index(f.currentRow(), 0).data().toInt();
    EXPECT_EQ(f.page.editor()->paperId(), current) << "the editor shows the selected row";
    // The tester checks the model's structure when it is constructed, so creating it last examines
    // the state after all the changes. Fatal mode aborts the run on a violation.
    QAbstractItemModelTester tester(f.page.groupedModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
}

TEST(ExHandlePage, ASubjectWithoutPapersClearsTheEditorAndShowsTheEmptyPage)
{
    PageFixture f;
    f.add({1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0x2000});
    f.load();
    ASSERT_EQ(f.page.editor()->paperId(), 1);
    // no paper model for the exam (no engine for the chosen subject ends the same way)
    f.page.showExam(f.exam);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page.groupedModel()->rowCount(), 0);
    // The page has to leave an empty source model in place; a null one would crash this line.
    EXPECT_EQ(f.page.groupedModel()->sourceModel()->rowCount(), 0);
    EXPECT_EQ(f.page.editor()->paperId(), -1);
    EXPECT_EQ(f.page.findChild<QStackedWidget *>()->currentWidget()->objectName(), QStringLiteral("pageEmpty"));
}

TEST(PaperEditorModels, FiltersHeadersAndOrder)
{
    QStandardItemModel papers;
    appendPaper(papers, {1005, 1, QStringLiteral("S1"), QString(), 0x1000});
    appendPaper(papers, {1003, 1, QStringLiteral("S1"), QString(), 0});
    appendPaper(papers, {1010, 2, QStringLiteral("S1"), QString(), 0x1000});
    appendPaper(papers, {1001, 2, QStringLiteral("S1"), QString(), kCommitted});
    appendPaper(papers, {1002, 1, QString(), QString(), 0x2000});
    appendPaper(papers, {1004, 1, QString(), QString(), 0x2000});
    BatchSameExamineeIdPaperModel same;
    // Attached before the source model is set, so every filter change below is also checked for
    // correct row signals.
    QAbstractItemModelTester tester(&same, QAbstractItemModelTester::FailureReportingMode::Fatal);
    same.setSourceModel(&papers);
    auto ids = [&] {
        QList<int> out;
        for (int r = 0; r < same.rowCount(); ++r)
            out << same.index(r, 0).data().toInt();
        return out;
    };
    same.setFilter(QStringLiteral("S1"), 1, true);
    // 1001 is in as a committed paper of another batch, 1003 is out for having no exception, and
    // 1010 is out because of its batch.
    EXPECT_EQ(ids(), (QList<int>{1001, 1005}));
    same.setFilter(QStringLiteral("S1"), 1, false);
    EXPECT_EQ(ids(), (QList<int>{1001, 1003, 1005}));
    // A batch of -1 lifts the batch limit, which adds paper 1010.
    same.setFilter(QStringLiteral("S1"), -1, false);
    EXPECT_EQ(ids(), (QList<int>{1001, 1003, 1005, 1010}));
    EXPECT_EQ(same.index(0, 5).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    EXPECT_EQ(same.columnCount(), 11);
    same.setFilter(QString(), 1, true);
    EXPECT_EQ(ids(), (QList<int>{1002, 1004})) << "an empty examinee id lists the papers without one";

    QStandardItemModel surfaces;
    appendSurface(surfaces, {11, 1, 1, 1, QString(), 1, QString(), 0});
    appendSurface(surfaces, {21, 2, 1, 2, QString(), 1, QString(), 0});
    appendSurface(surfaces, {12, 1, 1, 1, QString(), 2, QString(), 0});
    PaperSurfaceModel paper;
    paper.setSourceModel(&surfaces);
    paper.setPaperId(1);
    ASSERT_EQ(paper.rowCount(), 2);
    // Surface 21 of paper 2 lies between 11 and 12 in the source. Row 1 must be 12, so proxy rows
    // can't be used as source rows.
    EXPECT_EQ(paper.index(1, 0).data().toInt(), 12);
    paper.setPaperId(9);
    EXPECT_EQ(paper.rowCount(), 0);

    QStandardItemModel students;
    appendStudent(students, {QStringLiteral("S1"), QStringLiteral("甲"), QStringLiteral("一班"), QStringLiteral("1"), 0, 0});
    ExStudentModel ex;
    ex.setSourceModel(&students);
    // Column 0 is titled by the kind of student id in use. Views redraw a header only when told,
    // so setStudentIdType() has to emit headerDataChanged, here once for the change to type 1.
    QSignalSpy header(&ex, &QAbstractItemModel::headerDataChanged);
    EXPECT_EQ(ex.headerData(0, Qt::Horizontal).toString(), QStringLiteral("NORVEL号"));
    ex.setStudentIdType(1);
    EXPECT_EQ(header.size(), 1);
    EXPECT_EQ(ex.headerData(0, Qt::Horizontal).toString(), QStringLiteral("考号"));
    ex.setStudentIdType(2);
    EXPECT_EQ(ex.headerData(0, Qt::Horizontal).toString(), QStringLiteral("学号"));
    EXPECT_EQ(ex.headerData(12, Qt::Horizontal).toString(), QStringLiteral("考生姓名"));
    EXPECT_EQ(ex.headerData(11, Qt::Horizontal).toString(), QStringLiteral("班级名称"));
    EXPECT_EQ(ex.headerData(19, Qt::Horizontal).toString(), QStringLiteral("考场"));
    EXPECT_EQ(ex.columnCount(), 23);
}
