// The print progress dialog printing label pages, through the PDF print
// target (one PDF file per job) and against a print service with no such
// printer.
#include "BarcodeLabel.h"
#include "LabelTestSupport.h"
#include "PrintProgressDlg.h"

#include "PrintTarget.h"
#include "labels/LabelDecode.h"
#include "labels/PdfTools.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <cups/cups.h>

#include <gtest/gtest.h>

namespace {

using labeltest::LabelPages;
using namespace tallmark::test;

class PrintTest : public labeltest::LabelTest
{
protected:
    void SetUp() override
    {
        labeltest::LabelTest::SetUp();
        jobs = scratch.filePath(QStringLiteral("jobs"));
        platform::PrintTarget::setPdfFolder(jobs);
    }
    void TearDown() override
    {
        platform::PrintTarget::setPdfFolder(QString());
        labeltest::LabelTest::TearDown();
    }
    QStringList jobFiles() const { return QDir(jobs).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name); }

    QString jobs;
};

QPageSize labelPage(int type)
{
    return QPageSize(labelSizeMm(type), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
}

// Six label pages go out, the first without a new page before it (a blank
// first sheet would make seven); the dialog ends showing 6 of 6 and returns 1.
TEST_F(PrintTest, SendsEveryPageAndReportsSuccess)
{
    LabelPages pages{0, {QStringLiteral("1001"), QStringLiteral("1001"), QStringLiteral("1002"),
                         QStringLiteral("1002"), QStringLiteral("1003"), QStringLiteral("1003")}};
    PrintProgressDlg dialog(labelPage(0), 6, QStringLiteral("Label-ZZ"), window.get());
    EXPECT_FALSE(dialog.closeButton()->isVisibleTo(&dialog));
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint,
                     [&](QPainter *painter, int page) { pages.paint(painter, page); });
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(pages.asked, (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelTotal"))->text(), QStringLiteral("6"));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelComplete"))->text(), QStringLiteral("6"));

    ASSERT_EQ(jobFiles(), QStringList{QStringLiteral("0001-Label-ZZ.pdf")});
    const QString job = platform::PrintTarget::lastPdfJob();
    EXPECT_EQ(job, QDir(jobs).filePath(jobFiles().first()));
    const PdfInfo info = pdfInfo(job);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.pages, 6);
    for (const QSizeF &size : info.pageSizesPt) {
        EXPECT_NEAR(size.width(), 113.4, 0.5);
        EXPECT_NEAR(size.height(), 56.7, 0.5);
    }
    const QList<QImage> images = renderPdf(job, 600);
    ASSERT_EQ(images.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(decodeLabelAt(images.at(i), 600, QRectF(0, 0, 40, 20)), pages.codes.at(i)) << "page " << i + 1;
}

// No page: no job is opened and the result is 0.
TEST_F(PrintTest, NoPagesIsNoJob)
{
    LabelPages pages;
    PrintProgressDlg dialog(labelPage(0), 0, QStringLiteral("Label-ZZ"), window.get());
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint,
                     [&](QPainter *painter, int page) { pages.paint(painter, page); });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_TRUE(pages.asked.isEmpty());
    EXPECT_TRUE(jobFiles().isEmpty());
}

// A printer the print service does not know: the job is not started (it
// would otherwise go to the service's default printer) and the result is 0.
TEST_F(PrintTest, UnknownPrinterIsNotPrintedTo)
{
    platform::PrintTarget::setPdfFolder(QString());
    const bool hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    const QByteArray oldServer = qgetenv("CUPS_SERVER");
    const QByteArray noService = scratch.filePath(QStringLiteral("no-service.sock")).toUtf8();
    qputenv("CUPS_SERVER", noService);
    cupsSetServer(noService.constData());
    LabelPages pages{0, {QStringLiteral("1001")}};
    PrintProgressDlg dialog(labelPage(0), 1, QStringLiteral("No-Such-Printer"), window.get());
    QObject::connect(&dialog, &PrintProgressDlg::requestPaint,
                     [&](QPainter *painter, int page) { pages.paint(painter, page); });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_TRUE(pages.asked.isEmpty());
    if (hadServer)
        qputenv("CUPS_SERVER", oldServer);
    else
        qunsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

} // namespace
