// Printing through a real print service: a cupsd of the test's own with a
// label printer and an A4 printer. The printer list, states and paper sizes
// come from it, and the printed jobs have the right page size and labels that
// read back.
#include "BarcodeLabel.h"
#include "BarcodePrintConfig.h"
#include "GuiFixture.h"
#include "LabelTestSupport.h"
#include "PrintPreview.h"
#include "PrintPreviewPanels.h"
#include "PrintProgressDlg.h"

#include "PrinterCatalog.h"
#include "labels/LabelDecode.h"
#include "labels/PdfTools.h"
#include "labels/PrivateCupsd.h"
#include "WaitUntil.h"

#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using labeltest::LabelPages;
using namespace tallmark::test;

class CupsPrintingTest : public labeltest::LabelTest
{
protected:
    void SetUp() override
    {
        labeltest::LabelTest::SetUp();
        platform::PrinterCatalog::setInstance(std::make_shared<platform::PrinterCatalog>());
        ASSERT_TRUE(cupsd.start()) << cupsd.error().toStdString();
        ASSERT_TRUE(cupsd.addQueue(QStringLiteral("Label-ZZ"), {{40, 20}, {50, 30}, {100, 150}}))
            << cupsd.error().toStdString();
        ASSERT_TRUE(cupsd.addQueue(QStringLiteral("Office-A4"), {{210, 297}})) << cupsd.error().toStdString();
    }
    void TearDown() override
    {
        cupsd.stop();
        platform::PrinterCatalog::setInstance(nullptr);
        labeltest::LabelTest::TearDown();
    }

    // The one job file the queue wrote, once it is complete.
    QString waitForJob(const QString &queue)
    {
        const QDir dir(cupsd.outputFolder(queue));
        QString job;
        waitUntil(
            [&] {
                const QStringList files = dir.entryList({QStringLiteral("job-*.pdf")}, QDir::Files);
                if (files.size() != 1)
                    return false;
                job = dir.filePath(files.first());
                return true;
            },
            30000);
        return job;
    }

    PrivateCupsd cupsd;
};

TEST_F(CupsPrintingTest, CatalogListsQueuesWithStateAndSizes)
{
    platform::PrinterCatalog &catalog = platform::PrinterCatalog::instance();
    const QStringList names = catalog.printerNames();
    EXPECT_TRUE(names.contains(QStringLiteral("Label-ZZ")));
    EXPECT_TRUE(names.contains(QStringLiteral("Office-A4")));
    EXPECT_EQ(catalog.state(QStringLiteral("Label-ZZ")), platform::PrinterState::Ready);
    EXPECT_EQ(catalog.state(QStringLiteral("Nowhere")), platform::PrinterState::Unknown);
    ASSERT_TRUE(cupsd.pauseQueue(QStringLiteral("Office-A4"))) << cupsd.error().toStdString();
    EXPECT_EQ(catalog.state(QStringLiteral("Office-A4")), platform::PrinterState::Offline);

    auto contains = [](const QList<QSizeF> &sizes, QSizeF mm) {
        for (const QSizeF &s : sizes)
            if (qAbs(s.width() - mm.width()) < 1 && qAbs(s.height() - mm.height()) < 1)
                return true;
        return false;
    };
    const QList<QSizeF> label = catalog.paperSizesMm(QStringLiteral("Label-ZZ"));
    EXPECT_TRUE(contains(label, {40, 20}));
    EXPECT_TRUE(contains(label, {50, 30}));
    EXPECT_TRUE(contains(label, {100, 150}));
    for (const QSizeF &s : label)
        EXPECT_LE(qMax(s.width(), s.height()), 150.5) << s.width() << " x " << s.height();
    EXPECT_TRUE(contains(catalog.paperSizesMm(QStringLiteral("Office-A4")), {210, 297}));
}

// Label pages on the label queue: each page is one 40 x 20 mm label.
TEST_F(CupsPrintingTest, LabelPagesPrintAtLabelSize)
{
    LabelPages pages{0, {QStringLiteral("2024001301"), QStringLiteral("2024001302"), QStringLiteral("AB1234")}};
    PrintProgressDlg dialog(QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch), 3,
                            QStringLiteral("Label-ZZ"), window.get());
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint,
                     [&](QPainter *painter, int page) { pages.paint(painter, page); });
    ASSERT_EQ(dialog.exec(), 1);
    const QString job = waitForJob(QStringLiteral("Label-ZZ"));
    ASSERT_FALSE(job.isEmpty()) << "the queue wrote no job";
    const PdfInfo info = pdfInfo(job);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    ASSERT_EQ(info.pages, 3);
    for (const QSizeF &size : info.pageSizesPt) {
        EXPECT_NEAR(size.width(), 113.4, 0.5);
        EXPECT_NEAR(size.height(), 56.7, 0.5);
    }
    const QList<QImage> images = renderPdf(job, 600);
    ASSERT_EQ(images.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(decodeLabelAt(images.at(i), 600, QRectF(0, 0, 40, 20)), pages.codes.at(i));
}

// A sheet of labels on the A4 queue.
TEST_F(CupsPrintingTest, SheetPrintsOnA4)
{
    const QStringList codes = {QStringLiteral("3001"), QStringLiteral("3002"), QStringLiteral("3003"),
                               QStringLiteral("3004")};
    PrintProgressDlg dialog(QPageSize(QSizeF(210, 297), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch), 1,
                            QStringLiteral("Office-A4"), window.get());
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint, [&](QPainter *painter, int) {
        const int dpiX = painter->device()->logicalDpiX();
        const int dpiY = painter->device()->logicalDpiY();
        for (int i = 0; i < codes.size(); ++i) {
            painter->save();
            painter->translate(mmToPixels(10 + 50 * i, dpiX), mmToPixels(20, dpiY));
            drawBarcodeLabel(*painter, 0, codes.at(i), QStringLiteral("一班"), QStringLiteral("李四"));
            painter->restore();
        }
    });
    ASSERT_EQ(dialog.exec(), 1);
    const QString job = waitForJob(QStringLiteral("Office-A4"));
    ASSERT_FALSE(job.isEmpty()) << "the queue wrote no job";
    const PdfInfo info = pdfInfo(job);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    ASSERT_EQ(info.pages, 1);
    EXPECT_NEAR(info.pageSizesPt.first().width(), 595.3, 0.5);
    EXPECT_NEAR(info.pageSizesPt.first().height(), 841.9, 0.5);
    const QList<QImage> images = renderPdf(job, 400);
    ASSERT_EQ(images.size(), 1);
    for (int i = 0; i < codes.size(); ++i)
        EXPECT_EQ(decodeLabelAt(images.first(), 400, QRectF(10 + 50 * i, 20, 40, 20)), codes.at(i));
}

// A queue that accepts no jobs: the print service refuses the job when the
// painter hands it over. The step warns before it prints (the queue shows as
// offline), and when the user prints all the same the print is reported as
// failed: the step stays editable and nothing comes out.
TEST_F(CupsPrintingTest, QueueThatAcceptsNoJobsFailsThePrint)
{
    ASSERT_TRUE(cupsd.rejectJobs(QStringLiteral("Label-ZZ"))) << cupsd.error().toStdString();
    EXPECT_EQ(platform::PrinterCatalog::instance().state(QStringLiteral("Label-ZZ")), platform::PrinterState::Offline);

    auto *step = new PrintPreview(window.get());
    step->setGeometry(window->rect());
    step->show();
    BarcodePrintConfig config;
    config.labels = {{QStringLiteral("张三"), QStringLiteral("2024001301"), QStringLiteral("高一(1)班")}};
    config.paper.printerName = QStringLiteral("Label-ZZ");
    config.paper.isLabelPaper = 1;
    config.countPerStudent = 1;
    step->setPrintConfig(&config);
    QString warning;
    korvanetest::answerBox(window.get(), QStringLiteral("仍然打印"), &warning);
    QTest::mouseClick(step->findChild<QPushButton *>(QStringLiteral("pushButtonPrint")), Qt::LeftButton);
    EXPECT_TRUE(warning.contains(QStringLiteral("已脱机"))) << warning.toStdString();
    const QStringList toasts = korvanetest::toastTexts(window.get());
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_TRUE(toasts.last().contains(QStringLiteral("不接受打印任务"))) << toasts.last().toStdString();
    EXPECT_TRUE(step->findChild<QPushButton *>(QStringLiteral("pushButtonPrint"))->isVisible());
    EXPECT_FALSE(step->findChild<QPushButton *>(QStringLiteral("pushButtonHome"))->isVisible());
    EXPECT_TRUE(step->labelPanel()->copiesBox()->isEnabled());
    EXPECT_TRUE(QDir(cupsd.outputFolder(QStringLiteral("Label-ZZ"))).entryList({QStringLiteral("job-*")}).isEmpty());
}

// The print service goes away while the pages are drawn: the hand-over at
// the end fails, and the dialog says so instead of reporting a print.
TEST_F(CupsPrintingTest, ServiceGoneBeforeTheHandOverFailsThePrint)
{
    LabelPages pages{0, {QStringLiteral("2024001301"), QStringLiteral("2024001302")}};
    PrintProgressDlg dialog(QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch), 2,
                            QStringLiteral("Label-ZZ"), window.get());
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint, [&](QPainter *painter, int page) {
        pages.paint(painter, page);
        if (page == 1)
            cupsd.stopDaemon();
    });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_EQ(pages.asked, (QList<int>{1, 2}));
    EXPECT_FALSE(dialog.failureText().isEmpty());
}

// A job to a stopped queue is taken (it waits in the queue); the step warns
// before it is sent, and cancelling there sends nothing.
TEST_F(CupsPrintingTest, StoppedQueueIsWarnedOfBeforePrinting)
{
    ASSERT_TRUE(cupsd.pauseQueue(QStringLiteral("Office-A4"))) << cupsd.error().toStdString();
    auto *step = new PrintPreview(window.get());
    step->setGeometry(window->rect());
    step->show();
    BarcodePrintConfig config;
    config.labels = {{QStringLiteral("张三"), QStringLiteral("2024001301"), QStringLiteral("高一(1)班")}};
    config.paper = PrinterPaperSettings{QStringLiteral("Office-A4"), 0, 0, 0, 0, 0, 0};
    config.countPerStudent = 1;
    step->setPrintConfig(&config);
    QPushButton *print = step->findChild<QPushButton *>(QStringLiteral("pushButtonPrint"));
    QString warning;
    korvanetest::answerBox(window.get(), QStringLiteral("取消"), &warning);
    QTest::mouseClick(print, Qt::LeftButton);
    EXPECT_TRUE(warning.contains(QStringLiteral("Office-A4"))) << warning.toStdString();
    EXPECT_TRUE(print->isVisible());
    EXPECT_TRUE(korvanetest::toastTexts(window.get()).isEmpty());
    // Printed all the same: the job waits in the queue, and the step says it went out.
    korvanetest::answerBox(window.get(), QStringLiteral("仍然打印"));
    QTest::mouseClick(print, Qt::LeftButton);
    EXPECT_FALSE(print->isVisible());
    EXPECT_TRUE(step->findChild<QPushButton *>(QStringLiteral("pushButtonHome"))->isVisible());
}

} // namespace
