// The preview step: which label every page carries (read back from exported
// PDFs), the preview panels' page counts, printing and its finished state,
// and when the print settings are stored.
#include "LabelTestSupport.h"

#include "BarcodeLabel.h"
#include "BarcodePrintConfig.h"
#include "BarcodePrintPreviewWidget.h"
#include "ExportBarcodePdf.h"
#include "GuiFixture.h"
#include "PrintPreview.h"
#include "PrintPreviewPanels.h"
#include "QBigBarcodePreview.h"

#include "DQLaunchContext.h"
#include "PrintTarget.h"
#include "WaitUntil.h"
#include "labels/LabelDecode.h"
#include "labels/PdfTools.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <cups/cups.h>

#include <gtest/gtest.h>

namespace {

using korvanetest::toastTexts;
using labeltest::when;
using tallmark::test::waitUntil;
using namespace tallmark::test;

QString code(int entry) { return QStringLiteral("7%1").arg(entry, 4, 10, QLatin1Char('0')); }

class PreviewStepTest : public labeltest::LabelTest
{
protected:
    void SetUp() override
    {
        labeltest::LabelTest::SetUp();
        step = new PrintPreview(window.get());
        step->setGeometry(window->rect());
        step->show();
        platform::PrintTarget::setPdfFolder(scratch.filePath(QStringLiteral("jobs")));
    }
    void TearDown() override
    {
        platform::PrintTarget::setPdfFolder(QString());
        labeltest::LabelTest::TearDown();
    }
    void setLabels(int count)
    {
        config.labels.clear();
        for (int i = 1; i <= count; ++i)
            config.labels.append({QStringLiteral("学生%1").arg(i), code(i), QStringLiteral("高一(1)班")});
    }
    void labelPaper(int type, int copies, int order)
    {
        config.paper.printerName = QStringLiteral("Label-ZZ");
        config.paper.isLabelPaper = 1;
        config.paper.labelType = type;
        config.countPerStudent = copies;
        config.printOrderType = order;
    }
    void sheets(int type, double left, double top, double hor, double ver, int pageStudentType)
    {
        config.paper = PrinterPaperSettings{QStringLiteral("Office-A4"), type, 0, left, top, hor, ver};
        config.pageStudentType = pageStudentType;
    }
    QPushButton *button(const char *name) { return step->findChild<QPushButton *>(QLatin1String(name)); }
    // Exports through "下载pdf" to a file of the scratch folder.
    QString exportPdf(const QString &name)
    {
        const QString file = scratch.filePath(name);
        dialogs->saveAnswers = QStringList{file};
        when([&] { return window->findChild<ExportBarcodePdf *>() && window->findChild<ExportBarcodePdf *>()->isVisible(); },
             [&] {
                 auto *dialog = window->findChild<ExportBarcodePdf *>();
                 auto *complete = dialog->findChild<QPushButton *>(QStringLiteral("btnComplete"));
                 waitUntil([&] { return complete->isVisibleTo(dialog); }, 120000);
                 dialog->close();
             });
        QTest::mouseClick(button("btnExportPdf"), Qt::LeftButton);
        return file;
    }
    QString storedExportPath()
    {
        QString path;
        DQLaunchContext::GetInstance()->GetExportPath(path);
        return path;
    }
    QStringList storedSettings()
    {
        PrintPreview::waitForSettings();
        DQLaunchContext *s = DQLaunchContext::GetInstance();
        QString printer = QStringLiteral("<none>");
        int type = -1, copies = -1, order = -1, pageType = -1;
        double left = -1, top = -1, hor = -1, ver = -1;
        s->GetPrinterName(printer);
        s->GetLabelType(type);
        s->GetLeftMargin(left);
        s->GetTopMargin(top);
        s->GetHorSpace(hor);
        s->GetVerSpace(ver);
        s->GetCountPerStudent(copies);
        s->GetPrintOrderType(order);
        s->GetPageStudentType(pageType);
        return {printer, QString::number(type), QString::number(left), QString::number(top), QString::number(hor),
                QString::number(ver), QString::number(copies), QString::number(order), QString::number(pageType)};
    }

    PrintPreview *step = nullptr;
    BarcodePrintConfig config;
};

// Label paper, 3 entries, 2 copies: a student's copies together, or the whole
// list once per copy; with 1 copy both orders give the list once.
TEST_F(PreviewStepTest, LabelPagesFollowCopiesAndOrder)
{
    struct Case
    {
        int copies;
        int order;
        QList<int> entries;
    };
    const QList<Case> cases = {{2, 0, {1, 1, 2, 2, 3, 3}}, {2, 1, {1, 2, 3, 1, 2, 3}}, {1, 1, {1, 2, 3}}, {1, 0, {1, 2, 3}}};
    setLabels(3);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        labelPaper(0, c.copies, c.order);
        step->setPrintConfig(&config);
        const QString file = exportPdf(QStringLiteral("label-%1.pdf").arg(++n));
        QStringList expected;
        for (int e : c.entries)
            expected << code(e);
        QStringList read;
        for (const QImage &page : renderPdf(file, 600))
            read << decodeLabelAt(page, 600, QRectF(0, 0, 40, 20));
        EXPECT_EQ(read.join(QLatin1Char(',')).toStdString(), expected.join(QLatin1Char(',')).toStdString());
    }
}

// A4, 40 x 30 labels without margins: 5 x 9 per page; 50 students mixed make
// two pages, the second with students 46 to 50 in its first row only; one
// student per page makes 50 pages of 45 labels each.
TEST_F(PreviewStepTest, SheetPagesMixed)
{
    setLabels(50);
    sheets(2, 0, 0, 0, 0, 1);
    step->setPrintConfig(&config);
    EXPECT_EQ(step->currentPageCount(), 2);
    const QList<QImage> mixed = renderPdf(exportPdf(QStringLiteral("mixed.pdf")), 300);
    ASSERT_EQ(mixed.size(), 2);
    // The first and last rows of page 1, the first two of page 2.
    for (const int r : {0, 1, 8}) {
        for (int c = 0; c < 5; ++c) {
            const QRectF cell(40 * c, 30 * r, 40, 30);
            if (r != 1) {
                EXPECT_EQ(decodeLabelAt(mixed.at(0), 300, cell), code(r * 5 + c + 1)) << r << "," << c;
            }
            if (r != 8) {
                EXPECT_EQ(decodeLabelAt(mixed.at(1), 300, cell), r == 0 ? code(46 + c) : QString()) << r << "," << c;
            }
        }
    }

}

TEST_F(PreviewStepTest, SheetPagesOneStudentEach)
{
    setLabels(50);
    sheets(2, 0, 0, 0, 0, 0);
    step->setPrintConfig(&config);
    EXPECT_EQ(step->currentPageCount(), 50);
    const QString single = exportPdf(QStringLiteral("single.pdf"));
    EXPECT_EQ(pdfInfo(single).pages, 50);
    for (const int page : {1, 50}) {
        const QList<QImage> images = renderPdf(single, 300, page, page);
        ASSERT_EQ(images.size(), 1);
        for (const QRectF &cell : {QRectF(0, 0, 40, 30), QRectF(160, 240, 40, 30), QRectF(80, 120, 40, 30)})
            EXPECT_EQ(decodeLabelAt(images.first(), 300, cell), code(page));
    }
}

// 50 x 30 labels, left margin 5 mm, 2.5 mm between columns: three columns,
// their corners at 5, 57 and 110 mm (57.5 cut to whole millimetres).
TEST_F(PreviewStepTest, CellsSitAtWholeMillimetres)
{
    setLabels(3);
    sheets(3, 5, 0, 2.5, 0, 1);
    step->setPrintConfig(&config);
    const int dpi = 400;
    const QList<QImage> pages = renderPdf(exportPdf(QStringLiteral("cells.pdf")), dpi);
    ASSERT_EQ(pages.size(), 1);
    const int row = mmToPx(6, dpi); // through the bars of the first row
    const QImage grey = pages.first();
    const double expected[] = {5, 57, 110};
    for (int c = 0; c < 3; ++c) {
        // The first bar of each label starts 2 mm inside its cell.
        const QImage cell = grey.copy(mmToPx(expected[c] - 1, dpi), 0, mmToPx(10, dpi), grey.height());
        const int first = darkSpan(cell, row).first;
        ASSERT_GE(first, 0) << "column " << c;
        EXPECT_NEAR(expected[c] - 1 + first * 25.4 / dpi, expected[c] + 2, 0.12) << "column " << c;
        EXPECT_EQ(decodeLabelAt(grey, dpi, QRectF(expected[c], 0, 50, 30)), code(c + 1));
    }
}

// Printing through the PDF target: every page goes out, then only "下载pdf"
// and "返回首页" remain, the layout can no longer change, paging still works.
TEST_F(PreviewStepTest, PrintThenFinishedState)
{
    setLabels(3);
    labelPaper(0, 2, 0);
    step->setPrintConfig(&config);
    QTest::mouseClick(button("pushButtonPrint"), Qt::LeftButton);
    const QString job = platform::PrintTarget::lastPdfJob();
    const PdfInfo info = pdfInfo(job);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.pages, 6);
    for (const char *name : {"pushButtonCancel", "pushButtonPreStep", "pushButtonPrint"})
        EXPECT_FALSE(button(name)->isVisible()) << name;
    EXPECT_TRUE(button("btnExportPdf")->isVisible());
    EXPECT_TRUE(button("pushButtonHome")->isVisible());
    PrintPreviewLabel *panel = step->labelPanel();
    EXPECT_FALSE(panel->copiesBox()->isEnabled());
    EXPECT_FALSE(panel->roundButton()->isEnabled());
    EXPECT_FALSE(step->a4Panel()->mixedButton()->isEnabled());
    QTest::mouseClick(panel->nextPageButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("2/6"));
    // Entering the step again makes it editable.
    step->setPrintConfig(&config);
    EXPECT_TRUE(button("pushButtonPrint")->isVisible());
    EXPECT_TRUE(panel->copiesBox()->isEnabled());
}

// A print that does not complete says so and leaves the step editable.
TEST_F(PreviewStepTest, FailedPrintIsReported)
{
    platform::PrintTarget::setPdfFolder(QString());
    const QByteArray noService = scratch.filePath(QStringLiteral("no-service.sock")).toUtf8();
    const bool hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    const QByteArray oldServer = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", noService);
    cupsSetServer(noService.constData());
    setLabels(2);
    labelPaper(0, 1, 0);
    step->setPrintConfig(&config);
    QTest::mouseClick(button("pushButtonPrint"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(window.get()).contains(QStringLiteral("打印失败,请检查打印机后重试")));
    EXPECT_TRUE(button("pushButtonPrint")->isVisible());
    EXPECT_FALSE(button("pushButtonHome")->isVisible());
    EXPECT_TRUE(step->labelPanel()->copiesBox()->isEnabled());
    // The print was started: the settings were stored.
    EXPECT_EQ(storedSettings().first(), QStringLiteral("Label-ZZ"));
    if (hadServer)
        qputenv("CUPS_SERVER", oldServer);
    else
        qunsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

// The settings are stored when an export file is chosen, never when the file
// dialog is cancelled.
TEST_F(PreviewStepTest, SettingsStoredOnlyForAChosenFile)
{
    setLabels(2);
    sheets(3, 4.5, 6, 1.5, 2, 1);
    config.countPerStudent = 3;
    config.printOrderType = 0;
    step->setPrintConfig(&config);
    const QStringList before = storedSettings();
    dialogs->saveAnswers.clear();
    QTest::mouseClick(button("btnExportPdf"), Qt::LeftButton);
    EXPECT_EQ(dialogs->saveCaptions.size(), 1);
    EXPECT_EQ(storedSettings(), before);
    // The file dialog starts in the home folder until an export chose a file.
    EXPECT_EQ(dialogs->saveStartPaths.last(), QDir::homePath());
    const QString file = exportPdf(QStringLiteral("sheet.pdf"));
    // Both panels are read: the label panel, not shown in this run, gives its
    // own one copy in turns.
    EXPECT_EQ(storedSettings().join(QLatin1Char('|')).toStdString(),
              "Office-A4|3|4.5|6|1.5|2|1|1|1");
    dialogs->saveAnswers.clear();
    QTest::mouseClick(button("btnExportPdf"), Qt::LeftButton);
    EXPECT_EQ(dialogs->saveStartPaths.last(), file);
}

// A name typed without ".pdf" gets it; when a file of that name is there
// already, the user is asked before it is replaced.
TEST_F(PreviewStepTest, ExportNameGetsItsSuffix)
{
    setLabels(2);
    labelPaper(0, 1, 0);
    step->setPrintConfig(&config);
    const QString typed = scratch.filePath(QStringLiteral("标签"));
    const QString file = typed + QStringLiteral(".pdf");
    QString answered = exportPdf(QStringLiteral("标签"));
    EXPECT_EQ(answered, typed);
    EXPECT_FALSE(QFileInfo::exists(typed));
    ASSERT_EQ(pdfInfo(file).pages, 2);
    EXPECT_EQ(storedExportPath(), file);

    // Typed again: "取消" in the box keeps the file; "替换" replaces it.
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray written = before.readAll();
    before.close();
    QString asked;
    korvanetest::answerBox(window.get(), QStringLiteral("取消"), &asked);
    dialogs->saveAnswers = QStringList{typed};
    QTest::mouseClick(button("btnExportPdf"), Qt::LeftButton);
    EXPECT_TRUE(asked.contains(QStringLiteral("标签.pdf"))) << asked.toStdString();
    EXPECT_TRUE(window->findChildren<ExportBarcodePdf *>().isEmpty());
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), written);

    setLabels(3);
    step->setPrintConfig(&config);
    korvanetest::answerBox(window.get(), QStringLiteral("替换"));
    exportPdf(QStringLiteral("标签"));
    EXPECT_EQ(pdfInfo(file).pages, 3);
}

TEST_F(PreviewStepTest, LabelPanelPageCounts)
{
    setLabels(3);
    labelPaper(0, 1, 1);
    step->setPrintConfig(&config);
    PrintPreviewLabel *panel = step->labelPanel();
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/3"));
    EXPECT_FALSE(panel->modeBlock()->isVisible());
    EXPECT_TRUE(panel->roundButton()->isChecked());
    panel->copiesBox()->setValue(2);
    EXPECT_TRUE(panel->modeBlock()->isVisible());
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/6"));
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(panel->nextPageButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("4/6"));
    panel->copiesBox()->setValue(1);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/3"));
    EXPECT_FALSE(panel->modeBlock()->isVisible());
    EXPECT_FALSE(panel->prePageButton()->isEnabled());
    EXPECT_TRUE(panel->nextPageButton()->isEnabled());
    // A saved order of 0 opens with "同内容重复打印".
    labelPaper(0, 2, 0);
    step->setPrintConfig(&config);
    EXPECT_TRUE(panel->repeatButton()->isChecked());
    // The page number stands 10 px under the page, the buttons 66 px outside it.
    QApplication::processEvents();
    const QRect page = panel->surface()->pageRect();
    const QPoint surfaceInCanvas = panel->surface()->mapTo(panel, QPoint(0, 0));
    EXPECT_NEAR(panel->pageLabel()->mapTo(panel, QPoint(0, 0)).y(), surfaceInCanvas.y() + page.bottom() + 10, 1);
    EXPECT_NEAR(panel->nextPageButton()->mapTo(panel, QPoint(0, 0)).x(),
                surfaceInCanvas.x() + page.right() + 1 + 66, 2);
}

TEST_F(PreviewStepTest, A4PanelPageCountsAndEnlargedView)
{
    setLabels(50);
    sheets(2, 0, 0, 0, 0, 0);
    step->setPrintConfig(&config);
    PrintPreviewA4 *panel = step->a4Panel();
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/50"));
    QTest::mouseClick(panel->mixedButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/2"));
    QTest::mouseClick(panel->nextPageButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("2/2"));
    EXPECT_FALSE(panel->nextPageButton()->isEnabled());
    QTest::mouseClick(panel->singleButton(), Qt::LeftButton);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("2/50"));

    // A click on the page opens it enlarged, at the page shown; paging there
    // leaves the panel's page.
    int openedAt = 0;
    bool opened = false;
    when([&] {
             for (QWidget *w : QApplication::topLevelWidgets())
                 if (qobject_cast<QBigBarcodePreview *>(w) && w->isVisible())
                     return true;
             return false;
         },
         [&] {
             for (QWidget *w : QApplication::topLevelWidgets()) {
                 if (auto *big = qobject_cast<QBigBarcodePreview *>(w)) {
                     opened = true;
                     waitUntil([&] { return big->findChild<QLabel *>(QStringLiteral("labelYema"))->text() == QStringLiteral("2/50页"); });
                     openedAt = big->currentPage();
                     QTest::mouseClick(big->findChild<QPushButton *>(QStringLiteral("btnNextPage")), Qt::LeftButton);
                     big->close();
                 }
             }
         });
    const QPoint inside = panel->surface()->pageRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel->surface(), &press);
    QApplication::sendEvent(panel->surface(), &release);
    EXPECT_TRUE(opened);
    EXPECT_EQ(openedAt, 2);
    EXPECT_EQ(panel->currentPage(), 2);

    // No labels: page 1 of 0, both buttons off.
    setLabels(0);
    step->setPrintConfig(&config);
    EXPECT_EQ(panel->pageLabel()->text(), QStringLiteral("1/0"));
    EXPECT_FALSE(panel->prePageButton()->isEnabled());
    EXPECT_FALSE(panel->nextPageButton()->isEnabled());
}

} // namespace
