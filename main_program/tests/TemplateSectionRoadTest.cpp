// The template section on the roads where it could show, keep or post the
// wrong template, in the real main window against the stand-in server: a
// template that cannot be opened after another one was (edit step and view
// page), a new import after a server template, a region resized with the
// mouse and then changed in its panel, two clicks on the start of an intake,
// a subject without questions, the intake's images, every demo template
// edited and saved, and the list after a save and after the last row of its
// last page went.

#include "TemplateSectionSupport.h"

#include "AttrEditDlgBase.h"
#include "DemoData.h"
#include "ImportProgressDlg.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ObjAttrEditor.h"
#include "PageNavgator.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaList.h"
#include "SchemaListPage.h"
#include "SchemaModel.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaPageImageWorkers.h"
#include "PopupTip.h"
#include "SchemaPage.h"
#include "UniversalOperateWidget.h"
#include "ViewSchemaPage.h"

#include "WaitUntil.h"

#include "engine/EnginePublic.h"
#include "scanner/TwainFeeder.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using korvanetest::AnsweringBoxes;
using korvanetest::named;
using korvanetest::regionFrame;
using korvanetest::toastTexts;
using korvanetest::visibleIntake;
using tallmark::test::waitUntil;

namespace {

using M = SchemaModel;
using standin::ExamRoutes;

const QString kRoadNumericExam = QStringLiteral("九年级期末联考");
const QString kRoadTwoSubjects = QStringLiteral("2024学年第一学期月考");
const QString kEditorRoute = QStringLiteral("/korvane/schemapage/schemaeditorpage");
const QString kNoStructure = QStringLiteral("没有该考试科目的试题结构");

QByteArray digestOf(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

QByteArray fileDigest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? digestOf(f.readAll()) : QByteArray();
}

// Calls `look` once, as soon as the stand-in server has received one more
// request of `endpoint` than now (polled from the event loop, so also inside
// the wait of the request).
struct WhenAsked
{
    WhenAsked(standin::ExamRoutes &exams, const QString &endpoint, std::function<void()> look)
    {
        const int before = exams.asked(endpoint).size();
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this, &exams, endpoint, before, look] {
            if (exams.asked(endpoint).size() <= before)
                return;
            timer.stop();
            seen = true;
            look();
        });
        timer.start();
    }
    QTimer timer;
    bool seen = false;
};

class TemplateSectionRoad : public korvanetest::TemplateSectionFixture
{
protected:
    ViewSchemaPage *viewPage() const { return qobject_cast<ViewSchemaPage *>(section->schemaList()->viewStep()); }
    int saves() const { return exams->asked(QStringLiteral("template-save")).size(); }

    // The demo template's page images in the server's object storage.
    void storeDemoImages() { standin::demo::makeDemoData(server->options().dataDir); }

    // The "open" route, as "编辑" in the list takes it.
    void routeOpen(qint64 examId, const QString &examName, qint64 subjectId, const QString &subjectName)
    {
        window->navigate(kEditorRoute, {QStringLiteral("open"), examId, examName, subjectId, subjectName});
    }
    // The demo exam's other-layout template in the edit step, its page shown.
    void openDemoTemplate()
    {
        routeOpen(1001, QString::fromUtf8(standin::demo::kExamName), 100101, QStringLiteral("数学"));
        ASSERT_EQ(editor->stack()->currentWidget(), editStep());
        ASSERT_TRUE(waitUntil([&] { return canvas()->surfaceCount() > 0 && canvas()->isSceneReady(); }, 60000));
    }

    // What the canvas shows of any page: its page count, the page buttons of
    // the step and the page image in the scene.
    bool showsAPage(SchemaEditWidget *c, int pageButtons) const
    {
        bool image = false;
        if (c->scene())
            for (QGraphicsItem *item : c->scene()->items())
                image = image || item->type() == QGraphicsPixmapItem::Type;
        return c->surfaceCount() > 0 || pageButtons > 0 || image;
    }

    int rowOfSubject(qint64 examSubjectId) const
    {
        QStandardItemModel *m = listPage()->tableModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, SchemaListPage::ColExamSubjectId).data(Qt::EditRole).toLongLong() == examSubjectId)
                return r;
        return -1;
    }
    QPushButton *operation(int row, int id) const
    {
        UniversalOperateWidget *w = listPage()->operateWidget(row);
        return w ? w->button(id) : nullptr;
    }

    // A click on the region of the row (its centre in view), then its
    // dialog (opened by the click) cancelled: the region stays selected with
    // its panel beside the page.
    void selectWithTheMouse(const QModelIndex &region)
    {
        clickPage(regionFrame(region).center());
        cancelDialogs();
    }
    // The first region of the type on the current page.
    QModelIndex regionOfType(int type) const
    {
        return korvanetest::regionOfType(canvas(), canvas()->currentSurfaceIndex(), type);
    }
};

} // namespace

// "编辑" on template A, then on B whose template the server does not give:
// the failure is said, nothing of A shows while B loads or after, "提交模板"
// sends nothing, and the user is back on the template list.
TEST_F(TemplateSectionRoad, AFailedOpenShowsAndSubmitsNothingOfTheTemplateBefore)
{
    storeDemoImages();
    openSection();
    const struct
    {
        const char *name;
        ExamRoutes::Answer answer;
        QString shown;
    } cases[] = {
        {"refused", ExamRoutes::Answer::Refused, QStringLiteral("模板不存在")},
        {"no reply", ExamRoutes::Answer::NotJson, QStringLiteral("请求失败,请稍后再试!")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openDemoTemplate());
        exams->script(QStringLiteral("template"), ExamRoutes::Script(c.answer, 300, 1, QString(), c.shown));
        bool shownWhileLoading = true;
        WhenAsked loading(*exams, QStringLiteral("template"),
                          [&] { shownWhileLoading = showsAPage(canvas(), editStep()->pageButtons().size()); });
        AnsweringBoxes boxes(window.get(), {QStringLiteral("确定")});
        routeOpen(standin::demo::kNumericExamId, kRoadNumericExam, QByteArray(standin::demo::kNumericSubjectId).toLongLong(),
                  QStringLiteral("化学"));
        EXPECT_TRUE(loading.seen);
        EXPECT_FALSE(shownWhileLoading) << "the template before showed while this one loaded";
        EXPECT_EQ(boxes.texts, QStringList{c.shown});
        EXPECT_FALSE(showsAPage(canvas(), editStep()->pageButtons().size()));
        EXPECT_EQ(canvas()->examSubjectId(), QByteArray(standin::demo::kNumericSubjectId).toLongLong());

        // "提交模板" as long as the step shows: no confirmation, nothing posted.
        if (editStep()->isVisible())
            QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
        EXPECT_FALSE(canvas()->saveSchema());
        EXPECT_EQ(boxes.texts, QStringList{c.shown}) << "no confirmation";
        EXPECT_EQ(saves(), 0);
        EXPECT_FALSE(exams->data().templates.contains(QString::fromLatin1(standin::demo::kNumericSubjectId)));
        ASSERT_TRUE(waitUntil([&] { return section->steps()->currentWidget() == section->schemaList(); }))
            << "back on the template list";
        EXPECT_TRUE(section->listTab()->isChecked());
    }
}

// The view page: a template viewed, then one whose download fails: under the
// second one's title the canvas shows nothing.
TEST_F(TemplateSectionRoad, TheViewShowsNothingOfTheTemplateBeforeUnderAnotherTitle)
{
    storeDemoImages();
    openSection();
    ASSERT_NO_FATAL_FAILURE(openList());
    const int first = rowOfSubject(100101);
    ASSERT_GE(first, 0);
    QTest::mouseClick(operation(first, SchemaListPage::ButtonView), Qt::LeftButton);
    ASSERT_TRUE(viewPage()->isVisible());
    SchemaEditWidget *shown = viewPage()->schemaEditWidget();
    ASSERT_TRUE(waitUntil([&] { return shown->surfaceCount() == 1 && shown->isSceneReady(); }, 60000));

    const int before = listPage()->appliedReplies();
    QTest::mouseClick(viewPage()->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return listPage()->appliedReplies() > before; }, 15000));
    const int other = first == 0 ? 1 : 0;
    const QStandardItemModel *rows = listPage()->tableModel();
    const QString examName = rows->index(other, SchemaListPage::ColExamName).data().toString();
    const QString subjectName = rows->index(other, SchemaListPage::ColSubjectName).data().toString();
    exams->script(QStringLiteral("template"),
                  ExamRoutes::Script(ExamRoutes::Answer::Refused, 300, 1, QString(), QStringLiteral("模板不存在")));
    bool shownWhileLoading = true;
    WhenAsked loading(*exams, QStringLiteral("template"),
                      [&] { shownWhileLoading = showsAPage(shown, viewPage()->surfaceButtons().size()); });
    AnsweringBoxes boxes(window.get());
    QTest::mouseClick(operation(other, SchemaListPage::ButtonView), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 15000));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("模板不存在")});
    EXPECT_TRUE(loading.seen);
    EXPECT_FALSE(shownWhileLoading);
    EXPECT_TRUE(viewPage()->isVisible());
    EXPECT_EQ(viewPage()->examInfoLabel()->text(), QStringLiteral("%1 — %2").arg(examName, subjectName));
    EXPECT_FALSE(showsAPage(shown, viewPage()->surfaceButtons().size()));
}

// A server template open, then a new import: the edit step shows nothing of
// the template before while the new subject's structure comes, only the
// imported pages after.
TEST_F(TemplateSectionRoad, ANewImportShowsNothingOfTheTemplateBefore)
{
    storeDemoImages();
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 2).size(), 2);
    openSection();
    ASSERT_NO_FATAL_FAILURE(openDemoTemplate());

    window->navigate(kEditorRoute);
    ASSERT_EQ(editor->stack()->currentWidget(), import);
    ASSERT_TRUE(waitUntil([&] { return kaoshi->count() > 1; }));
    chooseExam(kRoadNumericExam);
    ImportProgressDlg *dialog = runFolderIntake(images.path());
    ASSERT_NE(dialog, nullptr);
    exams->script(QStringLiteral("paper"), ExamRoutes::Script(ExamRoutes::Answer::Normal, 300, 1));
    bool shownWhileLoading = true;
    WhenAsked loading(*exams, QStringLiteral("paper"),
                      [&] { shownWhileLoading = showsAPage(canvas(), editStep()->pageButtons().size()); });
    QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loading.seen && canvas()->surfaceCount() == 2 && canvas()->isSceneReady(); },
                          60000));
    EXPECT_FALSE(shownWhileLoading) << "the template before showed behind the wait";
    EXPECT_EQ(editStep()->pageButtons().size(), 2);
    EXPECT_FALSE(canvas()->isSchemaFromServer());
}

// A region of type 5, 7 and 9 resized with the mouse, then changed in its
// panel: the model keeps the resized frame, and the panel shows it.
TEST_F(TemplateSectionRoad, AResizedRegionKeepsItsFrameWhenItsPanelChanges)
{
    storeDemoImages();
    // The demo card without its seal areas, which lie over its exam-number
    // grid.
    standin::ExamDataSet data = exams->data();
    QJsonObject root = QJsonDocument::fromJson(data.templates.value(QStringLiteral("100101")).toUtf8()).object();
    QJsonArray surfaces = root.value(QStringLiteral("surfaces")).toArray();
    QJsonObject page = surfaces.at(0).toObject();
    QJsonArray kept;
    for (const QJsonValue &e : page.value(QStringLiteral("elements")).toArray())
        if (e.toObject().value(QStringLiteral("type")).toInt() != M::InfoMaskArea)
            kept.append(e);
    page.insert(QStringLiteral("elements"), kept);
    surfaces.replace(0, page);
    root.insert(QStringLiteral("surfaces"), surfaces);
    data.templates.insert(QStringLiteral("100101"), QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    exams->setData(data);
    openSection();
    ASSERT_NO_FATAL_FAILURE(openDemoTemplate());

    for (int type : {int(M::Tiantu), int(M::Keguanti), int(M::Xuanzuoti)}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        const QPersistentModelIndex region = regionOfType(type);
        ASSERT_TRUE(region.isValid());
        selectWithTheMouse(region);
        auto *panel = qobject_cast<ObjAttrEditor *>(canvas()->attrPanel());
        ASSERT_TRUE(panel) << "no panel beside the page";
        ASSERT_EQ(panel->objectIndex().row(), region.row());
        const QRectF before = regionFrame(region);
        ASSERT_NO_FATAL_FAILURE(dragBottomRightHandle(24, 16));
        const QRectF resized = regionFrame(region);
        EXPECT_EQ(resized.topLeft(), before.topLeft());
        EXPECT_GT(resized.width(), before.width());
        EXPECT_GT(resized.height(), before.height());
        auto *right = named<QSpinBox>(panel, "spinBoxYou");
        auto *bottom = named<QSpinBox>(panel, "spinBoxXia");
        EXPECT_EQ(right->value(), int(resized.x() + resized.width() - 1)) << "the panel shows the frame";
        EXPECT_EQ(bottom->value(), int(resized.y() + resized.height() - 1));

        // A box-size change in the panel, from the keyboard.
        auto *boxWidth = named<QSpinBox>(panel, "spinBoxKuan");
        const int width = boxWidth->value();
        boxWidth->setFocus();
        QTest::keyClick(boxWidth, Qt::Key_Up);
        EXPECT_EQ(M::cellInt(region.sibling(region.row(), M::ObjectOptionWidth).data(Qt::EditRole)), width + 1)
            << "the panel saved";
        EXPECT_EQ(regionFrame(region), resized) << "the panel wrote an older frame back";
    }
}

// A subject without a question structure on the server (the demo exam's
// own-card subject), with an empty one, or whose structure cannot be asked
// for, is refused at the start: no intake, no images taken.
TEST_F(TemplateSectionRoad, ASubjectWithoutQuestionsIsRefusedBeforeTheIntake)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 1).size(), 1);
    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QString::fromLatin1(standin::demo::kTermSubjectByRoom),
                             QJsonObject{{"struct_md5", ""}, {"structs", QJsonArray()}});
    exams->setData(data);
    openSection();
    chooseFolderSource(images.path());
    const struct
    {
        const char *name;
        QString exam, subject;
        bool unreachable;
        QString toast;
    } cases[] = {
        {"no structure", QString::fromUtf8(standin::demo::kExamName), QStringLiteral("语文"), false, kNoStructure},
        {"an empty structure", kRoadTwoSubjects, QStringLiteral("物理"), false, kNoStructure},
        {"no reply", kRoadNumericExam, QStringLiteral("化学"), true, QStringLiteral("请求失败,请稍后再试!")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chooseExam(c.exam, c.subject);
        if (c.unreachable)
            exams->script(QStringLiteral("paper"), ExamRoutes::Script(ExamRoutes::Answer::NotJson, 0, 1));
        const int asked = exams->asked(QStringLiteral("paper")).size();
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_EQ(exams->asked(QStringLiteral("paper")).size(), asked + 1);
        const QStringList toasts = toastTexts(window.get());
        ASSERT_FALSE(toasts.isEmpty());
        EXPECT_EQ(toasts.last(), c.toast);
        EXPECT_EQ(visibleIntake(window.get()), nullptr) << "no intake starts";
        EXPECT_TRUE(import->lastIntakeFolder().isEmpty());
        EXPECT_EQ(editor->stack()->currentWidget(), import);
    }
}

// A template the list protects (its papers scanned, or its exam no longer
// taking changes) is not replaced by a new import: the start is refused with
// the list's words before any image is taken in, and the question structure
// is not even asked for. The subject's record is found on a later page of
// the list as well; a list that cannot be read starts nothing either.
TEST_F(TemplateSectionRoad, ATemplateTheListProtectsIsRefusedBeforeTheIntake)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 1).size(), 1);
    const qint64 demoSubject = QByteArray(standin::demo::kThirdCardSubjectId).toLongLong();
    const standin::ExamDataSet base = exams->data();
    const QString protectedText = QStringLiteral("当前已扫描试卷，不可编辑模板！");
    openSection();
    chooseFolderSource(images.path());
    const struct
    {
        const char *name;
        int examStatus, scanStatus;
        int ahead; // records of the same exam listed before the subject's
        ExamRoutes::Answer list;
        QString toast; // empty: the intake starts
    } cases[] = {
        {"papers scanned", 7, 1, 0, ExamRoutes::Answer::Normal, protectedText},
        {"papers scanned, on the list's second page", 2, 3, 150, ExamRoutes::Answer::Normal, protectedText},
        {"an exam that takes no changes", 8, 0, 0, ExamRoutes::Answer::Normal, protectedText},
        {"the list cannot be read", 7, 0, 0, ExamRoutes::Answer::NotJson, QStringLiteral("请求失败,请稍后再试!")},
        {"an open exam without scans", 2, 0, 150, ExamRoutes::Answer::Normal, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin::ExamDataSet data = base;
        QList<standin::TemplateRecord> records;
        for (int i = 0; i < c.ahead; ++i) {
            standin::TemplateRecord r;
            r.examID = QByteArray(standin::demo::kExamId).toLongLong();
            r.examName = QString::fromUtf8(standin::demo::kExamName);
            r.examSubjectID = 900000 + i;
            r.subjectName = QStringLiteral("科目%1").arg(i);
            r.examStatus = 2;
            records << r;
        }
        bool listed = false;
        for (standin::TemplateRecord r : base.templateList) {
            if (r.examSubjectID == demoSubject) {
                r.examStatus = c.examStatus;
                r.scanStatus = c.scanStatus;
                listed = true;
            }
            records << r;
        }
        ASSERT_TRUE(listed);
        data.templateList = records;
        exams->setData(data);
        chooseExam(QString::fromUtf8(standin::demo::kExamName), QStringLiteral("数学"));
        if (c.list != ExamRoutes::Answer::Normal)
            exams->script(QStringLiteral("templateList"), ExamRoutes::Script(c.list, 0, 1));
        const int listsAsked = exams->asked(QStringLiteral("templateList")).size();
        const int structuresAsked = exams->asked(QStringLiteral("paper")).size();

        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_GT(exams->asked(QStringLiteral("templateList")).size(), listsAsked);
        ImportProgressDlg *dialog = visibleIntake(window.get());
        if (c.toast.isEmpty()) {
            ASSERT_NE(dialog, nullptr) << "the intake starts";
            ASSERT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 20000));
            QTest::mouseClick(named<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
            continue;
        }
        const QStringList toasts = toastTexts(window.get());
        ASSERT_FALSE(toasts.isEmpty());
        EXPECT_EQ(toasts.last(), c.toast);
        EXPECT_EQ(dialog, nullptr) << "no intake starts";
        EXPECT_TRUE(import->lastIntakeFolder().isEmpty()) << "no image taken in";
        EXPECT_EQ(exams->asked(QStringLiteral("paper")).size(), structuresAsked);
        EXPECT_EQ(editor->stack()->currentWidget(), import);
    }
    EXPECT_EQ(saves(), 0);
}

// "编辑" on a template whose page image cannot be downloaded (an error
// answer, no answer within the time-out, bytes that are no image): the page
// says which page and why instead of a spinner for ever, its page button
// turns red, "提交模板" is refused with the reason and nothing is posted.
// "返回模板列表" leads back to the list; once the object is served again,
// "重新下载" shows the page.
TEST_F(TemplateSectionRoad, APageImageThatCannotBeHadIsToldAndNothingIsPosted)
{
    storeDemoImages();
    // The download's time-out is made short only while a download hangs:
    // a page served again is downloaded under the real one, however slow
    // the machine is.
    struct TimeOut
    {
        ~TimeOut() { SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(0); }
    } shortTimeOutEnds;
    const QString subject = QStringLiteral("200103"); // 英语 of the first exam of the list
    const QString stored = exams->data().templates.value(subject);
    QStringList objects;
    for (const QJsonValue &v : QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("surfaces")).toArray())
        for (const char *key : {"rotated_img_objname", "rotated0_img_objname"}) {
            const QString name = v.toObject().value(QLatin1String(key)).toString();
            if (!name.isEmpty() && !objects.contains(name))
                objects << name;
        }
    ASSERT_FALSE(objects.isEmpty());
    const auto serve = [&](ExamRoutes::Answer answer, int ms) {
        for (const QString &name : objects)
            exams->script(QStringLiteral("storage:") + name, ExamRoutes::Script(answer, ms, 20));
    };
    openSection();

    const struct
    {
        const char *name;
        ExamRoutes::Answer answer;
        int ms;
        QString reason;
    } cases[] = {
        {"404", ExamRoutes::Answer::NotFound, 0, QStringLiteral("图片文件不存在（HTTP 404）")},
        {"a hang past the time-out", ExamRoutes::Answer::Stall, 4000, QStringLiteral("1 秒内未能下载完成")},
        {"bytes that are no image", ExamRoutes::Answer::NotJson, 0, QStringLiteral("下载的内容不是图片")},
    };
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.answer, c.ms);
        SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(c.answer == ExamRoutes::Answer::Stall ? 1000 : 0);
        QWidget *problem = canvas()->findChild<QWidget *>(QStringLiteral("widgetImageProblem"));
        ASSERT_TRUE(problem);
        const auto openFromTheList = [&] {
            ASSERT_NO_FATAL_FAILURE(openList());
            const int row = rowOfSubject(subject.toLongLong());
            ASSERT_GE(row, 0);
            QTest::mouseClick(operation(row, SchemaListPage::ButtonEdit), Qt::LeftButton);
            ASSERT_EQ(editor->stack()->currentWidget(), editStep());
            ASSERT_TRUE(waitUntil([&] { return problem->isVisible(); }, 20000)) << "still waiting";
        };
        ASSERT_NO_FATAL_FAILURE(openFromTheList());
        EXPECT_EQ(problem->findChild<QLabel *>(QStringLiteral("labelImageProblem"))->text(),
                  QStringLiteral("第1页题卡图片无法获取：") + c.reason);
        EXPECT_FALSE(canvas()->loadingLabel()->isVisible()) << "no spinner";
        EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("文件下载失败!"))) << "no toast over the words";
        ASSERT_EQ(editStep()->pageButtons().size(), 1);
        QPushButton *page = editStep()->pageButtons().at(0);
        EXPECT_TRUE(page->property("image_error").toBool());
        EXPECT_TRUE(page->toolTip().contains(c.reason)) << page->toolTip().toStdString();

        // "提交模板": the reason above the button, no confirmation, nothing sent.
        AnsweringBoxes boxes(window.get(), {QStringLiteral("检查好了，提交"), QStringLiteral("确定")});
        QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
        SimplePopupTip *tip = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<SimplePopupTip *>(w); t && t->isVisible())
                tip = t;
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->messageLabel()->text(),
                  QStringLiteral("第1页题卡图片无法获取（%1），不能提交模板，请重新下载").arg(c.reason));
        tip->close();
        EXPECT_FALSE(canvas()->saveSchema());
        QTest::qWait(0);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(saves(), 0);

        if (first) {
            first = false;
            // "返回模板列表": back on the list; the template opens as before.
            QTest::mouseClick(problem->findChild<QPushButton *>(QStringLiteral("btnBackToList")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return section->steps()->currentWidget() == section->schemaList(); }));
            EXPECT_TRUE(section->listTab()->isChecked());
            ASSERT_NO_FATAL_FAILURE(openFromTheList());
        }

        // Served again: "重新下载" shows the page.
        serve(ExamRoutes::Answer::Normal, 0);
        SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(0);
        QTest::mouseClick(problem->findChild<QPushButton *>(QStringLiteral("btnRetryImages")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return canvas()->isSceneReady(); }, 30000));
        EXPECT_FALSE(problem->isVisible());
        EXPECT_FALSE(editStep()->pageButtons().at(0)->property("image_error").toBool());
        EXPECT_TRUE(canvas()->missingImagesMessage().isEmpty());
    }

    // The read-only view says it the same way, and leads back to the list.
    serve(ExamRoutes::Answer::NotFound, 0);
    ASSERT_NO_FATAL_FAILURE(openList());
    const int row = rowOfSubject(subject.toLongLong());
    ASSERT_GE(row, 0);
    QTest::mouseClick(operation(row, SchemaListPage::ButtonView), Qt::LeftButton);
    ASSERT_TRUE(viewPage()->isVisible());
    QWidget *viewed = viewPage()->schemaEditWidget()->findChild<QWidget *>(QStringLiteral("widgetImageProblem"));
    ASSERT_TRUE(viewed);
    ASSERT_TRUE(waitUntil([&] { return viewed->isVisible(); }, 20000));
    EXPECT_EQ(viewed->findChild<QLabel *>(QStringLiteral("labelImageProblem"))->text(),
              QStringLiteral("第1页题卡图片无法获取：图片文件不存在（HTTP 404）"));
    const int before = listPage()->appliedReplies();
    QTest::mouseClick(viewed->findChild<QPushButton *>(QStringLiteral("btnBackToList")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return listPage()->appliedReplies() > before; }, 15000)) << "back on the list";
    EXPECT_TRUE(listPage()->isVisible());

    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(exams->data().templates.value(subject), stored);
}

// A template of two pages whose page images both answer 404, edited in the
// window maximised at the screen's left edge. Each failure is told once and
// nothing covers it: page 1 says its own in place of the page with no toast
// over the words, page 2 by its red button and by its words once shown.
// "提交模板" says why it is refused in a tip that lies within the window, its
// arrow at the button; the tip takes no click, so the next press, on
// "重新下载", both closes it and asks for the images again.
TEST_F(TemplateSectionRoad, TwoPagesWithoutImagesAreToldOnceEachAndTheRefusalTipTakesNoClick)
{
    storeDemoImages();
    const QString subject = QStringLiteral("200101"); // 语文 of the first exam of the list: two pages
    const QJsonArray pages = QJsonDocument::fromJson(exams->data().templates.value(subject).toUtf8())
                                 .object()
                                 .value(QStringLiteral("surfaces"))
                                 .toArray();
    ASSERT_EQ(pages.size(), 2);
    QStringList objects;
    for (const QJsonValue &v : pages)
        for (const char *key : {"rotated_img_objname", "rotated0_img_objname"}) {
            const QString name = v.toObject().value(QLatin1String(key)).toString();
            if (!name.isEmpty() && !objects.contains(name))
                objects << name;
        }
    ASSERT_FALSE(objects.isEmpty());
    const auto serve = [&](ExamRoutes::Answer answer) {
        for (const QString &name : objects)
            exams->script(QStringLiteral("storage:") + name, ExamRoutes::Script(answer, 0, -1));
    };
    serve(ExamRoutes::Answer::NotFound);
    openSection();
    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized() && window->isVisible(); }));
    const QRect screen = window->screen()->availableGeometry();
    const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
    ASSERT_EQ(window->frameGeometry().left(), screen.left()) << "at the screen's left edge";

    ASSERT_NO_FATAL_FAILURE(openList());
    const int row = rowOfSubject(subject.toLongLong());
    ASSERT_GE(row, 0);
    QTest::mouseClick(operation(row, SchemaListPage::ButtonEdit), Qt::LeftButton);
    ASSERT_EQ(editor->stack()->currentWidget(), editStep());
    QWidget *problem = canvas()->findChild<QWidget *>(QStringLiteral("widgetImageProblem"));
    ASSERT_TRUE(problem);
    auto *words = problem->findChild<QLabel *>(QStringLiteral("labelImageProblem"));
    ASSERT_TRUE(words);
    const QString reason = QStringLiteral("图片文件不存在（HTTP 404）");
    ASSERT_EQ(editStep()->pageButtons().size(), 2);
    ASSERT_TRUE(waitUntil([&] {
        return problem->isVisible() && editStep()->pageButtons().at(1)->property("image_error").toBool();
    }, 20000)) << "both pages told";
    EXPECT_EQ(canvas()->currentSurfaceIndex(), 0);
    EXPECT_EQ(words->text(), QStringLiteral("第1页题卡图片无法获取：") + reason);
    EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("文件下载失败!")))
        << "a toast over page 1's words";
    EXPECT_TRUE(editStep()->pageButtons().at(0)->property("image_error").toBool());
    EXPECT_TRUE(editStep()->pageButtons().at(1)->toolTip().contains(reason));

    // Page 2 says its own; no toast there either.
    QTest::mouseClick(editStep()->pageButtons().at(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return canvas()->currentSurfaceIndex() == 1 && problem->isVisible(); }));
    EXPECT_EQ(words->text(), QStringLiteral("第2页题卡图片无法获取：") + reason);
    EXPECT_FALSE(toastTexts(window.get()).contains(QStringLiteral("文件下载失败!")));
    QTest::mouseClick(editStep()->pageButtons().at(0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return canvas()->currentSurfaceIndex() == 0 && problem->isVisible(); }));

    // "提交模板": the reason in a tip above the button, all of it within the window.
    QPushButton *submit = named<QPushButton>(editStep(), "btnSubmit");
    QTest::mouseClick(submit, Qt::LeftButton);
    QPointer<SimplePopupTip> tip;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<SimplePopupTip *>(w); t && t->isVisible())
            tip = t;
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->messageLabel()->text(), QStringLiteral("第1页题卡图片无法获取（%1），不能提交模板，请重新下载").arg(reason));
    const QPoint spot = submit->mapToGlobal(QPoint(submit->width() / 2, 0));
    const QRect at = tip->frameGeometry();
    EXPECT_TRUE(inWindow.contains(at)) << "the tip at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                       << at.height() << ", the window at " << inWindow.x() << "," << inWindow.y()
                                       << " " << inWindow.width() << "x" << inWindow.height();
    EXPECT_LE(at.bottom(), spot.y()) << "above the button";
    // Its arrow, drawn at its foot, points at the middle of the button.
    QImage drawn(tip->size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    tip->render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    int arrowLeft = -1, arrowRight = -1;
    for (int x = 0; x < drawn.width(); ++x)
        if (qAlpha(drawn.pixel(x, drawn.height() - 4)) > 0) {
            arrowLeft = arrowLeft < 0 ? x : arrowLeft;
            arrowRight = x;
        }
    ASSERT_GE(arrowLeft, 0) << "no arrow at the tip's foot";
    EXPECT_NEAR(at.left() + (arrowLeft + arrowRight) / 2, spot.x(), 3);

    // Served again; the first press on "重新下载" closes the tip and asks
    // again. The click comes through the window, as the window system
    // brings it, not straight to the button.
    serve(ExamRoutes::Answer::Normal);
    QSignalSpy asked(canvas(), &SchemaEditWidget::schemaImageRequested);
    auto *retry = problem->findChild<QPushButton *>(QStringLiteral("btnRetryImages"));
    ASSERT_TRUE(retry);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      retry->mapTo(window.get(), retry->rect().center()));
    EXPECT_GT(asked.count(), 0) << "the press went to the tip";
    EXPECT_TRUE(waitUntil([&] { return tip.isNull(); })) << "the tip stays";
    ASSERT_TRUE(waitUntil([&] { return canvas()->isSceneReady(); }, 30000));
    EXPECT_FALSE(problem->isVisible());
    EXPECT_FALSE(editStep()->pageButtons().at(0)->property("image_error").toBool());
    EXPECT_TRUE(editStep()->pageButtons().at(1)->property("image_error").toBool()) << "page 2 not asked for yet";
    EXPECT_EQ(saves(), 0);
}

// The images of an intake are removed once they are no longer needed: at
// once when discarded, as soon as the edit step has read them, and at the
// latest when the program ends.
TEST_F(TemplateSectionRoad, TheIntakesImagesAreRemovedWhenNoLongerNeeded)
{
    ASSERT_EQ(korvanetest::writeBlankCardPages(images.path(), 2).size(), 2);
    openSection();
    chooseExam(kRoadNumericExam);

    // Discarded.
    ImportProgressDlg *dialog = runFolderIntake(images.path());
    ASSERT_NE(dialog, nullptr);
    const QString discarded = import->lastIntakeFolder();
    ASSERT_TRUE(QFileInfo::exists(discarded));
    QTest::mouseClick(named<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(discarded); })) << discarded.toStdString();

    // Framed: the pages hold the images, the folder goes.
    dialog = clickStart();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 20000));
    const QString framed = import->lastIntakeFolder();
    ASSERT_NE(framed, discarded);
    QList<QByteArray> digests;
    for (const QString &p : dialog->imagePaths())
        digests << fileDigest(p);
    ASSERT_EQ(digests.size(), 2);
    QTest::mouseClick(named<QPushButton>(dialog, "btnDraw"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editStep() && canvas()->surfaceCount() == 2; },
                          30000));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(framed); })) << framed.toStdString();
    for (int p = 0; p < 2; ++p)
        EXPECT_EQ(digestOf(canvas()->schemaModel()->surfacesItem()->child(p, M::SurfaceOrgImage)->data(Qt::EditRole).toByteArray()),
                  digests.at(p))
            << "page " << p << " holds its image";

    // Left open when the program ends.
    editor->goToStep(0);
    ASSERT_TRUE(waitUntil([&] { return kaoshi->count() > 1; }));
    chooseExam(kRoadNumericExam);
    dialog = clickStart();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 20000));
    const QString left = import->lastIntakeFolder();
    ASSERT_TRUE(QFileInfo::exists(left));
    window.reset();
    EXPECT_FALSE(QFileInfo::exists(left)) << left.toStdString();
    EXPECT_FALSE(QFileInfo::exists(framed));
}

// Every template the stand-in serves opens in the editor against its
// subject's structure, takes a small move of a region and saves.
TEST_F(TemplateSectionRoad, EveryServedTemplateTakesAnEditAndSaves)
{
    openSection();
    const standin::ExamDataSet data = exams->data();
    ASSERT_GE(data.templates.size(), 45);
    SchemaEditWidget editor(window.get());
    for (auto it = data.templates.cbegin(); it != data.templates.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        AnsweringBoxes boxes(window.get());
        editor.setExamInfo(1, QStringLiteral("考试"), it.key().toLongLong(), QStringLiteral("学科"));
        ASSERT_TRUE(editor.downloadSchema()) << boxes.texts.join('|').toStdString();
        QString message;
        ASSERT_EQ(editor.checkSchema(message), 0) << message.toStdString();
        // A region moved as the mouse moves it.
        const QModelIndex region = editor.schemaModel()->surfacesItem()->child(0, M::SurfaceElements)->child(0)->index();
        const QRectF at = regionFrame(region);
        emit editor.changeNotifier()->objectLocationChanged(region, at, at.translated(2, 1));
        ASSERT_TRUE(editor.isSchemaChanged());
        EXPECT_TRUE(editor.saveSchema()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(exams->data().templates.value(it.key()), editor.toSchemaJson());
        EXPECT_FALSE(editor.isSchemaChanged());
    }
}

// A new user's road: "编辑" on a demo template in the list, a region resized,
// "提交模板", "检查好了，提交", "查看模板记录": the template heads the list with
// the time of the save.
TEST_F(TemplateSectionRoad, AnEditedTemplateHeadsTheListWithTheTimeOfItsSave)
{
    storeDemoImages();
    openSection();
    ASSERT_NO_FATAL_FAILURE(openList());
    // An editable template further down the list.
    int row = -1;
    for (int r = 1; r < listPage()->tableModel()->rowCount() && row < 0; ++r)
        if (operation(r, SchemaListPage::ButtonEdit)->isEnabled())
            row = r;
    ASSERT_GT(row, 0);
    const qint64 subject = listPage()->tableModel()->index(row, SchemaListPage::ColExamSubjectId).data(Qt::EditRole).toLongLong();
    const QString oldTime = listPage()->tableModel()->index(row, SchemaListPage::ColModifyDate).data().toString();
    QTest::mouseClick(operation(row, SchemaListPage::ButtonEdit), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->isVisible() && canvas()->surfaceCount() > 0 && canvas()->isSceneReady(); },
                          60000));
    ASSERT_EQ(canvas()->examSubjectId(), subject);

    const QPersistentModelIndex region = regionOfType(M::Keguanti);
    ASSERT_TRUE(region.isValid());
    selectWithTheMouse(region);
    ASSERT_NO_FATAL_FAILURE(dragBottomRightHandle(10, 6));
    ASSERT_TRUE(canvas()->isSchemaChanged());

    const qint64 savedAfter = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    AnsweringBoxes boxes(window.get(), {QStringLiteral("检查好了，提交")});
    QTest::mouseClick(named<QPushButton>(editStep(), "btnSubmit"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->stack()->currentWidget() == editor->completePage(); }, 20000))
        << boxes.texts.join('|').toStdString();
    EXPECT_EQ(saves(), 1);

    const int before = listPage()->appliedReplies();
    QTest::mouseClick(editor->completePage()->viewListButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return listPage()->isVisible() && listPage()->appliedReplies() > before; }, 15000));
    EXPECT_EQ(rowOfSubject(subject), 0) << "the saved template comes first";
    const QString newTime = listPage()->tableModel()->index(0, SchemaListPage::ColModifyDate).data().toString();
    EXPECT_NE(newTime, oldTime);
    const QDateTime shown = QDateTime::fromString(newTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(shown.isValid()) << newTime.toStdString();
    EXPECT_GE(shown.toMSecsSinceEpoch(), savedAfter);
    EXPECT_LE(shown.toMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch());
}

// Deleting the only row of the last list page shows the page that now holds
// the last rows, not an empty table.
TEST_F(TemplateSectionRoad, DeletingTheOnlyRowOfTheLastPageShowsThePageBefore)
{
    // 41 records, the last one editable.
    standin::ExamDataSet data = exams->data();
    data.templateList = data.templateList.mid(0, 41);
    data.templateList[40].examStatus = 2;
    data.templateList[40].scanStatus = 0;
    const qint64 last = data.templateList[40].examSubjectID;
    exams->setData(data);
    openSection();
    ASSERT_NO_FATAL_FAILURE(openList());
    PageNavgator *bar = listPage()->pageBar();
    ASSERT_EQ(bar->pageCount(), 3);
    int before = listPage()->appliedReplies();
    bar->setCurrentPage(3);
    bar->reload();
    ASSERT_TRUE(waitUntil([&] { return listPage()->appliedReplies() > before; }, 15000));
    ASSERT_EQ(listPage()->tableModel()->rowCount(), 1);
    ASSERT_EQ(rowOfSubject(last), 0);

    before = listPage()->appliedReplies();
    AnsweringBoxes boxes(window.get(), {QStringLiteral("确定")});
    QTest::mouseClick(operation(0, SchemaListPage::ButtonDelete), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return exams->asked(QStringLiteral("template-delete")).size() == 1 && listPage()->appliedReplies() > before
               && listPage()->tableModel()->rowCount() > 0 && rowOfSubject(last) < 0;
    }, 15000)) << "an empty table after " << listPage()->appliedReplies() - before << " replies";
    EXPECT_EQ(bar->currentPage(), 2);
    EXPECT_EQ(bar->totalCount(), 40);
    EXPECT_EQ(listPage()->tableModel()->rowCount(), 20);
    EXPECT_EQ(listPage()->tableModel()->index(0, SchemaListPage::ColNumber).data(Qt::EditRole).toInt(), 21);
}

namespace {

// The scan daemon's folder back-end as the scanner, with three pages.
class TemplateSectionScanner : public TemplateSectionRoad
{
protected:
    void SetUp() override
    {
        daemon = std::make_unique<korvanetest::DaemonFolderScanner>(50);
        ASSERT_TRUE(daemon->ok);
        ASSERT_EQ(korvanetest::writeBlankCardPages(daemon->source.path(), 3).size(), 3);
        TemplateSectionRoad::SetUp();
    }
    std::unique_ptr<korvanetest::DaemonFolderScanner> daemon;
};

} // namespace

// Two clicks on "开始扫描" in a row (the second while the first waits for
// the scan daemon and the server) start one intake.
TEST_F(TemplateSectionScanner, TwoClicksInARowStartOneIntake)
{
    openSection();
    auto *scanners = named<QComboBox>(import, "cbxScanner");
    ASSERT_TRUE(waitUntil([&] { return scanners->count() > 0; }, 10000));
    chooseExam(kRoadNumericExam);
    QTest::mouseClick(named<QPushButton>(import, "btnSaomiaoyi"), Qt::LeftButton);
    ASSERT_EQ(start->text(), QStringLiteral("开始扫描"));
    bool second = false;
    QTimer::singleShot(0, start, [&] {
        second = true;
        QTest::mouseClick(start, Qt::LeftButton);
    });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(second) << "the first start never waited";
    int intakes = 0;
    for (ImportProgressDlg *d : window->findChildren<ImportProgressDlg *>())
        intakes += d->isVisible() ? 1 : 0;
    EXPECT_EQ(intakes, 1);
    ImportProgressDlg *dialog = visibleIntake(window.get());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isReceiving(); }, 30000));
    EXPECT_EQ(dialog->imagePaths().size(), 3) << "one scan of the three pages";
    QTest::mouseClick(named<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
    const QSharedPointer<pm::TwainFeeder> scanner = pm::EnginePublic::curInstance()->twainFeeder(0);
    EXPECT_TRUE(waitUntil([&] { return scanner->twainfeederStatus() == pm::TwainFeeder::TWAINFEEDER_STATUS_IDLE; },
                          15000));
}
