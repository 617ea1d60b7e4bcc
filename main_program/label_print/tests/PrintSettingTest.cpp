// The settings step: the printer list with states, label printers by their
// paper sizes, the label sizes offered, the coalesced preview and the sheet
// it shows, and what "下一步" hands on.
#include "LabelTestSupport.h"

#include "BarcodePrintConfig.h"
#include "PrintSetting.h"
#include "GuiFixture.h"
#include "ToastTip.h"

#include "FakePrinterCatalog.h"
#include "WaitUntil.h"
#include "labels/DemoPrinters.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tallmark::test::waitUntil;

class PrintSettingTest : public labeltest::LabelTest
{
protected:
    void SetUp() override
    {
        labeltest::LabelTest::SetUp();
        catalog = std::make_shared<platform::FakePrinterCatalog>();
        ASSERT_TRUE(catalog->loadJson(tallmark::test::kDemoPrintersJson));
        platform::PrinterCatalog::setInstance(catalog);
        PrintSetting::clearLabelPrinterCache();
        step = new PrintSetting(window.get());
        step->setGeometry(window->rect());
        step->show();
    }
    void TearDown() override
    {
        platform::PrinterCatalog::setInstance(nullptr);
        labeltest::LabelTest::TearDown();
    }
    QComboBox *printers() { return step->findChild<QComboBox *>(QStringLiteral("comboBoxPrinter")); }
    QComboBox *labelTypes() { return step->findChild<QComboBox *>(QStringLiteral("comboBoxLabelType")); }
    QDoubleSpinBox *spin(const char *name) { return step->findChild<QDoubleSpinBox *>(QLatin1String(name)); }
    QStringList texts(QComboBox *combo)
    {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    }

    std::shared_ptr<platform::FakePrinterCatalog> catalog;
    PrintSetting *step = nullptr;
    BarcodePrintConfig config;
};

TEST_F(PrintSettingTest, PrintersWithTheirStateAndTheSavedOneChosen)
{
    config.paper.printerName = QStringLiteral("Broken");
    step->setPrintConfig(&config);
    EXPECT_EQ(texts(printers()), (QStringList{QStringLiteral("Label-ZZ(就绪)"), QStringLiteral("Office-A4(脱机)"),
                                              QStringLiteral("Broken(出错)"), QStringLiteral("NoSizes(就绪)")}));
    EXPECT_EQ(printers()->currentData().toString(), QStringLiteral("Broken"));
    // A saved printer that is gone: the first one.
    config.paper.printerName = QStringLiteral("Gone");
    step->setPrintConfig(&config);
    EXPECT_EQ(printers()->currentIndex(), 0);
    // A printer the print system cannot tell about shows no state.
    catalog->loadJson(R"([{"name": "Mystery", "state": "unknown", "sizes": [[210, 297]]}])");
    step->setPrintConfig(&config);
    EXPECT_EQ(texts(printers()), QStringList{QStringLiteral("Mystery")});
}

TEST_F(PrintSettingTest, LabelPrintersHideTheSheetSettings)
{
    struct Case
    {
        const char *printer;
        bool label;
    };
    const QList<Case> cases = {{"Office-A4", false}, {"Label-ZZ", true}, {"Broken", false}, {"NoSizes", true}};
    config.paper.labelType = 1; // 40 x 25, which label printers do not offer
    step->setPrintConfig(&config);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        printers()->setCurrentIndex(printers()->findData(QLatin1String(c.printer)));
        EXPECT_EQ(step->isLabelPrinter(), c.label);
        EXPECT_EQ(step->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isVisible(), !c.label);
        EXPECT_EQ(step->findChild<QLabel *>(QStringLiteral("labelPaperType"))->text(),
                  c.label ? QStringLiteral("标签纸预览") : QStringLiteral("A4纸预览"));
        EXPECT_EQ(texts(labelTypes()).contains(QStringLiteral("40mm*25mm")), !c.label);
    }
    // From a sheet printer with 40 x 25 to a label printer: 40 x 20.
    printers()->setCurrentIndex(printers()->findData(QStringLiteral("Office-A4")));
    labelTypes()->setCurrentIndex(labelTypes()->findData(1));
    printers()->setCurrentIndex(printers()->findData(QStringLiteral("Label-ZZ")));
    EXPECT_EQ(labelTypes()->currentText(), QStringLiteral("40mm*20mm"));
    // The decision is kept for the run: the printer's sizes are not asked again.
    catalog->loadJson(R"([{"name": "Label-ZZ", "state": "ready", "sizes": [[210, 297]]}])");
    step->setPrintConfig(&config);
    EXPECT_TRUE(step->isLabelPrinter());
}

TEST_F(PrintSettingTest, NoPrinterCannotGoOn)
{
    catalog->loadJson("[]");
    step->setPrintConfig(&config);
    EXPECT_EQ(printers()->count(), 0);
    EXPECT_TRUE(step->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isVisible());
    EXPECT_EQ(labelTypes()->count(), 4);
    QSignalSpy next(step, &PrintSetting::requestNextStep);
    QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("pushButtonNextStep")), Qt::LeftButton);
    EXPECT_EQ(next.count(), 0);
    EXPECT_TRUE(korvanetest::toastTexts(window.get()).contains(QStringLiteral("请选择打印机")));
}

// Five changes within one event-loop turn: one relayout of the preview.
TEST_F(PrintSettingTest, ChangesInOneTurnRelayoutOnce)
{
    step->setPrintConfig(&config);
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > 0; }));
    QCoreApplication::processEvents();
    const int before = step->previewLayoutCount();
    printers()->setCurrentIndex(printers()->findData(QStringLiteral("Office-A4")));
    labelTypes()->setCurrentIndex(labelTypes()->findData(3));
    spin("doubleSpinBoxLeftMargin")->setValue(3);
    spin("doubleSpinBoxTopMargin")->setValue(4);
    spin("doubleSpinBoxHorSpace")->setValue(2);
    EXPECT_EQ(step->previewLayoutCount(), before);
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(step->previewLayoutCount(), before + 1);
}

// The number of label columns in the sheet preview's first row.
int previewColumns(PrintSetting *step, double topMm)
{
    QWidget *paper = step->previewPaper();
    const QImage image = paper->grab().toImage();
    const double s = image.width() / 210.0;
    const int y = int((topMm + 1.5) * s); // above the numbers
    int edges = 0;
    bool inEdge = false;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        const bool edge = qAbs(c.red() - 227) < 12 && qAbs(c.green() - 238) < 12 && qAbs(c.blue() - 243) < 12;
        if (edge && !inEdge)
            ++edges;
        inEdge = edge;
    }
    return edges / 2;
}

// The sheet preview shows what prints: 50 x 30 labels with 2.9 mm between
// columns fit 3 across A4 (3 x 52.9 mm), not the 4 a truncated spacing gives.
TEST_F(PrintSettingTest, SheetPreviewShowsThePrintedGrid)
{
    config.paper.printerName = QStringLiteral("Office-A4");
    config.paper.labelType = 3;
    config.paper.horSpace = 2.9;
    config.paper.topMargin = 10;
    step->setPrintConfig(&config);
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > 0 && step->previewPaper()->width() > 200; }));
    EXPECT_EQ(previewColumns(step, 10), labelSheetLayout(config.paper).columns);
    EXPECT_EQ(previewColumns(step, 10), 3);
    // Label 0 (40 x 20), left 10, top 10, spacings 2 and 3: 4 columns of 12 rows.
    spin("doubleSpinBoxLeftMargin")->setValue(10);
    spin("doubleSpinBoxHorSpace")->setValue(2);
    spin("doubleSpinBoxVerSpace")->setValue(3);
    labelTypes()->setCurrentIndex(labelTypes()->findData(0));
    const int before = step->previewLayoutCount();
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > before; }));
    EXPECT_EQ(previewColumns(step, 10), 4);
    EXPECT_EQ(labelSheetLayout(0, 10, 10, 2, 3).rows, 12);
}

// Grid lines of the sheet preview crossed along one line of the paper: a
// row at yMm (across) or a column at xMm (down).
int previewGridLines(PrintSetting *step, Qt::Orientation along, double atMm)
{
    const QImage image = step->previewPaper()->grab().toImage();
    const double s = image.width() / 210.0;
    const bool across = along == Qt::Horizontal;
    const int fixed = int(atMm * s);
    const int length = across ? image.width() : image.height();
    int lines = 0;
    bool inLine = false;
    for (int i = 0; i < length; ++i) {
        const QColor c(across ? image.pixel(i, fixed) : image.pixel(fixed, i));
        const bool line = qAbs(c.red() - 227) < 12 && qAbs(c.green() - 238) < 12 && qAbs(c.blue() - 243) < 12;
        if (line && !inLine)
            ++lines;
        inLine = line;
    }
    return lines;
}

// Without a printer (none listed, or no print service) the step is in sheet
// mode and shows the A4 sheet as an A4 printer prints it: 40 x 20 labels
// without margins or spacings stand 5 across and 14 down, 70 positions, on
// a sheet of A4's shape.
TEST_F(PrintSettingTest, NoPrinterPreviewsTheWholeA4Sheet)
{
    catalog->loadJson("[]");
    step->setPrintConfig(&config);
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > 0; }));
    EXPECT_EQ(step->findChild<QLabel *>(QStringLiteral("labelPaperType"))->text(), QStringLiteral("A4纸预览"));
    const QSize paper = step->previewPaper()->size();
    EXPECT_EQ(paper.height(), paper.width() * 297 / 210) << paper.width() << "x" << paper.height();
    const LabelSheetLayout sheet = labelSheetLayout(config.paper);
    ASSERT_EQ(sheet.columns * sheet.rows, 70);
    // Shared edges: one grid line more than there are columns or rows.
    EXPECT_EQ(previewGridLines(step, Qt::Horizontal, 3), sheet.columns + 1);
    EXPECT_EQ(previewGridLines(step, Qt::Vertical, 3), sheet.rows + 1);

    // The same sheet as with an A4 printer.
    catalog->loadJson(tallmark::test::kDemoPrintersJson);
    config.paper.printerName = QStringLiteral("Office-A4");
    step->setPrintConfig(&config);
    const int before = step->previewLayoutCount();
    ASSERT_TRUE(waitUntil([&] { return step->previewLayoutCount() > before; }));
    EXPECT_EQ(step->previewPaper()->size(), paper);
    EXPECT_EQ(previewGridLines(step, Qt::Vertical, 3), sheet.rows + 1);
}

TEST_F(PrintSettingTest, NextHandsTheChoicesOn)
{
    config.paper.printerName = QStringLiteral("Label-ZZ");
    config.paper.leftMargin = 3.5;
    step->setPrintConfig(&config);
    spin("doubleSpinBoxVerSpace")->setValue(1.5);
    labelTypes()->setCurrentIndex(labelTypes()->findData(2));
    QSignalSpy next(step, &PrintSetting::requestNextStep);
    QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("pushButtonNextStep")), Qt::LeftButton);
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(config.paper.printerName, QStringLiteral("Label-ZZ"));
    EXPECT_EQ(config.paper.isLabelPaper, 1);
    EXPECT_EQ(config.paper.labelType, 2);
    EXPECT_DOUBLE_EQ(config.paper.leftMargin, 3.5);
    EXPECT_DOUBLE_EQ(config.paper.verSpace, 1.5);
    EXPECT_TRUE(config.settingsChosen);
}

} // namespace
