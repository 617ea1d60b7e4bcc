/*
 * Drives the label wizard through its real widgets for tests. SetUp installs a fake printer
 * catalog and a PDF folder as process-wide settings, and TearDown clears both again. openWizard
 * reaches the wizard from the home page; chooseSchool then goes through exam, subject and school.
 * Both wait until the lists they depend on are filled. labelPageCodes reads the codes back out of
 * an exported PDF.
 */
#include "WizardTestSupport.h"

#include "BarcodePrint.h"
#include "BarcodePrintPage.h"
#include "ClassStudentView.h"
#include "HomePage.h"
#include "Korvane.h"
#include "PrintSetting.h"
#include "SelectStudent.h"

#include "FakePrinterCatalog.h"
#include "PrintTarget.h"
#include "WaitUntil.h"
#include "labels/DemoPrinters.h"
#include "labels/LabelDecode.h"
#include "labels/PdfTools.h"

#include <QAbstractButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using tallmark::test::waitUntil;

namespace labeltest {

void WizardTest::SetUp()
{
    korvanetest::GuiFixture::SetUp();
    auto printers = std::make_shared<platform::FakePrinterCatalog>();
    ASSERT_TRUE(printers->loadJson(tallmark::test::kDemoPrintersJson));
    platform::PrinterCatalog::setInstance(printers);
    platform::PrintTarget::setPdfFolder(jobs.filePath(QStringLiteral("jobs")));
    // Cleared after the new catalog is in place, so nothing cached under a previous one carries
    // over.
    PrintSetting::clearLabelPrinterCache();
}

void WizardTest::TearDown()
{
    platform::PrintTarget::setPdfFolder(QString());
    platform::PrinterCatalog::setInstance(nullptr);
    korvanetest::GuiFixture::TearDown();
}

BarcodePrint *WizardTest::openWizard(std::unique_ptr<Korvane> &window)
{
    window = openMainWindow();
    auto *button = window->homePage()->findChild<QToolButton *>(QStringLiteral("btnBarcodePrint"));
    EXPECT_NE(button, nullptr);
    // EXPECT_NE records the failure but does not stop the function, so the null case needs its own
    // return.
    if (!button)
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    BarcodePrint *wizard = window->barcodePrintPage()->wizard();
    EXPECT_EQ(window->pages()->currentWidget(), window->barcodePrintPage());
    auto *exams = find<QComboBox>(wizard, "cbxKaoshi");
    EXPECT_TRUE(waitUntil([&] { return exams->count() == 3; }));
    return wizard;
}

bool WizardTest::choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

QStringList WizardTest::items(QComboBox *combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

bool WizardTest::chooseSchool(BarcodePrint *wizard, const QString &school)
{
    auto *exams = find<QComboBox>(wizard, "cbxKaoshi");
    auto *subjects = find<QComboBox>(wizard, "cbxXueke");
    auto *schools = find<QComboBox>(wizard, "cbxSchool");
    // Index 0 or -1 counts as no exam chosen, and the single-subject exam is picked; an exam
    // already chosen at 1 or higher is kept.
    if (exams->currentIndex() < 1 && !choose(exams, QString::fromUtf8(standin::demo::kLabelSingleExamName)))
        return false;
    // The only subject is chosen by itself, which loads the schools.
    if (subjects->currentText() != QStringLiteral("数学") || !waitUntil([&] { return schools->count() == 3; }))
        return false;
    if (!choose(schools, school))
        return false;
    ClassStudentView *view = wizard->selectStudentStep()->classView();
    return waitUntil([&] { return view->tiles().size() == 3; });
}

void WizardTest::click(QAbstractButton *button)
{
    // Clicks at most 8 pixels from the left edge, at mid height: a button 100 wide is hit at x =
    // 8, one 10 wide at x = 5.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(qMin(8, button->width() / 2), button->height() / 2));
}

QStringList WizardTest::labelPageCodes(const QString &pdf, const QSizeF &labelMm)
{
    QStringList codes;
    for (const QImage &page : tallmark::test::renderPdf(pdf, 600))
        codes << tallmark::test::decodeLabelAt(page, 600, QRectF(QPointF(0, 0), labelMm));
    return codes;
}

} // namespace labeltest
