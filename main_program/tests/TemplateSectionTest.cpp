// The template section's list node and the template submitted page in the
// real main window against the stand-in server: the list node's route shows
// its list step whatever was shown before, and the submitted page's two ways
// on open the template list and the scan import page with the submitted
// template's exam and subject chosen.

#include "GuiFixture.h"

#include "DemoData.h"
#include "Korvane.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "MyMessageBox.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaList.h"
#include "SchemaPage.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include "engine/EnginePublic.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using tallmark::test::waitUntil;

namespace {

// The editor wizard's last step as its wizard holds it: the submitted
// template's exam and subject are in the wizard values.
class SubmittedWizard : public StepNavgateWidget
{
public:
    SubmittedWizard()
    {
        page = new SchemaEditCompletePage(this);
        addStep(page);
        resize(832, 590);
    }
    void resetSteps() override {}
    void showPreStep() override {}
    void showNextStep() override {}
    void showStep(int) override {}
    void cancelStep() override {}

    SchemaEditCompletePage *page = nullptr;
};

// Answers every message box over the program with Ok while `action` runs;
// returns their texts.
QStringList answeringSectionBoxes(const std::function<void()> &action)
{
    QStringList texts;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            for (MyMessageBox *box : w->findChildren<MyMessageBox *>())
                if (box->isVisible()) {
                    texts << box->messageLabel()->text();
                    box->done(QMessageBox::Ok);
                }
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<MyMessageBox *>(w); box && box->isVisible()) {
                texts << box->messageLabel()->text();
                box->done(QMessageBox::Ok);
            }
    });
    poll.start();
    action();
    return texts;
}

class TemplateSectionTest : public korvanetest::GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(workRoot.isValid());
        Korvane::setStorageProbe(std::make_shared<korvanetest::FakeStorageProbe>());
        window = openMainWindow();
        DQLaunchContext::GetInstance()->SetWorkPath(workRoot.path());
        schema = window->schemaPage();
        list = schema->schemaList();
    }
    void TearDown() override
    {
        window.reset();
        pm::EnginePublic::curInstance()->setWorkspace(QStringLiteral("/dev/null/no-workspace"));
        GuiFixture::TearDown();
    }
    // Opens the other-layout subject of the demo exam in `editor` and
    // downloads its template; returns the texts of the boxes shown.
    static QStringList openDemoSubject(SchemaEditWidget &editor)
    {
        return answeringSectionBoxes([&] {
            editor.setExamInfo(1001, QString::fromUtf8(standin::demo::kExamName), 100101, QStringLiteral("数学"));
            EXPECT_TRUE(editor.downloadSchema());
        });
    }

    QTemporaryDir workRoot;
    std::unique_ptr<Korvane> window;
    SchemaPage *schema = nullptr;
    SchemaList *list = nullptr;
};

} // namespace

TEST_F(TemplateSectionTest, TheListNodeIsTheSectionsChildAndStartsOnItsList)
{
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(static_cast<ParentNavigatableBase *>(schema)->children().contains(list));
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemalist"), {QStringLiteral("ignored")}));
    EXPECT_EQ(schema->steps()->currentWidget(), list);
    EXPECT_EQ(list->stackedWidget()->currentWidget(), list->listStep());
    // From the view step, the route shows the list again.
    // (The view step, handed no template, reports what it could not load.)
    answeringSectionBoxes([&] { emit list->listStep()->requestNextStep(); });
    ASSERT_EQ(list->stackedWidget()->currentWidget(), list->viewStep());
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemalist")));
    EXPECT_EQ(list->stackedWidget()->currentWidget(), list->listStep());
    EXPECT_EQ(list->currentStep(), 0);
}

TEST_F(TemplateSectionTest, SubmittedPageOpensTheListAndTheScanImportPageWithExamAndSubject)
{
    SubmittedWizard wizard;
    wizard.values().insert(QStringLiteral("examID"), qint64(1001));
    wizard.values().insert(QStringLiteral("examSubjectID"), qint64(100101));
    wizard.show();
    EXPECT_EQ(wizard.page->scanButton()->text(), QStringLiteral("扫描作答题卡"));
    EXPECT_EQ(wizard.page->viewListButton()->text(), QStringLiteral("查看模板记录"));
    EXPECT_EQ(wizard.page->messageLabel()->text(), QStringLiteral("题卡模板提交完成！"));

    // Entering the page again reads nothing: the values count when clicked.
    wizard.page->onEnter();
    wizard.values().insert(QStringLiteral("examSubjectID"), QStringLiteral("100101")); // as text, still an id
    QTest::mouseClick(wizard.page->scanButton(), Qt::LeftButton);
    ScanImportPage *import = window->scanPage()->importPage();
    auto *exam = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *subject = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    ASSERT_TRUE(exam && subject);
    ASSERT_TRUE(waitUntil([&] { return subject->currentText() == QStringLiteral("数学"); }, 15000))
        << exam->currentText().toStdString() << " / " << subject->currentText().toStdString();
    EXPECT_EQ(exam->currentText(), QString::fromUtf8(standin::demo::kExamName));
    EXPECT_TRUE(import->isVisible());

    // The template list, on its list step even when the view step was shown.
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/schemapage/schemalist")));
    // (The view step, handed no template, reports what it could not load.)
    answeringSectionBoxes([&] { emit list->listStep()->requestNextStep(); });
    ASSERT_EQ(list->stackedWidget()->currentWidget(), list->viewStep());
    ASSERT_TRUE(window->navigate(QStringLiteral("/korvane/homepage")));
    QTest::mouseClick(wizard.page->viewListButton(), Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(schema->steps()->currentWidget(), list);
    EXPECT_EQ(list->stackedWidget()->currentWidget(), list->listStep());
}

TEST_F(TemplateSectionTest, SubmittedPageWithoutIdsStillAsksForTheScanImportPage)
{
    SubmittedWizard wizard;
    wizard.show();
    ScanImportPage *import = window->scanPage()->importPage();
    const int before = server->countRequests(QStringLiteral("/korvane-api/korvane/subject"));
    QTest::mouseClick(wizard.page->scanButton(), Qt::LeftButton);
    EXPECT_TRUE(import->isVisible());
    EXPECT_TRUE(waitUntil([&] { return server->countRequests(QStringLiteral("/korvane-api/korvane/subject")) > before; }));
    auto *exam = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    ASSERT_TRUE(waitUntil([&] { return exam->count() > 1; }, 15000));
    EXPECT_EQ(exam->currentText(), QStringLiteral("请选择考试"));
}

// A save refused because the question structure changed shows the server's
// message and returns to the import step with ("schemaimport", exam, subject).
TEST_F(TemplateSectionTest, AnOutdatedStructureLeadsBackToTheImportStep)
{
    // A complete one-page template of one objective question.
    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QStringLiteral("100101"), QJsonDocument::fromJson(R"({"struct_md5":"abc","structs":[{"questions":[{"mcsn":1,"objectiveStem":0,"optionCount":4,"sn":1,"virtualMcsn":1}],"structName":"客观题"}]})").object());
    data.templates.insert(QStringLiteral("100101"), QString::fromUtf8(R"({"objectiveSurfaceRelations":[{"mcsn":1,"omr_group_id":100010002,"surface":1}],"questions":[{"isoption":0,"mcsn":0,"objective":0,"optionCount":0,"optionno":0,"question_code":"客观题","questions":[{"isoption":0,"mcsn":1,"objective":0,"optionCount":4,"optionno":0,"question_code":"1","sn":1,"subquestionid":0,"subquestions":[],"virtualMcsn":1}],"sn":0,"subquestionid":0,"virtualMcsn":0}],"schema_lastobjid":10002,"schema_type":"thirdcardschema","struct_md5":"abc","studentIDType":2,"subjectiveSurfaceRelations":[],"surfaces":[{"elements":[{"height":80,"objectId":10001,"studentIDType":2,"type":6,"width":300,"x":50,"y":50},{"cols":4,"groups":[{"height":20,"options":[{"height":20,"option_name":"A","width":30,"x":100,"y":200},{"height":20,"option_name":"B","width":30,"x":153,"y":200},{"height":20,"option_name":"C","width":30,"x":207,"y":200},{"height":20,"option_name":"D","width":30,"x":260,"y":200}],"width":190,"x":100,"y":200}],"height":20,"isoption":0,"objectId":10002,"option_height":20,"option_width":30,"orientation":1,"question_mcsns":[1],"question_type":0,"questionsText":"1题","rows":1,"type":7,"width":190,"x":100,"y":200}],"height":2338,"org_img_objname":"N0","rotated0_img_objname":"N2","rotated_img_objname":"N1","surfaceId":"S","surfaceNum":1,"width":1653}],"version":"1.0"})"));
    exams->setData(data);
    SchemaEditWidget editor(window.get());
    QStringList boxes = openDemoSubject(editor);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    ASSERT_GT(editor.surfaceCount(), 0);
    QString message;
    ASSERT_EQ(editor.checkSchema(message), 0) << message.toStdString();

    exams->script(QStringLiteral("template-save"),
                  standin::ExamRoutes::Script(standin::ExamRoutes::Answer::Refused, 0, -1,
                                              QStringLiteral("TEMPLATE-10004"), QStringLiteral("试题结构已变更")));
    boxes = answeringSectionBoxes([&] { EXPECT_FALSE(editor.saveSchema()); });
    EXPECT_EQ(boxes, QStringList{QStringLiteral("试题结构已变更")});
    // The editor host took ("schemaimport", 1001, 100101): its import step
    // shows with that exam and subject chosen.
    SchemaEditorPage *host = schema->editorPage();
    EXPECT_EQ(window->pages()->currentWidget(), static_cast<QWidget *>(schema));
    EXPECT_EQ(host->stack()->currentWidget(), static_cast<QWidget *>(host->importPage()));
    EXPECT_EQ(host->values().value(QStringLiteral("examID")), QVariant(qint64(1001)));
    EXPECT_EQ(host->values().value(QStringLiteral("examSubjectID")), QVariant(qint64(100101)));
    auto *subject = host->importPage()->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->currentText(), QStringLiteral("数学"));
}

// The demo other-layout subject with its objective questions only: the saved
// template is complete, saves as written, and reads back unchanged.
TEST_F(TemplateSectionTest, TheDemoTemplateSavesAsWrittenAndReadsBackUnchanged)
{
    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QStringLiteral("100101"), standin::demo::thirdCardPaperStruct(true));
    exams->setData(data);
    SchemaEditWidget editor(window.get());
    QStringList boxes = openDemoSubject(editor);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    QString message;
    ASSERT_EQ(editor.checkSchema(message), 0) << message.toStdString();

    const QString json = editor.toSchemaJson();
    bool saved = false;
    boxes = answeringSectionBoxes([&] { saved = editor.saveSchema(); });
    EXPECT_TRUE(saved) << boxes.join('|').toStdString();
    EXPECT_EQ(exams->data().templates.value(QStringLiteral("100101")).toUtf8(), json.toUtf8());

    SchemaEditWidget reopened(window.get());
    openDemoSubject(reopened);
    EXPECT_EQ(reopened.toSchemaJson(), json);
    EXPECT_FALSE(reopened.isSchemaChanged());
}
