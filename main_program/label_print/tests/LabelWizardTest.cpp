// The label section as a user goes through it: the main window against the
// stand-in server, the demo printers, and print jobs and exports read back.
#include "WizardTestSupport.h"
#include "LabelTestSupport.h"

#include "BarcodePrint.h"
#include "BarcodePrintPage.h"
#include "ClassStudentView.h"
#include "HomePage.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "PrintPreview.h"
#include "PrintPreviewPanels.h"
#include "PrintSetting.h"
#include "SelectClassStudentDlg.h"
#include "SelectStudent.h"
#include "SelectStudentViewClassWidget.h"
#include "SmallWidgets.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "ExportBarcodePdf.h"
#include "WaitUntil.h"
#include "labels/PdfTools.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QApplication>

namespace {

using korvanetest::toastTexts;
using labeltest::when;
using korvanetest::whenShown;
using tallmark::test::waitUntil;

class LabelWizardTest : public labeltest::WizardTest
{
protected:
    // Opens a class's dialog from its tile and lets act change its buttons;
    // OK (or cancel) closes it.
    void editClass(QWidget *window, SelectStudentViewClassWidget *tile,
                   const std::function<void(SelectClassStudentDlg *)> &act, bool ok = true)
    {
        bool shown = false;
        whenShown<SelectClassStudentDlg>(window, [&](SelectClassStudentDlg *dialog) {
            shown = true;
            act(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton *>(ok ? QStringLiteral("btnOk") : QStringLiteral("btnCancel")),
                              Qt::LeftButton);
        });
        QTest::mouseClick(tile->selectStudentButton(), Qt::LeftButton);
        EXPECT_TRUE(shown);
    }
    void tick(SelectStudentViewClassWidget *tile)
    {
        QTest::mouseClick(tile->checkBox(), Qt::LeftButton, {}, QPoint(60, 15));
    }
    // Exports with the file dialog answered; the dialog closes when done.
    void exportTo(QWidget *window, BarcodePrint *wizard, const QString &file)
    {
        dialogs->saveAnswers = QStringList{file};
        bool done = false;
        whenShown<ExportBarcodePdf>(window, [&](ExportBarcodePdf *dialog) {
            auto *complete = dialog->findChild<QPushButton *>(QStringLiteral("btnComplete"));
            waitUntil([&] { return complete->isVisibleTo(dialog); }, 60000);
            done = complete->isVisibleTo(dialog);
            dialog->close();
        });
        click(find<QPushButton>(wizard, "btnExportPdf"));
        EXPECT_TRUE(done);
    }
    QString exportFile(const QString &name) const { return jobs.filePath(name); }
};

// From the home page to an exported PDF: exam, the subject chosen by itself,
// school, a class ticked then edited, the exam code as the label's number
// (with its tip), the label printer, the preview and the export.
TEST_F(LabelWizardTest, UserRoadFromHomeToPdf)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    SelectStudent *step1 = wizard->selectStudentStep();
    SelectStudentViewClassWidget *tile = step1->classView()->tiles().at(1);
    EXPECT_EQ(tile->className(), QStringLiteral("高一(2)班"));

    tick(tile);
    EXPECT_EQ(tile->selectedNumLabel()->text(), QStringLiteral("(8人)"));
    editClass(window.get(), tile, [](SelectClassStudentDlg *dialog) {
        QTest::mouseClick(dialog->studentButtons().at(0), Qt::LeftButton);
    });
    EXPECT_EQ(tile->selectedNumLabel()->text(), QStringLiteral("(7人)"));

    auto *tip = find<QLabel>(wizard, "labelTipMsg");
    click(find<QRadioButton>(wizard, "radioExamcode"));
    ASSERT_TRUE(waitUntil([&] { return tip->isVisible(); }));
    EXPECT_EQ(tip->text(), QStringLiteral("\"高一(2)班\"徐强无考号，请检查后再进行下一步。"));
    // The student without an exam code is the third of the first group.
    editClass(window.get(), tile, [](SelectClassStudentDlg *dialog) {
        QTest::mouseClick(dialog->studentButtons().at(2), Qt::LeftButton);
    });
    ASSERT_TRUE(waitUntil([&] { return !tip->isVisible(); }));
    EXPECT_TRUE(find<QLabel>(wizard, "labelSelectInfo")->text().contains(QStringLiteral(">6<")));

    click(find<QPushButton>(step1, "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 1);
    EXPECT_EQ(wizard->config()->labels.size(), 6);
    PrintSetting *step2 = wizard->printSettingStep();
    auto *printers = find<QComboBox>(step2, "comboBoxPrinter");
    EXPECT_TRUE(items(printers).contains(QStringLiteral("Label-ZZ(就绪)")));
    EXPECT_TRUE(items(printers).contains(QStringLiteral("Office-A4(脱机)")));
    EXPECT_TRUE(items(printers).contains(QStringLiteral("Broken(出错)")));
    ASSERT_TRUE(choose(printers, QStringLiteral("Label-ZZ(就绪)")));
    EXPECT_FALSE(find<QGroupBox>(step2, "groupBox")->isVisible());
    EXPECT_EQ(items(find<QComboBox>(step2, "comboBoxLabelType")),
              (QStringList{QStringLiteral("40mm*20mm"), QStringLiteral("40mm*30mm"), QStringLiteral("50mm*30mm")}));

    click(find<QPushButton>(step2, "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 2);
    PrintPreview *step3 = wizard->printPreviewStep();
    EXPECT_EQ(step3->labelPanel()->pageLabel()->text(), QStringLiteral("1/6"));

    const QString file = exportFile(QStringLiteral("labels.pdf"));
    exportTo(window.get(), wizard, file);
    const QStringList expected = {QStringLiteral("20241202"), QStringLiteral("20241204"), QStringLiteral("20241205"),
                                  QStringLiteral("20241206"), QStringLiteral("20241207"), QStringLiteral("20241208")};
    EXPECT_EQ(labelPageCodes(file, QSizeF(40, 20)), expected);
    // Every request of the road was the account's, signed, with the ids as
    // the server sent them.
    const QList<standin::Request> classes = labels->asked(QStringLiteral("classes"));
    ASSERT_FALSE(classes.isEmpty());
    const standin::QueryItems query = classes.last().query;
    auto value = [&](const char *name) {
        for (const auto &item : query)
            if (item.first == QLatin1String(name))
                return item.second;
        return QString();
    };
    EXPECT_EQ(value("unitID"), QStringLiteral("501"));
    EXPECT_EQ(value("examSubjectID"), QString::fromLatin1(standin::demo::kLabelSingleSubjectId));
    QString account;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(account);
    EXPECT_FALSE(account.isEmpty());
    EXPECT_EQ(value("norvelID"), account);
}

// The nine settings come back in the next run; going back keeps the
// choices; a new visit starts afresh; "取消" goes home.
TEST_F(LabelWizardTest, SettingsComeBackAndStepsKeepOrRestart)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    SelectStudent *step1 = wizard->selectStudentStep();
    tick(step1->classView()->tiles().at(0));
    click(find<QPushButton>(step1, "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 1);

    // Back: the exam, school, id type and ticks stay.
    click(find<QPushButton>(wizard->printSettingStep(), "pushButtonPreStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    EXPECT_EQ(find<QComboBox>(wizard, "cbxSchool")->currentText(), QString::fromUtf8(standin::demo::kLabelOtherSchoolName));
    EXPECT_EQ(step1->classView()->tiles().at(0)->selectedNumLabel()->text(), QStringLiteral("(8人)"));
    click(find<QPushButton>(step1, "pushButtonNextStep"));

    // Label printer: two copies, a student's copies together.
    PrintSetting *step2 = wizard->printSettingStep();
    ASSERT_TRUE(choose(find<QComboBox>(step2, "comboBoxPrinter"), QStringLiteral("Label-ZZ(就绪)")));
    click(find<QPushButton>(step2, "pushButtonNextStep"));
    PrintPreview *step3 = wizard->printPreviewStep();
    step3->labelPanel()->copiesBox()->setValue(2);
    click(step3->labelPanel()->repeatButton());
    // Then the A4 printer with its own layout, students mixed on the pages.
    click(find<QPushButton>(step3, "pushButtonPreStep"));
    ASSERT_TRUE(choose(find<QComboBox>(step2, "comboBoxPrinter"), QStringLiteral("Office-A4(脱机)")));
    ASSERT_TRUE(choose(find<QComboBox>(step2, "comboBoxLabelType"), QStringLiteral("50mm*30mm")));
    find<QDoubleSpinBox>(step2, "doubleSpinBoxLeftMargin")->setValue(5.0);
    find<QDoubleSpinBox>(step2, "doubleSpinBoxTopMargin")->setValue(6.5);
    find<QDoubleSpinBox>(step2, "doubleSpinBoxHorSpace")->setValue(2.5);
    find<QDoubleSpinBox>(step2, "doubleSpinBoxVerSpace")->setValue(1.5);
    click(find<QPushButton>(step2, "pushButtonNextStep"));
    click(step3->a4Panel()->mixedButton());
    exportTo(window.get(), wizard, exportFile(QStringLiteral("a4.pdf")));

    // "取消" goes home, and the settings files are read again as by a new run.
    click(find<QPushButton>(step3, "pushButtonCancel"));
    EXPECT_EQ(window->pages()->currentWidget(), window->homePage());
    window.reset();
    reloadSettings();
    std::unique_ptr<Korvane> next;
    wizard = openWizard(next);
    ASSERT_NE(wizard, nullptr);
    const BarcodePrintConfig *c = wizard->config();
    EXPECT_EQ(c->paper.printerName, QStringLiteral("Office-A4"));
    EXPECT_EQ(c->paper.labelType, 3);
    EXPECT_DOUBLE_EQ(c->paper.leftMargin, 5.0);
    EXPECT_DOUBLE_EQ(c->paper.topMargin, 6.5);
    EXPECT_DOUBLE_EQ(c->paper.horSpace, 2.5);
    EXPECT_DOUBLE_EQ(c->paper.verSpace, 1.5);
    EXPECT_EQ(c->countPerStudent, 2);
    EXPECT_EQ(c->printOrderType, 0);
    EXPECT_EQ(c->pageStudentType, 1);
    EXPECT_TRUE(c->labels.isEmpty());
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(wizard->selectStudentStep()->classView()->tiles().isEmpty());
    EXPECT_EQ(find<QComboBox>(wizard, "cbxKaoshi")->currentIndex(), 0);
    // The saved printer is chosen again in step 2, with its layout.
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    tick(wizard->selectStudentStep()->classView()->tiles().at(2));
    click(find<QPushButton>(wizard->selectStudentStep(), "pushButtonNextStep"));
    PrintSetting *again = wizard->printSettingStep();
    EXPECT_EQ(find<QComboBox>(again, "comboBoxPrinter")->currentText(), QStringLiteral("Office-A4(脱机)"));
    EXPECT_EQ(find<QComboBox>(again, "comboBoxLabelType")->currentText(), QStringLiteral("50mm*30mm"));
    EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>(again, "doubleSpinBoxTopMargin")->value(), 6.5);
    click(find<QPushButton>(again, "pushButtonNextStep"));
    EXPECT_TRUE(wizard->printPreviewStep()->a4Panel()->mixedButton()->isChecked());

    // Visiting the section again starts at step 1 with no labels.
    next->navigate(QStringLiteral("/korvane/homepage"));
    QTest::mouseClick(next->homePage()->findChild<QToolButton *>(QStringLiteral("btnBarcodePrint")), Qt::LeftButton);
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    EXPECT_EQ(wizard->currentStep(), 0);
    EXPECT_TRUE(wizard->config()->labels.isEmpty());
    EXPECT_TRUE(wizard->stepButton(0)->isEnabled() && wizard->stepButton(0)->isChecked());
    EXPECT_FALSE(wizard->stepButton(1)->isEnabled() || wizard->stepButton(1)->isChecked());
    click(find<QPushButton>(wizard->selectStudentStep(), "pushButtonCancel"));
    EXPECT_EQ(next->pages()->currentWidget(), next->homePage());
}

// The header: "条码打印" restarts the wizard and stays checked, "首页" goes home.
TEST_F(LabelWizardTest, HeaderTabs)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    tick(wizard->selectStudentStep()->classView()->tiles().at(0));
    click(find<QPushButton>(wizard->selectStudentStep(), "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 1);
    BarcodePrintPage *page = window->barcodePrintPage();
    auto *tab = find<QToolButton>(page, "btnTiaomadayin");
    QTest::mouseClick(tab, Qt::LeftButton);
    EXPECT_TRUE(tab->isChecked());
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(wizard->config()->labels.isEmpty());
    EXPECT_EQ(find<QComboBox>(wizard, "cbxKaoshi")->currentIndex(), 0);
    EXPECT_TRUE(wizard->selectStudentStep()->classView()->tiles().isEmpty() ||
                waitUntil([&] { return wizard->selectStudentStep()->classView()->tiles().isEmpty(); }));
    QTest::mouseClick(find<QToolButton>(page, "btnHome"), Qt::LeftButton);
    EXPECT_EQ(window->pages()->currentWidget(), window->homePage());
}

// Requests wait in nested event loops, so the user can choose another school
// while a slow class list is on its way: the list of the school chosen last
// stays, the late one of the school before is dropped.
TEST_F(LabelWizardTest, LateReplyOfAnEarlierSchoolIsDropped)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    auto *schools = find<QComboBox>(wizard, "cbxSchool");
    ASSERT_TRUE(choose(schools, QStringLiteral("请选择学校")));
    labels->script(QStringLiteral("classes"), {standin::LabelRoutes::Answer::Normal, 1500, 1});
    // While the first school's list is delayed, the second school is chosen.
    bool switched = false;
    when([&] { return labels->asked(QStringLiteral("classes")).size() >= 2; },
         [&] {
             switched = choose(schools, QString::fromUtf8(standin::demo::kLabelOtherSchoolName));
         });
    ASSERT_TRUE(choose(schools, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    ClassStudentView *view = wizard->selectStudentStep()->classView();
    ASSERT_TRUE(switched);
    ASSERT_TRUE(waitUntil([&] { return view->tiles().size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(schools->currentText(), QString::fromUtf8(standin::demo::kLabelOtherSchoolName));
    EXPECT_EQ(view->tiles().at(0)->className(), QStringLiteral("高一(4)班"));
}

// "下一步" refuses students whose number cannot be printed: none at all
// (the NORVEL number included) or one that is no barcode; the tip names the
// students with their class and no label is made.
TEST_F(LabelWizardTest, StudentsWithoutAPrintableNumberAreRefused)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    SelectStudent *step1 = wizard->selectStudentStep();
    auto *tip = find<QLabel>(wizard, "labelTipMsg");
    struct Case
    {
        int tile;
        const char *radio;
        QString text;
    };
    const QList<Case> cases = {
        {0, "radioNorvelID", QStringLiteral("\"高一(1)班\"黄丽无NORVEL号，请检查后再进行下一步。")},
        {2, "radioExamcode", QStringLiteral("\"高一(3)班\"宋佳的考号无法生成条码，请检查后再进行下一步。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radio);
        click(find<QRadioButton>(wizard, c.radio));
        SelectStudentViewClassWidget *tile = step1->classView()->tiles().at(c.tile);
        tick(tile);
        ASSERT_TRUE(waitUntil([&] { return tip->isVisible(); }));
        EXPECT_EQ(tip->text(), c.text);
        click(find<QPushButton>(step1, "pushButtonNextStep"));
        EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
        EXPECT_TRUE(wizard->config()->labels.isEmpty());
        EXPECT_TRUE(toastTexts(window.get()).contains(c.text));
        tick(tile); // clear the class again
        ASSERT_TRUE(waitUntil([&] { return !tip->isVisible(); }));
    }
    // Nothing ticked at all.
    click(find<QPushButton>(step1, "pushButtonNextStep"));
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("请至少选择一个学生")));
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
}

// A student's number that the reply gives as no exact whole number from 0
// up (2^63 and beyond, 1e300, a negative number, a fraction) cannot be
// printed: a barcode of it would be a number the server did not send, and
// two such students would share one. Those students are named and refused;
// exact numbers become labels as sent (the largest here is 2^53 - 1, the
// largest the stand-in's JSON writer sends exactly).
TEST_F(LabelWizardTest, InexactNumbersAreRefusedByStudent)
{
    standin::LabelDataSet data = labels->data();
    const QString key = QString::fromLatin1(standin::demo::kLabelSingleSubjectId) + QStringLiteral("/501");
    QJsonArray classes = data.classes.value(key);
    ASSERT_EQ(classes.size(), 3);
    auto student = [](const QJsonValue &norvelId, const QString &name) {
        return QJsonObject{{"norvelID", norvelId},         {"name", name},         {"studentNameStr", name},
                           {"userCode", QStringLiteral("U1")}, {"examCode", QStringLiteral("E1")}};
    };
    auto withStudents = [](QJsonObject cls, const QJsonArray &stus) {
        cls.insert(QStringLiteral("studentNum"), stus.size());
        cls.insert(QStringLiteral("students"), QJsonArray{QJsonObject{{"sortStr", QStringLiteral("第一组")}, {"stus", stus}}});
        return cls;
    };
    classes[0] = withStudents(classes.at(0).toObject(),
                              {student(12345678901234567890.0, QStringLiteral("甲")),
                               student(9223372036854775808.0, QStringLiteral("乙")), student(1e300, QStringLiteral("丙")),
                               student(QJsonValue(qint64(-1)), QStringLiteral("丁")),
                               student(501.5, QStringLiteral("戊"))});
    classes[1] = withStudents(classes.at(1).toObject(),
                              {student(QJsonValue(qint64(9007199254740991LL)), QStringLiteral("己")),
                               student(QStringLiteral("00501"), QStringLiteral("庚"))});
    data.classes.insert(key, classes);
    labels->setData(data);

    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    SelectStudent *step1 = wizard->selectStudentStep();
    auto *tip = find<QLabel>(wizard, "labelTipMsg");
    const QString text = QStringLiteral("\"高一(1)班\"甲、乙、丙、丁、戊的NORVEL号无法生成条码，请检查后再进行下一步。");
    tick(step1->classView()->tiles().at(0));
    ASSERT_TRUE(waitUntil([&] { return tip->isVisible(); }));
    EXPECT_EQ(tip->text(), text);
    click(find<QPushButton>(step1, "pushButtonNextStep"));
    EXPECT_EQ(wizard->stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(wizard->config()->labels.isEmpty());
    EXPECT_TRUE(toastTexts(window.get()).contains(text));

    tick(step1->classView()->tiles().at(0)); // clear it again
    ASSERT_TRUE(waitUntil([&] { return !tip->isVisible(); }));
    tick(step1->classView()->tiles().at(1));
    click(find<QPushButton>(step1, "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 1);
    QStringList codes;
    for (const BarcodeLabelEntry &entry : wizard->config()->labels)
        codes << entry.code;
    EXPECT_EQ(codes, (QStringList{QStringLiteral("9007199254740991"), QStringLiteral("00501")}));
}

// "全选" counts the students it ticks, so the summary is the number of labels
// made, also for a class whose count on the server is larger than its list.
TEST_F(LabelWizardTest, SelectAllCountsTheLabelsItMakes)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    SelectStudent *step1 = wizard->selectStudentStep();
    auto *all = find<QCheckBox>(step1, "checkBox");
    click(all);
    auto *summary = find<QLabel>(step1, "labelSelectInfo");
    ASSERT_TRUE(waitUntil([&] { return summary->text().contains(QStringLiteral(">24<")); }));
    EXPECT_TRUE(summary->text().contains(QStringLiteral(">3<")));
    EXPECT_EQ(all->checkState(), Qt::Checked);
    ASSERT_TRUE(waitUntil([&] { return step1->classView()->tiles().at(1)->selectedCount() == 8; }));
    click(find<QPushButton>(step1, "pushButtonNextStep"));
    ASSERT_EQ(wizard->stackedWidget()->currentIndex(), 1);
    EXPECT_EQ(wizard->config()->labels.size(), 24);
    EXPECT_EQ(wizard->config()->labels.first().className, QStringLiteral("高一(4)班"));
    // Back, to another school and to this one again: the labels made with the
    // NORVEL number come back ticked.
    click(find<QPushButton>(wizard->printSettingStep(), "pushButtonPreStep"));
    ASSERT_TRUE(choose(find<QComboBox>(wizard, "cbxSchool"), QString::fromUtf8(standin::demo::kLabelSchoolName)));
    ASSERT_TRUE(waitUntil([&] { return step1->classView()->tiles().size() == 3 && !summary->text().contains(QStringLiteral(">24<")); }));
    ASSERT_TRUE(choose(find<QComboBox>(wizard, "cbxSchool"), QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    ASSERT_TRUE(waitUntil([&] { return summary->text().contains(QStringLiteral(">24<")); }));
    // "全选" again clears everyone.
    click(all);
    ASSERT_TRUE(waitUntil([&] { return summary->text().contains(QStringLiteral(">0<")); }));
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
}

// Server failures: a reply that is not JSON, a refusal with its message, and
// a school without students (the tiles of the school shown before stay).
TEST_F(LabelWizardTest, ServerFailuresReachTheUser)
{
    std::unique_ptr<Korvane> window;
    BarcodePrint *wizard = openWizard(window);
    ASSERT_NE(wizard, nullptr);
    struct Case
    {
        standin::LabelRoutes::Answer answer;
        QString message;
    };
    const QList<Case> cases = {
        {standin::LabelRoutes::Answer::NotJson, QStringLiteral("请求失败,请稍后再试!")},
        {standin::LabelRoutes::Answer::Refused, QStringLiteral("考试已结束，无法获取考生数据")},
    };
    auto *schools = find<QComboBox>(wizard, "cbxSchool");
    for (const Case &c : cases) {
        QString shown;
        labels->script(QStringLiteral("units"), {c.answer, 0, 1});
        whenShown<MyMessageBox>(window.get(), [&](MyMessageBox *box) {
            shown = box->messageLabel()->text();
            box->done(0);
        });
        ASSERT_TRUE(choose(find<QComboBox>(wizard, "cbxKaoshi"), QString::fromUtf8(standin::demo::kLabelSingleExamName)));
        EXPECT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
        EXPECT_EQ(shown, c.message);
        EXPECT_EQ(schools->count(), 1) << "only the placeholder";
        choose(find<QComboBox>(wizard, "cbxKaoshi"), QStringLiteral("请选择考试"));
    }
    ASSERT_TRUE(chooseSchool(wizard, QString::fromUtf8(standin::demo::kLabelSchoolName)));
    labels->script(QStringLiteral("classes"), {standin::LabelRoutes::Answer::Empty, 0, 1});
    ASSERT_TRUE(choose(schools, QString::fromUtf8(standin::demo::kLabelOtherSchoolName)));
    EXPECT_TRUE(waitUntil([&] { return toastTexts(window.get()).contains(QStringLiteral("未获取到考生数据")); }));
    ClassStudentView *view = wizard->selectStudentStep()->classView();
    EXPECT_EQ(view->tiles().size(), 3);
    EXPECT_EQ(view->tiles().at(0)->className(), QStringLiteral("高一(1)班"));
}

} // namespace

namespace {

// Ids of the server's replies go into the next request exactly as sent.
TEST(LabelIds, ReadExactly)
{
    const QJsonObject o = QJsonDocument::fromJson(
                              R"({"big": 9007199254740993, "text": "00501", "small": 501, "fraction": 501.7, "none": null})")
                              .object();
    EXPECT_EQ(labelIdText(o.value(QStringLiteral("big"))), QStringLiteral("9007199254740993"));
    EXPECT_EQ(labelIdText(o.value(QStringLiteral("text"))), QStringLiteral("00501"));
    EXPECT_EQ(labelIdText(o.value(QStringLiteral("small"))), QStringLiteral("501"));
    EXPECT_EQ(labelIdText(o.value(QStringLiteral("fraction"))), QStringLiteral("501"));
    EXPECT_EQ(labelIdText(o.value(QStringLiteral("none"))), QString());
    // Beyond 64 bits there is no id to send.
    EXPECT_EQ(labelIdText(QJsonValue(1e300)), QString());
}

// A student's number is printable only when the reply gives it exactly as a
// whole number from 0 up.
TEST(LabelIds, StudentNumbersOnlyWhenExact)
{
    const QJsonObject o = QJsonDocument::fromJson(R"({"huge": 12345678901234567890, "two63": 9223372036854775808,
        "far": 1e300, "negative": -1, "fraction": 501.5, "exact": 9007199254740993, "zero": 0,
        "whole": 2048.0, "text": "00501", "none": null})")
                              .object();
    struct Case
    {
        const char *key;
        bool printable;
        QString text; // for printable numbers
    };
    const QList<Case> cases = {
        {"huge", false, {}},  {"two63", false, {}},  {"far", false, {}},
        {"negative", false, {}}, {"fraction", false, {}},
        {"exact", true, QStringLiteral("9007199254740993")}, {"zero", true, QStringLiteral("0")},
        {"whole", true, QStringLiteral("2048")}, {"text", true, QStringLiteral("00501")}, {"none", true, QString()},
    };
    QSet<QString> refusedTexts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const StudentNumber number = studentNumber(o.value(QLatin1String(c.key)));
        EXPECT_EQ(number.printable, c.printable);
        if (c.printable)
            EXPECT_EQ(number.text, c.text);
        else
            refusedTexts.insert(number.text);
    }
    // The refused numbers keep texts of their own: no two read alike.
    EXPECT_EQ(refusedTexts.size(), 5);
}

} // namespace
