// The template editor's framing step and the road to it, in the real main
// window against the stand-in server: home page, import of generated blank
// pages, the edit step's guided tools, submission with its marks, tip and
// confirmation, the leave question, the routes that open a server template
// or return to the import step, and deleting the last page.

#include "TemplateSectionSupport.h"

#include "AttrEditDlgBase.h"
#include "DemoData.h"
#include "HomePage.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "PopupTip.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditWidgetForm.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "SchemaEditorPage.h"
#include "SaveImage.h"
#include "SchemaImportPage.h"
#include "SchemaList.h"
#include "SchemaPage.h"

#include "WaitUntil.h"
#include "cards/FramingCard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QGraphicsEffect>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

using korvanetest::answerBox;
using korvanetest::named;
using korvanetest::toastTexts;
using tallmark::test::waitUntil;

namespace {

const QString kNumericExamName = QStringLiteral("九年级期末联考");
const QString kLeaveQuestion = QStringLiteral("题卡模板还未提交,是否确认离开?");
const QString kClearQuestion = QStringLiteral("是否确认清空本页框选?\r\n本页已框选的内容将全部删除！");
const QString kDeleteOnlyPageQuestion = QStringLiteral("是否确认删除当前页题卡?\r\n删除后将返回导入图片的步骤。");
const QString kDeleteFramedPageQuestion = QStringLiteral("是否确认删除当前页题卡?\r\n本页已框选的内容将一并删除！");
const QString kConfirmation =
    QStringLiteral("请仔细检查每页题卡的框选设置，\r\n否则任何错误都将导致无法正确切割 / 识别学生作答！");

// A question structure of the given kinds of questions (each one question).
QJsonObject structureOf(bool objective, bool subjective, bool optional, bool neither = false)
{
    QJsonArray questions;
    int n = 0;
    const auto add = [&](int stem, int isOption) {
        ++n;
        questions.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", stem},
                                     {"optionCount", stem == 0 ? 4 : 0}, {"isOption", isOption},
                                     {"optionNo", isOption ? 1 : 0}});
    };
    if (objective)
        add(0, 0);
    if (subjective)
        add(1, 0);
    if (optional)
        add(subjective ? 1 : 2, 1);
    if (neither)
        add(2, 0);
    return QJsonObject{{"struct_md5", QStringLiteral("s%1%2%3").arg(objective).arg(subjective).arg(optional)},
                       {"structs", QJsonArray{QJsonObject{{"structName", QStringLiteral("一")}, {"questions", questions}}}}};
}

class SchemaEditStep : public korvanetest::TemplateSectionFixture
{
protected:
    QPushButton *tool(const char *name) { return named<QPushButton>(editStep(), name); }
    QPushButton *checkedTool()
    {
        for (QPushButton *b : named<QWidget>(editStep(), "widgetTools")->findChildren<QPushButton *>())
            if (b->isChecked())
                return b;
        return nullptr;
    }
    QString checkedToolName()
    {
        QPushButton *b = checkedTool();
        return b ? b->objectName() : QString();
    }
    bool stepMarked(int step)
    {
        const char *number = step == 1 ? "pushButtonStep1" : "pushButtonStep2";
        const char *name = step == 1 ? "pushButtonStep1Name" : "pushButtonStep2Name";
        return named<QPushButton>(editor, number)->isChecked() && named<QPushButton>(editor, name)->isChecked();
    }

    // Home page -> import -> intake of `folder` -> "框选题卡": the edit step
    // with its pages loaded and stored.
    void reachEditStep(const QString &folder, int pages)
    {
        openSection();
        chooseExam(kNumericExamName);
        ImportProgressDlg *dialog = runFolderIntake(folder);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->imagePaths().size(), pages);
        QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editStep(); }));
        waitForPages(pages);
    }

    void waitForPages(int pages)
    {
        ASSERT_TRUE(waitUntil([&] { return canvas()->surfaceCount() == pages && canvas()->isSceneReady(); }, 60000));
    }

    // Saves the attribute dialog the last frame opened.
    void saveOpenDialog()
    {
        AttrEditDlgBase *open = nullptr;
        for (AttrEditDlgBase *d : window->findChildren<AttrEditDlgBase *>())
            if (d->isVisible())
                open = d;
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(named<QPushButton>(open, "btnSave"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !canvas()->isCreatingObject(); }));
    }

    // The red tip shown last, if any.
    SimplePopupTip *visibleTip()
    {
        SimplePopupTip *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *tip = qobject_cast<SimplePopupTip *>(w); tip && tip->isVisible())
                shown = tip;
        if (!shown)
            for (SimplePopupTip *tip : window->findChildren<SimplePopupTip *>())
                if (tip->isVisible())
                    shown = tip;
        return shown;
    }

    // Opens the demo other-layout subject's server template through the
    // "open" route, against the subject's objective questions (so the
    // template is complete). The server then holds the template as this
    // editor writes it, so that it opens unchanged.
    void openServerTemplate()
    {
        // The demo template's page images in the store.
        standin::demo::makeDemoData(server->options().dataDir);
        const QString subject = QString::fromLatin1(standin::demo::kThirdCardSubjectId);
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(subject, standin::demo::thirdCardPaperStruct(true));
        exams->setData(data);
        if (!window) {
            ASSERT_NO_FATAL_FAILURE(openSection());
        }
        const auto open = [&] {
            window->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                             {QStringLiteral("open"), QString::fromLatin1(standin::demo::kExamId),
                              QString::fromUtf8(standin::demo::kExamName), subject, QStringLiteral("数学")});
            ASSERT_EQ(editor->stack()->currentWidget(), editStep());
            ASSERT_TRUE(waitUntil([&] { return canvas()->surfaceCount() > 0 && canvas()->isSceneReady(); }, 60000));
        };
        ASSERT_NO_FATAL_FAILURE(open());
        if (!canvas()->isSchemaChanged())
            return;
        data = exams->data();
        data.templates.insert(subject, canvas()->toSchemaJson());
        exams->setData(data);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_FALSE(canvas()->isSchemaChanged());
    }

    // Answers every message box with the first of `buttons` it has while it
    // lives; the texts.
    struct BoxAnswerer
    {
        BoxAnswerer(QWidget *window, const QStringList &buttons)
        {
            timer.setInterval(10);
            QObject::connect(&timer, &QTimer::timeout, [this, window, buttons] {
                for (MyMessageBox *box : window->findChildren<MyMessageBox *>()) {
                    if (!box->isVisible())
                        continue;
                    texts << box->messageLabel()->text();
                    bool pressed = false;
                    for (const QString &button : buttons)
                        for (QPushButton *b : box->findChildren<QPushButton *>())
                            if (!pressed && b->text() == button) {
                                b->click();
                                pressed = true;
                            }
                    if (!pressed)
                        box->done(0);
                }
            });
            timer.start();
        }
        QTimer timer;
        QStringList texts;
    };

    // Lets posted events and repaints run.
    static void settle()
    {
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }
    // What the window shows of the steps: their rectangle within the
    // window's rounded content, in window coordinates.
    QRegion shownSteps() const
    {
        QStackedWidget *steps = editor->stack();
        QRegion shown(QRect(steps->mapTo(window.get(), QPoint(0, 0)), steps->size()));
        for (QWidget *node = steps->parentWidget(); node && node != window.get(); node = node->parentWidget())
            if (!node->mask().isEmpty())
                shown &= node->mask().translated(node->mapTo(window.get(), QPoint(0, 0)));
        return shown;
    }
    QImage *windowStore() const { return static_cast<QImage *>(window->backingStore()->paintDevice()); }
    // The steps' part of the window on screen, in logical pixels.
    QImage stepsOnScreen() const
    {
        QStackedWidget *steps = editor->stack();
        const qreal ratio = windowStore()->devicePixelRatio();
        const QRect area(steps->mapTo(window.get(), QPoint(0, 0)) * ratio, steps->size() * ratio);
        return windowStore()->copy(area).scaled(steps->size());
    }
    // The steps' part of the screen marked, then the repaint; the steps as
    // the repaint leaves them.
    QImage repaintedOverMarks(const std::function<void()> &repaint)
    {
        settle();
        {
            QPainter marker(windowStore());
            marker.setClipRegion(shownSteps());
            marker.fillRect(windowStore()->rect(), QColor(255, 0, 255));
        }
        repaint();
        return stepsOnScreen();
    }
    // Where two pictures of the steps differ within what the window shows
    // of them, told ("" when nowhere).
    QString stepsDiffering(const QImage &a, const QImage &b) const
    {
        if (a.size() != b.size())
            return QStringLiteral("pictures of other sizes");
        QRect differing;
        const QRegion shown = shownSteps().translated(-editor->stack()->mapTo(window.get(), QPoint(0, 0)));
        for (const QRect &r : shown)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y))
                        differing |= QRect(x, y, 1, 1);
        if (differing.isEmpty())
            return QString();
        return QStringLiteral("the steps differ within (%1,%2 %3x%4)")
            .arg(differing.x())
            .arg(differing.y())
            .arg(differing.width())
            .arg(differing.height());
    }
    int saves() const { return exams->asked(QStringLiteral("template-save")).size(); }

    // "清空本页框选", its question (asked only while the page has regions)
    // answered "确定".
    void clearPage()
    {
        if (canvas()->currentRegionCount() > 0)
            answerBox(window.get(), QStringLiteral("确定"));
        QTest::mouseClick(named<QToolButton>(editStep(), "btnClear"), Qt::LeftButton);
        ASSERT_EQ(canvas()->currentRegionCount(), 0);
    }
};

// The road of a new template from the home page to the framing step, and the
// tools that follow what is framed.
TEST_F(SchemaEditStep, FromTheHomePageToTheEditStepWhoseToolsFollowTheFraming)
{
    // Three blank pages of a card with everything printed on it.
    const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(images.path(), QStringLiteral("a.png"));
    korvanetest::writeFramingCardPage(images.path(), QStringLiteral("b.png"));
    korvanetest::writeFramingCardPage(images.path(), QStringLiteral("c.png"));

    openSection();
    chooseExam(kNumericExamName);
    EXPECT_EQ(xueke->currentText(), QStringLiteral("化学")) << "the single subject is chosen";
    EXPECT_EQ(named<QLabel>(import, "label201")->text(), QStringLiteral("自建题卡"));
    QStringList counts;
    ImportProgressDlg *dialog = runFolderIntake(images.path(), &counts);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("开始导入"));
    EXPECT_EQ(counts, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editStep(); }));
    waitForPages(3);
    const QList<QPushButton *> pages = editStep()->pageButtons();
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages.at(0)->text(), QStringLiteral("1"));
    EXPECT_EQ(pages.at(2)->text(), QStringLiteral("3"));
    EXPECT_TRUE(pages.at(canvas()->currentSurfaceIndex())->isChecked());
    EXPECT_TRUE(stepMarked(2));
    EXPECT_FALSE(stepMarked(1));
    EXPECT_FALSE(editor->navContainer()->isVisible()) << "the bar is folded";
    EXPECT_TRUE(editor->navCtrl()->isVisible());
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnDingweiquTool")) << "a fresh template starts with locating areas";
    EXPECT_EQ(canvas()->currentCreateType(), 11);

    // The bar unfolds over the canvas with a shadow and folds again.
    const QRect canvasAt = canvas()->geometry();
    QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
    EXPECT_TRUE(editor->navContainer()->isVisible());
    EXPECT_NE(editor->navBar()->graphicsEffect(), nullptr);
    EXPECT_EQ(canvas()->geometry(), canvasAt) << "the bar floats: the canvas stays";
    QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
    EXPECT_FALSE(editor->navContainer()->isVisible());
    EXPECT_EQ(editor->navBar()->graphicsEffect(), nullptr);

    // Framing happens on the second page.
    const int framingPage = 1;
    QTest::mouseClick(editStep()->pageButtons().at(framingPage), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return canvas()->currentSurfaceIndex() == framingPage && canvas()->isSceneReady(); }));
    EXPECT_TRUE(editStep()->pageButtons().at(framingPage)->isChecked());
    EXPECT_FALSE(editStep()->pageButtons().at(0)->isChecked());

    // The exam-number grid: the absence tool is chosen by itself.
    QTest::mouseClick(tool("btnKaohaoTool"), Qt::LeftButton);
    EXPECT_EQ(canvas()->currentCreateType(), 5);
    const auto around = [](const cv::Rect &r) { return QRectF(r.x - 12, r.y - 12, r.width + 24, r.height + 24); };
    frameOnPage(around(card.examNumber.extent));
    ASSERT_TRUE(canvas()->isCreatingObject());
    // While the region waits for its dialog, tools and pages refuse.
    QTest::mouseClick(tool("btnKeguantiTool"), Qt::LeftButton);
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnKaohaoTool"));
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("请先完成或删除当前正在创建的对象。")));
    QTest::mouseClick(editStep()->pageButtons().at((framingPage + 1) % 3), Qt::LeftButton);
    EXPECT_EQ(canvas()->currentSurfaceIndex(), framingPage);
    EXPECT_TRUE(editStep()->pageButtons().at(framingPage)->isChecked());
    saveOpenDialog();
    EXPECT_TRUE(canvas()->hasKaohaoBiaoshi());
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnQuekaoTool"));
    EXPECT_EQ(canvas()->currentCreateType(), 4);
    EXPECT_FALSE(tool("btnTiaomaTool")->isEnabled()) << "a bubble mark on the page: no barcode";
    EXPECT_TRUE(tool("btnKaohaoTool")->isEnabled());
    QTest::mouseClick(tool("btnKaohaoTool"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(
        QStringLiteral("当前已经存在一个考号标识,如需重新框选，请先删除已有考号标识。")));
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnQuekaoTool")) << "the refused click gives the check back";

    // The absence box: the structure has objective questions.
    frameOnPage(around(card.absent.extent));
    EXPECT_TRUE(canvas()->hasQueKao());
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnKeguantiTool"));
    EXPECT_EQ(canvas()->currentCreateType(), 7);

    // Drag mode leaves no tool checked; a tool turns it off again.
    QTest::mouseClick(named<QToolButton>(editStep(), "btnDrag"), Qt::LeftButton);
    EXPECT_TRUE(canvas()->isDragMode());
    EXPECT_EQ(checkedTool(), nullptr);
    QTest::mouseClick(tool("btnZhuguantiTool"), Qt::LeftButton);
    EXPECT_FALSE(canvas()->isDragMode());
    EXPECT_FALSE(named<QToolButton>(editStep(), "btnDrag")->isChecked());
    EXPECT_EQ(checkedToolName(), QStringLiteral("btnZhuguantiTool"));
}

// After the absence mark the next tool follows the question structure.
TEST_F(SchemaEditStep, TheToolAfterTheAbsenceMarkFollowsTheStructure)
{
    const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(images.path(), QStringLiteral("framing.png"));
    ASSERT_NO_FATAL_FAILURE(reachEditStep(images.path(), 1));
    struct Case
    {
        const char *name;
        QJsonObject structure;
        const char *tool;
        bool objectiveShown, subjectiveShown, optionalShown;
    } cases[] = {
        {"objective, subjective and optional", structureOf(true, true, true), "btnKeguantiTool", true, true, true},
        {"no objective", structureOf(false, true, true), "btnZhuguantiTool", false, true, true},
        {"optional only", structureOf(false, false, true), "btnXuanzuotiTool", false, false, true},
        {"none of the three", structureOf(false, false, false, true), "btnInfomaskareaTool", false, false, false},
    };
    const QRectF absent(card.absent.extent.x - 12, card.absent.extent.y - 12, card.absent.extent.width + 24,
                        card.absent.extent.height + 24);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(QString::fromLatin1(standin::demo::kNumericSubjectId), c.structure);
        exams->setData(data);
        QSignalSpy changed(canvas(), &SchemaEditWidget::paperStructChanged);
        canvas()->downloadPaperStruct();
        ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }, 10000));
        EXPECT_EQ(tool("btnKeguantiTool")->isVisibleTo(editStep()), c.objectiveShown);
        EXPECT_EQ(named<QLabel>(editStep(), "labelKeguantiNext")->isVisibleTo(editStep()), c.objectiveShown);
        EXPECT_EQ(tool("btnZhuguantiTool")->isVisibleTo(editStep()), c.subjectiveShown);
        EXPECT_EQ(tool("btnXuanzuotiTool")->isVisibleTo(editStep()), c.optionalShown);

        clearPage();
        EXPECT_FALSE(canvas()->hasQueKao());
        QTest::mouseClick(tool("btnQuekaoTool"), Qt::LeftButton);
        EXPECT_EQ(checkedToolName(), QStringLiteral("btnQuekaoTool"));
        frameOnPage(absent);
        ASSERT_TRUE(canvas()->hasQueKao());
        EXPECT_EQ(checkedToolName(), QString::fromLatin1(c.tool));
    }
}

// "提交模板" on an incomplete template marks the tools of what is missing and
// says what in a tip above the button; nothing is posted.
TEST_F(SchemaEditStep, AnIncompleteTemplateIsMarkedAndNotPosted)
{
    const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(images.path(), QStringLiteral("a.png"));
    korvanetest::writeFramingCardPage(images.path(), QStringLiteral("b.png"));
    ASSERT_NO_FATAL_FAILURE(reachEditStep(images.path(), 2));
    QPushButton *submit = named<QPushButton>(editStep(), "btnSubmit");
    const QRectF textLine(card.textLine.x - 15, card.textLine.y - 15, card.textLine.width + 30,
                          card.textLine.height + 30);
    const auto submitAndTip = [&](const QString &expected) {
        QTest::mouseClick(submit, Qt::LeftButton);
        SimplePopupTip *tip = visibleTip();
        EXPECT_NE(tip, nullptr);
        if (!tip)
            return;
        EXPECT_EQ(tip->messageLabel()->text(), expected);
        // Above the middle of the button's top edge.
        const QPoint spot = submit->mapToGlobal(QPoint(submit->width() / 2, 0));
        const QRect at = tip->frameGeometry();
        EXPECT_LE(at.bottom(), spot.y());
        EXPECT_NEAR(at.center().x(), spot.x(), 2);
        tip->close();
    };
    const auto red = [&](const char *name) { return tool(name)->property("complete_error").toBool(); };

    // One page framed, the other not: a failure without a tool of its own.
    frameOnPage(textLine);
    ASSERT_TRUE(waitUntil([&] {
        QString m;
        return canvas()->checkSchema(m) == 12;
    }, 60000));
    submitAndTip(QStringLiteral("第2页未框选，请检查!"));
    for (const char *name : {"btnKaohaoTool", "btnTiaomaTool", "btnKeguantiTool", "btnZhuguantiTool", "btnXuanzuotiTool"})
        EXPECT_FALSE(red(name)) << name;

    // Both framed, images stored, no exam number: both exam-number tools.
    const int other = 1 - canvas()->currentSurfaceIndex();
    QTest::mouseClick(editStep()->pageButtons().at(other), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return canvas()->currentSurfaceIndex() == other && canvas()->isSceneReady(); }));
    QTest::mouseClick(tool("btnDingweiquTool"), Qt::LeftButton);
    frameOnPage(textLine);
    QString lastCheck;
    ASSERT_TRUE(waitUntil([&] { return canvas()->checkSchema(lastCheck) == 5; }, 60000)) << lastCheck.toStdString();
    QString expected;
    canvas()->checkSchema(expected);
    submitAndTip(expected);
    EXPECT_TRUE(red("btnKaohaoTool"));
    EXPECT_TRUE(red("btnTiaomaTool"));
    EXPECT_FALSE(red("btnKeguantiTool"));
    EXPECT_EQ(saves(), 0) << "nothing is posted";
    bool boxShown = false;
    for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
        boxShown = boxShown || box->isVisible();
    EXPECT_FALSE(boxShown);

    // A later failure without a tool leaves the marks; choosing a tool of the
    // pair clears both.
    clearPage();
    submitAndTip(QStringLiteral("第%1页未框选，请检查!").arg(canvas()->currentSurfaceIndex() + 1));
    EXPECT_TRUE(red("btnKaohaoTool"));
    EXPECT_TRUE(red("btnTiaomaTool"));
    QTest::mouseClick(tool("btnTiaomaTool"), Qt::LeftButton);
    EXPECT_FALSE(red("btnKaohaoTool"));
    EXPECT_FALSE(red("btnTiaomaTool"));
}

// The red "not complete" marks of a refused submission belong to that
// template: after a new intake, and after a template opened from the list,
// no tool is marked.
TEST_F(SchemaEditStep, TheIncompleteMarksGoWithTheirTemplate)
{
    const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(images.path(), QStringLiteral("a.png"));
    korvanetest::writeFramingCardPage(images.path(), QStringLiteral("b.png"));
    ASSERT_NO_FATAL_FAILURE(reachEditStep(images.path(), 2));
    const QRectF textLine(card.textLine.x - 15, card.textLine.y - 15, card.textLine.width + 30,
                          card.textLine.height + 30);
    const auto marked = [&] {
        QStringList names;
        for (QPushButton *b : named<QWidget>(editStep(), "widgetTools")->findChildren<QPushButton *>())
            if (b->property("complete_error").toBool())
                names << b->objectName();
        names.sort();
        return names.join(',').toStdString();
    };
    // Both pages framed, no exam number: "提交模板" marks both exam-number tools.
    const auto markExamNumberTools = [&] {
        for (int page = 0; page < 2; ++page) {
            QTest::mouseClick(editStep()->pageButtons().at(page), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return canvas()->currentSurfaceIndex() == page && canvas()->isSceneReady(); }));
            QTest::mouseClick(tool("btnDingweiquTool"), Qt::LeftButton);
            frameOnPage(textLine);
        }
        QString check;
        ASSERT_TRUE(waitUntil([&] { return canvas()->checkSchema(check) == 5; }, 60000)) << check.toStdString();
        QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
        if (SimplePopupTip *tip = visibleTip())
            tip->close();
        ASSERT_EQ(marked(), "btnKaohaoTool,btnTiaomaTool");
    };

    ASSERT_NO_FATAL_FAILURE(markExamNumberTools());
    {
        // Back to the import step, the question to leave answered "确定".
        BoxAnswerer boxes(window.get(), {QStringLiteral("确定")});
        window->navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage/deeper"), {});
        ASSERT_EQ(editor->stack()->currentWidget(), import);
    }
    chooseExam(kNumericExamName);
    ImportProgressDlg *intake = runFolderIntake(images.path());
    ASSERT_NE(intake, nullptr);
    QTest::mouseClick(named<QPushButton>(intake, "btnDraw"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editStep(); }));
    waitForPages(2);
    EXPECT_EQ(marked(), "") << "after a new intake";

    ASSERT_NO_FATAL_FAILURE(markExamNumberTools());
    {
        BoxAnswerer boxes(window.get(), {QStringLiteral("确定")});
        ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    }
    EXPECT_EQ(marked(), "") << "after a template opened from the list";
}

// A complete template asks first; only "检查好了，提交" posts, once, and the
// completion page follows with no step marked.
TEST_F(SchemaEditStep, ACompleteTemplateIsPostedOnlyAfterTheConfirmation)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    EXPECT_TRUE(stepMarked(2));
    QPushButton *submit = named<QPushButton>(editStep(), "btnSubmit");
    const auto confirmation = [&]() -> MyMessageBox * {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible())
                return box;
        return nullptr;
    };
    const auto press = [](MyMessageBox *box, const QString &text) {
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == text) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        return false;
    };

    QTest::mouseClick(submit, Qt::LeftButton);
    QPointer<MyMessageBox> box = confirmation();
    ASSERT_TRUE(box) << "the question shows without a nested loop: the click has returned";
    EXPECT_EQ(box->messageLabel()->text(), kConfirmation);
    ASSERT_TRUE(press(box, QStringLiteral("我再检查一遍")));
    EXPECT_TRUE(waitUntil([&] { return box.isNull(); })) << "the box is gone after the answer";
    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(editor->stack()->currentWidget(), editStep());

    QTest::mouseClick(submit, Qt::LeftButton);
    box = confirmation();
    ASSERT_TRUE(box);
    ASSERT_TRUE(press(box, QStringLiteral("检查好了，提交")));
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editor->completePage(); }, 20000));
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(exams->data().templates.value(QString::fromLatin1(standin::demo::kThirdCardSubjectId)),
              canvas()->toSchemaJson());
    EXPECT_FALSE(stepMarked(1));
    EXPECT_FALSE(stepMarked(2));
    EXPECT_TRUE(editor->navContainer()->isVisible()) << "the bar stands above the content again";
    EXPECT_FALSE(editor->navCtrl()->isVisible());
    EXPECT_TRUE(box.isNull());
}

// Leaving changed work asks; "取消" keeps the page and its tab; unchanged
// work leaves without a word.
TEST_F(SchemaEditStep, LeavingUnsubmittedChangesAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    {
        // An unchanged template is left without a question.
        BoxAnswerer boxes(window.get(), {QStringLiteral("取消")});
        QTest::mouseClick(section->homeTab(), Qt::LeftButton);
        EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(window->homePage()));
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    clearPage();
    ASSERT_TRUE(canvas()->isSchemaChanged());

    struct Case
    {
        const char *name;
        QToolButton *tab;
        QString answer;
        bool leaves;
    } cases[] = {
        {"home, cancelled", section->homeTab(), QStringLiteral("取消"), false},
        {"list tab, cancelled", section->listTab(), QStringLiteral("取消"), false},
        {"editor tab, cancelled", section->editTab(), QStringLiteral("取消"), false},
        {"home, confirmed", section->homeTab(), QStringLiteral("确定"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer boxes(window.get(), {c.answer});
        QTest::mouseClick(c.tab, Qt::LeftButton);
        EXPECT_EQ(boxes.texts, QStringList{kLeaveQuestion});
        if (c.leaves) {
            EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(window->homePage()));
            continue;
        }
        EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(section));
        EXPECT_EQ(section->steps()->currentWidget(), static_cast<QWidget *>(editor));
        EXPECT_EQ(editor->stack()->currentWidget(), editStep());
        EXPECT_TRUE(section->editTab()->isChecked()) << "the tab of the page that stays";
        EXPECT_FALSE(section->listTab()->isChecked());
        EXPECT_TRUE(canvas()->isSchemaChanged()) << "the work stays";
    }
}

// The routes into the editor: "open" edits a server template, "schemaimport"
// returns to the import step with exam and subject chosen (an exam id that
// came as a number as well as one that came as text), anything else starts
// over at the import step.
TEST_F(SchemaEditStep, RoutesOpenEditOrPreselectOrStartOver)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    EXPECT_TRUE(canvas()->isSchemaFromServer());
    EXPECT_EQ(editor->values().value(QStringLiteral("examID")), QVariant(qint64(1001)));
    EXPECT_EQ(editor->values().value(QStringLiteral("examSubjectID")), QVariant(qint64(100101)));
    EXPECT_EQ(section->steps()->currentWidget(), static_cast<QWidget *>(editor));
    EXPECT_TRUE(section->editTab()->isChecked());

    const QString route = QStringLiteral("/korvane/schemapage/schemaeditorpage");
    struct Preselect
    {
        const char *name;
        QVariantList params;
        QString exam, subject;
    } preselects[] = {
        {"exam id sent as text", {QStringLiteral("schemaimport"), qint64(1001), qint64(100101)},
         QString::fromUtf8(standin::demo::kExamName), QStringLiteral("数学")},
        {"exam id sent as a number", {QStringLiteral("schemaimport"), QStringLiteral("1024"),
                                      QString::fromLatin1(standin::demo::kNumericSubjectId)},
         kNumericExamName, QStringLiteral("化学")},
    };
    for (const Preselect &p : preselects) {
        SCOPED_TRACE(p.name);
        window->navigate(route, p.params);
        ASSERT_EQ(editor->stack()->currentWidget(), import);
        EXPECT_TRUE(stepMarked(1));
        EXPECT_EQ(kaoshi->currentText(), p.exam);
        EXPECT_EQ(xueke->currentText(), p.subject);
        EXPECT_TRUE(editor->values().value(QStringLiteral("action")).toString().isEmpty());
        EXPECT_FALSE(import->hasPendingPreselection());
    }
    // Entering again without the action keeps the placeholders.
    QTest::mouseClick(section->editTab(), Qt::LeftButton);
    EXPECT_EQ(kaoshi->currentIndex(), 0);

    const QList<QVariantList> others = {
        {},
        {QStringLiteral("open"), qint64(1001), QStringLiteral("x"), qint64(100101)},
        {QStringLiteral("edit"), qint64(1001), QStringLiteral("x"), qint64(100101), QStringLiteral("数学")},
        {QStringLiteral("open"), qint64(1001)},
        {QStringLiteral("schemaimport"), qint64(1001)},
        {QStringLiteral("import"), qint64(1001), qint64(100101)},
    };
    for (const QVariantList &params : others) {
        ASSERT_NO_FATAL_FAILURE(openServerTemplate());
        const int asked = subjectRequests().size();
        window->navigate(route + QStringLiteral("/deeper"), params);
        EXPECT_EQ(editor->stack()->currentWidget(), import) << params.size();
        EXPECT_TRUE(stepMarked(1));
        EXPECT_EQ(subjectRequests().size(), asked + 1) << "the import step starts over";
        EXPECT_EQ(kaoshi->currentIndex(), 0);
    }
}

// Choosing a tool changes the framing hint, never where the page lies on the
// screen: a frame aimed before the click lands where it was aimed. A frame
// started on the first line of the page shown, just under the hint bar, does
// not scroll the page away; going on over the bar does.
TEST_F(SchemaEditStep, ThePageStaysWhereItIsWhileToolsAreChosenAndFramesStartAtItsTop)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    QGraphicsView *view = canvas()->graphicsView();
    QWidget *viewport = view->viewport();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    };
    const auto pageOnScreen = [&] { return viewport->mapToGlobal(view->mapFromScene(QPointF(0, 0))); };
    settle();
    const QPoint page = pageOnScreen();
    const int barHeight = named<QWidget>(canvas(), "widgetTop")->height();
    QSet<QString> hints;
    for (QPushButton *b : named<QWidget>(editStep(), "widgetTools")->findChildren<QPushButton *>()) {
        if (!b->isVisible() || !b->isEnabled())
            continue;
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
        hints.insert(canvas()->form()->labelTipMsg->text());
        EXPECT_EQ(pageOnScreen(), page) << "the page moved when " << b->objectName().toStdString() << " was chosen";
        EXPECT_EQ(named<QWidget>(canvas(), "widgetTop")->height(), barHeight) << b->objectName().toStdString();
    }
    EXPECT_GE(hints.size(), 3) << "the tools showed hints of their own";

    // The page larger than the view, scrolled half-way down.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(named<QToolButton>(editStep(), "btnZoomout"), Qt::LeftButton);
    QTest::mouseClick(named<QPushButton>(editStep(), "btnKeguantiTool"), Qt::LeftButton);
    settle();
    QScrollBar *vertical = view->verticalScrollBar();
    ASSERT_GT(vertical->maximum(), 400);
    vertical->setValue(vertical->maximum() / 2);
    const int scrolled = vertical->value();
    AutoScroll *autoScroll = canvas()->operateTool()->createTool()->autoScroll();
    ASSERT_NE(autoScroll, nullptr);
    int ticks = 0;
    QObject::connect(autoScroll->timer(), &QTimer::timeout, autoScroll, [&] { ++ticks; });

    const auto send = [&](QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QCursor::setPos(viewport->mapToGlobal(at));
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    // A place of the top line with no region under it, nor under its way down.
    int x = -1;
    for (int at = 20; at < viewport->width() - 120 && x < 0; at += 10) {
        bool free = true;
        for (int y = -20; y <= 140 && free; y += 4)
            for (int dx = 0; dx <= 80 && free; dx += 8)
                free = !topItemAt(canvas()->operateTool(), view->mapToScene(QPoint(at + dx, y)));
        if (free)
            x = at;
    }
    ASSERT_GE(x, 0) << "no free place on the top line";
    send(QEvent::MouseMove, QPoint(x, 2), Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, QPoint(x, 2), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(autoScroll->isActive());
    // Framing down from the top line: the page stays.
    send(QEvent::MouseMove, QPoint(x + 40, 10), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 5; }));
    EXPECT_EQ(vertical->value(), scrolled) << "the page scrolled under a frame started at its top line";
    send(QEvent::MouseMove, QPoint(x + 80, 120), Qt::NoButton, Qt::LeftButton);
    ticks = 0;
    ASSERT_TRUE(waitUntil([&] { return ticks >= 5; }));
    EXPECT_EQ(vertical->value(), scrolled);
    // Back up to the top line and over the bar: the page scrolls up.
    send(QEvent::MouseMove, QPoint(x + 80, -15), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return vertical->value() < scrolled; }));
    send(QEvent::MouseButtonRelease, QPoint(x + 80, 130), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return !canvas()->isPlanningRegions(); }, 60000));
    for (AttrEditDlgBase *d : canvas()->openAttrDialogs())
        d->reject();
}

// The steps' pass-through effect ("stackedWidget", owned by the stack) draws
// exactly what the steps draw without it: the same repaints of small parts
// here and there (far apart, so that the area Qt hands the effect is much
// larger than what changed), under the step bar floating over the canvas with
// its shadow and next to the window's rounded corners, leave the window on
// screen as they leave it without the effect, and so does its own render.
TEST_F(SchemaEditStep, TheStepsEffectDrawsExactlyWhatTheStepsDrawWithoutIt)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    QStackedWidget *steps = editor->stack();
    auto *effect = qobject_cast<SaveImage *>(steps->graphicsEffect());
    ASSERT_NE(effect, nullptr) << "no pass-through effect on the steps";
    EXPECT_EQ(effect->name(), QStringLiteral("stackedWidget"));
    EXPECT_EQ(effect, editor->saveImage());
    const QPointer<QGraphicsEffect> owned(effect);

    QGraphicsView *view = canvas()->graphicsView();
    QWidget *viewport = view->viewport();
    // What the window shows over the steps (the effect paints there only;
    // the window's own shadow border around them is no part of it).
    const auto onScreen = [&] {
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        const QImage *store = static_cast<const QImage *>(window->backingStore()->paintDevice());
        const qreal ratio = store->devicePixelRatio();
        const QRect area(steps->mapTo(window.get(), QPoint(0, 0)) * ratio, steps->size() * ratio);
        return store->copy(area);
    };
    const auto move = [&](const QPoint &at) {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    const auto click = [&](QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); };

    // One road of repaints; the window as it shows after each part of it,
    // then its own render.
    const auto road = [&](QList<QImage> &shots) {
        // The same start: the page at its top left, nothing hovered, the
        // bar folded, everything painted.
        click(named<QPushButton>(editStep(), "btnKeguantiTool"));
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        move(QPoint(viewport->width() - 5, viewport->height() - 5));
        window->repaint();
        onScreen();
        // Tools chosen, the zoom stepped: the hint line, the tool on the
        // left and the scale at the bottom next to the window's corner.
        click(named<QToolButton>(editStep(), "btnZoomout"));
        onScreen();
        click(named<QPushButton>(editStep(), "btnInfomaskareaTool"));
        click(named<QToolButton>(editStep(), "btnZoomin"));
        shots << onScreen();
        // The pointer over the page: hover buttons come and go far apart.
        for (int i = 0; i < 12; ++i) {
            move(QPoint(40 + (i * 97) % std::max(1, viewport->width() - 80),
                        30 + (i * 61) % std::max(1, viewport->height() - 60)));
            if (i % 3 == 2)
                onScreen();
        }
        shots << onScreen();
        // The bar unfolded over the top of the canvas, with its shadow.
        click(editor->navToggle());
        onScreen();
        const int underBar = editor->navBar()->mapTo(window.get(), QPoint(0, editor->navBar()->height())).y()
                             - viewport->mapTo(window.get(), QPoint(0, 0)).y();
        ASSERT_GT(underBar, 21) << "the unfolded bar covers the top of the canvas";
        // A region whose hover buttons lie under the bar; they go away in
        // the same repaint as a tool on the left is repainted, far from them.
        ObjectDeleteTool *buttons = canvas()->operateTool()->deleteTool();
        bool underTheBar = false;
        for (QGraphicsItem *item : canvas()->scene()->items()) {
            auto *region = dynamic_cast<SchemaObjectItem *>(item);
            if (!region || region->objectRect().height() > viewport->height() / 2)
                continue;
            const QRect at = view->mapFromScene(region->objectRect()).boundingRect();
            if (at.left() < 100 || at.right() > viewport->width() - 20)
                continue;
            // Scrolled so that its buttons (26 pixels above it) lie under the bar.
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + at.top() - 28);
            move(view->mapFromScene(region->objectRect().center()));
            const QRect shown = buttons->deleteButton();
            if (!shown.isEmpty() && shown.top() >= 0 && shown.bottom() < underBar) {
                underTheBar = true;
                break;
            }
        }
        ASSERT_TRUE(underTheBar) << "no region with its buttons under the bar";
        shots << onScreen();
        move(QPoint(viewport->width() - 20, viewport->height() - 20));
        click(named<QPushButton>(editStep(), "btnInfomaskareaTool")); // the tool chosen: the hint stays
        shots << onScreen();
        click(editor->navToggle());
        shots << onScreen();
        QImage rendered(window->size(), QImage::Format_ARGB32_Premultiplied);
        rendered.fill(Qt::black);
        window->render(&rendered);
        shots << rendered;
    };
    const auto differing = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return qint64(-1);
        qint64 n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };

    QList<QImage> withEffect;
    ASSERT_NO_FATAL_FAILURE(road(withEffect));
    steps->setGraphicsEffect(nullptr);
    EXPECT_TRUE(owned.isNull()) << "the stack owns its effect";
    QList<QImage> without;
    ASSERT_NO_FATAL_FAILURE(road(without));
    ASSERT_EQ(withEffect.size(), without.size());
    const char *parts[] = {"tools and zoom", "hovering", "buttons under the bar",
                           "buttons under the bar gone with a tool repainted", "the bar folded",
                           "the window's own render"};
    for (int i = 0; i < withEffect.size(); ++i)
        EXPECT_EQ(differing(withEffect.at(i), without.at(i)), 0) << "after " << parts[i];
}

// A box over the editor: a repaint of the whole window, and another at once,
// paint all of the steps as they paint without their effect. The page
// buttons at the top left paint themselves opaque; the effect left them for a
// later repaint that Qt never made, and on a real window they stayed black
// while the box was open. Each repaint is made over a marked screen, so that
// what it leaves unpainted shows.
TEST_F(SchemaEditStep, ARepaintUnderABoxPaintsAllOfTheSteps)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    const auto road = [&](QList<QImage> &shots) {
        ASSERT_NO_FATAL_FAILURE(openServerTemplate());
        ASSERT_GT(canvas()->currentRegionCount(), 0);
        // "清空本页框选" asks first; while its box is open the window is
        // repainted twice, then the box answered "取消".
        bool asked = false;
        QTimer whileAsked;
        whileAsked.setInterval(10);
        QObject::connect(&whileAsked, &QTimer::timeout, [&] {
            for (MyMessageBox *box : window->findChildren<MyMessageBox *>()) {
                if (!box->isVisible())
                    continue;
                whileAsked.stop();
                asked = true;
                shots << repaintedOverMarks([&] { window->repaint(); });
                shots << repaintedOverMarks([&] { window->repaint(); });
                for (QPushButton *b : box->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("取消"))
                        b->click();
                return;
            }
        });
        whileAsked.start();
        QTest::mouseClick(named<QToolButton>(editStep(), "btnClear"), Qt::LeftButton);
        whileAsked.stop();
        ASSERT_TRUE(asked) << "no question before clearing the page";
        ASSERT_GT(canvas()->currentRegionCount(), 0) << "the page was cleared";
    };
    QList<QImage> withEffect;
    ASSERT_NO_FATAL_FAILURE(road(withEffect));
    editor->stack()->setGraphicsEffect(nullptr);
    QList<QImage> without;
    ASSERT_NO_FATAL_FAILURE(road(without));
    const char *parts[] = {"the window repainted under the box", "the window repainted again"};
    ASSERT_EQ(withEffect.size(), 2);
    ASSERT_EQ(without.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(stepsDiffering(withEffect.at(i), without.at(i)).toStdString(), "") << "after " << parts[i];
}

// The attribute panel beside the page shows whole, as without the steps'
// effect: after its region's dialog closes, while the region is resized with
// the mouse and when each of its buttons is repainted alone. The effect drew
// the steps through a translated painter, and the panel's own shadow effect
// was then clipped where the steps lie in the window, not where the panel
// lies: its lower half was missing and a button repainted alone stayed blank.
TEST_F(SchemaEditStep, TheAttributePanelShowsWholeBesideThePage)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    const auto road = [&](QList<QImage> &shots, QStringList &parts) {
        // The template as the server keeps it, its first subjective region
        // clicked with the subjective tool: selected, its panel and its
        // dialog shown.
        ASSERT_NO_FATAL_FAILURE(openServerTemplate());
        QTest::mouseClick(tool("btnZhuguantiTool"), Qt::LeftButton);
        QRectF region;
        for (QGraphicsItem *item : canvas()->scene()->items()) {
            auto *candidate = dynamic_cast<SchemaObjectItem *>(item);
            if (candidate && candidate->objectType() == SchemaModel::Zhuguanti
                && (region.isNull() || candidate->objectRect().top() < region.top()))
                region = candidate->objectRect();
        }
        ASSERT_FALSE(region.isNull()) << "the template has a subjective region";
        canvas()->graphicsView()->centerOn(region.center());
        sendToPage(QEvent::MouseMove, region.center(), Qt::NoButton, Qt::NoButton);
        sendToPage(QEvent::MouseButtonPress, region.center(), Qt::LeftButton, Qt::LeftButton);
        sendToPage(QEvent::MouseButtonRelease, region.center(), Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(waitUntil([&] { return !canvas()->openAttrDialogs().isEmpty(); })) << "no dialog for the region";
        QWidget *panel = canvas()->attrPanel();
        ASSERT_NE(panel, nullptr);
        for (AttrEditDlgBase *d : canvas()->openAttrDialogs())
            d->reject();
        ASSERT_TRUE(panel->isVisible());
        shots << repaintedOverMarks([&] { window->repaint(); });
        parts << QStringLiteral("the dialog closed, the window repainted");

        // The region's bottom-right handle dragged down and right, the
        // screen as the drag's own repaints leave it.
        const QPointF corner = region.bottomRight() + QPointF(1.5, 1.5);
        sendToPage(QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
        sendToPage(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 20; ++step) {
            sendToPage(QEvent::MouseMove, corner + QPointF(step * 2, step), Qt::NoButton, Qt::LeftButton);
            settle();
        }
        sendToPage(QEvent::MouseButtonRelease, corner + QPointF(40, 20), Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(waitUntil([&] { return !canvas()->isPlanningRegions(); }, 60000));
        for (AttrEditDlgBase *d : canvas()->openAttrDialogs())
            d->reject();
        settle();
        ASSERT_TRUE(canvas()->isSchemaChanged()) << "the region was not resized";
        shots << stepsOnScreen();
        parts << QStringLiteral("the region resized");

        // Each of the panel's buttons repainted alone.
        for (QAbstractButton *button : panel->findChildren<QAbstractButton *>()) {
            if (!button->isVisible())
                continue;
            shots << repaintedOverMarks([&] { button->repaint(); });
            parts << QStringLiteral("the panel's button \"%1\" repainted alone").arg(button->text());
        }
    };

    QList<QImage> withEffect;
    QStringList parts;
    ASSERT_NO_FATAL_FAILURE(road(withEffect, parts));
    editor->stack()->setGraphicsEffect(nullptr);
    QList<QImage> without;
    QStringList partsWithout;
    ASSERT_NO_FATAL_FAILURE(road(without, partsWithout));
    ASSERT_EQ(parts, partsWithout);
    ASSERT_GE(parts.size(), 3) << "the panel has no button";
    for (int i = 0; i < parts.size(); ++i)
        EXPECT_EQ(stepsDiffering(withEffect.at(i), without.at(i)).toStdString(), "") << "after " << parts.at(i).toStdString();
}

// A save refused because the structure changed goes back to the import step
// with exam and subject chosen.
TEST_F(SchemaEditStep, AnOutdatedStructureReturnsToTheImportWithTheSubjectChosen)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    exams->script(QStringLiteral("template-save"),
                  standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Refused, 0, -1,
                                              QStringLiteral("TEMPLATE-10004"), QStringLiteral("试题结构已变更")));
    // The confirmation is answered "检查好了，提交", the server's refusal "确定".
    BoxAnswerer boxes(window.get(), {QStringLiteral("检查好了，提交"), QStringLiteral("确定")});
    QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == import; }, 20000));
    EXPECT_EQ(boxes.texts, QStringList({kConfirmation, QStringLiteral("试题结构已变更")}));
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(kaoshi->currentText(), QString::fromUtf8(standin::demo::kExamName));
    EXPECT_EQ(xueke->currentText(), QStringLiteral("数学"));
    EXPECT_TRUE(stepMarked(1));
}

// Deleting the last page: a new template goes back to the import step, a
// server template opens the template list; both after their question.
TEST_F(SchemaEditStep, DeletingTheLastPageLeavesTheEditStep)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 1).size(), 1);
    ASSERT_NO_FATAL_FAILURE(reachEditStep(images.path(), 1));
    EXPECT_FALSE(canvas()->isSchemaFromServer());
    QString asked;
    answerBox(window.get(), QStringLiteral("确定"), &asked);
    QTest::mouseClick(named<QToolButton>(editStep(), "btnDelete"), Qt::LeftButton);
    EXPECT_EQ(asked, kDeleteOnlyPageQuestion);
    EXPECT_EQ(editor->stack()->currentWidget(), import);
    EXPECT_TRUE(stepMarked(1));

    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    QStringList questions;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
            if (box->isVisible()) {
                questions << box->messageLabel()->text();
                box->done(QMessageBox::Yes);
            }
    });
    answering.start();
    for (int guard = 0; canvas()->surfaceCount() > 0 && guard < 20; ++guard) {
        const int before = canvas()->surfaceCount();
        QTest::mouseClick(named<QToolButton>(editStep(), "btnDelete"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return canvas()->surfaceCount() < before; }, 20000));
    }
    answering.stop();
    EXPECT_FALSE(questions.isEmpty()) << "a server template's page is deleted after a question";
    ASSERT_TRUE(waitUntil([&] { return section->steps()->currentWidget() == static_cast<QWidget *>(section->schemaList()); }));
    EXPECT_TRUE(section->listTab()->isChecked());
}

// Work on a new template that a click would lose asks first: clearing a
// framed page, deleting a framed page, deleting the only page. "取消" (or
// closing the box) keeps everything; an empty page is cleared without a word.
TEST_F(SchemaEditStep, ClearingAndDeletingFramedOrOnlyPagesAskFirst)
{
    const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(images.path(), QStringLiteral("a.png"));
    korvanetest::writeFramingCardPage(images.path(), QStringLiteral("b.png"));
    ASSERT_NO_FATAL_FAILURE(reachEditStep(images.path(), 2));
    ASSERT_FALSE(canvas()->isSchemaFromServer());
    QToolButton *clear = named<QToolButton>(editStep(), "btnClear");
    QToolButton *remove = named<QToolButton>(editStep(), "btnDelete");
    const QRectF absent(card.absent.extent.x - 12, card.absent.extent.y - 12, card.absent.extent.width + 24,
                        card.absent.extent.height + 24);
    QTest::mouseClick(tool("btnQuekaoTool"), Qt::LeftButton);
    frameOnPage(absent);
    ASSERT_EQ(canvas()->currentRegionCount(), 1);

    struct Case
    {
        const char *name;
        QToolButton *button;
        QString answer; // empty: the box is closed without an answer
        QString question;
        int regionsAfter, pagesAfter;
    } cases[] = {
        {"clear, cancelled", clear, QStringLiteral("取消"), kClearQuestion, 1, 2},
        {"clear, box closed", clear, QString(), kClearQuestion, 1, 2},
        {"delete a framed page, cancelled", remove, QStringLiteral("取消"), kDeleteFramedPageQuestion, 1, 2},
        {"clear, confirmed", clear, QStringLiteral("确定"), kClearQuestion, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString asked;
        answerBox(window.get(), c.answer.isEmpty() ? QStringLiteral("no such button") : c.answer, &asked);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(asked, c.question);
        EXPECT_EQ(canvas()->currentRegionCount(), c.regionsAfter);
        EXPECT_EQ(canvas()->surfaceCount(), c.pagesAfter);
    }

    // An empty page of several is cleared and deleted without a question.
    QStringList boxes;
    {
        BoxAnswerer answerer(window.get(), {QStringLiteral("取消")});
        QTest::mouseClick(clear, Qt::LeftButton);
        QTest::mouseClick(remove, Qt::LeftButton);
        boxes = answerer.texts;
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    ASSERT_EQ(canvas()->surfaceCount(), 1);

    // The only page: "取消" keeps it and the edit step; "确定" leaves.
    QString asked;
    answerBox(window.get(), QStringLiteral("取消"), &asked);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(asked, kDeleteOnlyPageQuestion);
    EXPECT_EQ(canvas()->surfaceCount(), 1);
    EXPECT_EQ(editor->stack()->currentWidget(), editStep());
    asked.clear();
    answerBox(window.get(), QStringLiteral("确定"), &asked);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(asked, kDeleteOnlyPageQuestion);
    EXPECT_EQ(editor->stack()->currentWidget(), import);
}

// Zoom: "btnZoomout" enlarges and "btnZoomin" shrinks, in steps of 25 within
// 25..1000; the label pads the number to three characters.
TEST_F(SchemaEditStep, TheZoomButtonsStepTheScaleAndItsLabel)
{
    ASSERT_NO_FATAL_FAILURE(openServerTemplate());
    QLabel *scale = named<QLabel>(editStep(), "labelScale");
    EXPECT_EQ(scale->text(), QStringLiteral("100%"));
    QToolButton *larger = named<QToolButton>(editStep(), "btnZoomout");
    QToolButton *smaller = named<QToolButton>(editStep(), "btnZoomin");
    QTest::mouseClick(larger, Qt::LeftButton);
    EXPECT_EQ(scale->text(), QStringLiteral("125%"));
    for (int i = 0; i < 60; ++i)
        QTest::mouseClick(larger, Qt::LeftButton);
    EXPECT_EQ(scale->text(), QStringLiteral("1000%"));
    for (int i = 0; i < 39; ++i)
        QTest::mouseClick(smaller, Qt::LeftButton);
    EXPECT_EQ(scale->text(), QStringLiteral(" 25%"));
    QTest::mouseClick(smaller, Qt::LeftButton);
    EXPECT_EQ(scale->text(), QStringLiteral(" 25%"));
    QTest::mouseClick(larger, Qt::LeftButton);
    EXPECT_EQ(scale->text(), QStringLiteral(" 50%"));
}

} // namespace

