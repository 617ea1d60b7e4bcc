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
#include "SchemaEditCompletePage.h"
#include "SchemaList.h"
#include "SchemaPage.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include "engine/EnginePublic.h"

#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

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
    emit list->listStep()->requestNextStep();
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
    EXPECT_EQ(wizard.page->messageLabel()->text(), QStringLiteral("题卡模版提交完成！"));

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
    emit list->listStep()->requestNextStep();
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
