// The PDF export dialog as a user meets it: progress, done, cancel, failure
// and retry, with the written file read back by poppler's tools.
#include "BarcodeLabel.h"
#include "ExportBarcodePdf.h"
#include "LabelTestSupport.h"

#include "DQLaunchContext.h"
#include "labels/LabelDecode.h"
#include "labels/PdfTools.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using labeltest::LabelPages;
using labeltest::when;
using namespace tallmark::test;

class ExportTest : public labeltest::LabelTest
{
protected:
    template <class T>
    T *part(ExportBarcodePdf &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }
    bool failureShown(ExportBarcodePdf &dialog)
    {
        return part<QWidget>(dialog, "widgetFail")->isVisibleTo(&dialog) &&
               part<QWidget>(dialog, "btnRetry")->isVisibleTo(&dialog) &&
               !part<QWidget>(dialog, "widgetProgress")->isVisibleTo(&dialog) &&
               !part<QWidget>(dialog, "btnCancel")->isVisibleTo(&dialog);
    }
    bool doneShown(ExportBarcodePdf &dialog)
    {
        return part<QWidget>(dialog, "btnComplete")->isVisibleTo(&dialog) &&
               part<QWidget>(dialog, "widgetProgress")->isVisibleTo(&dialog) &&
               !part<QWidget>(dialog, "widgetFail")->isVisibleTo(&dialog) &&
               !part<QWidget>(dialog, "btnCancel")->isVisibleTo(&dialog);
    }
    QString exportPath()
    {
        QString path = QStringLiteral("<none>");
        DQLaunchContext::GetInstance()->GetExportPath(path);
        return path;
    }
    QString path(const QString &name) { return scratch.filePath(name); }
    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Exports label pages of these codes to file, to the end.
    void exportPages(const QString &file, const QStringList &codes)
    {
        LabelPages pages{0, codes};
        ExportBarcodePdf dialog(labelPage(0), codes.size(), file, window.get());
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint,
                         [&](QPainter *painter, int page) { pages.paint(painter, page); });
        when([&] { return doneShown(dialog) || failureShown(dialog); }, [&] { dialog.close(); });
        dialog.exec();
    }

    static QPageSize labelPage(int type)
    {
        return QPageSize(labelSizeMm(type), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    }
};

// One page: the progress reads 0 % while the page is drawn and 100 % after;
// the done view closes with "下载完成".
TEST_F(ExportTest, OnePageShowsProgressThenDone)
{
    LabelPages pages{0, {QStringLiteral("1234567")}};
    ExportBarcodePdf dialog(labelPage(0), 1, path(QStringLiteral("one.pdf")), window.get());
    QStringList progress;
    QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, [&](QPainter *painter, int page) {
        progress << part<QLabel>(dialog, "labelProgress")->text();
        pages.paint(painter, page);
    });
    bool sawDone = false;
    when([&] { return doneShown(dialog); },
         [&] {
             sawDone = true;
             progress << part<QLabel>(dialog, "labelProgress")->text();
             EXPECT_EQ(part<QProgressBar>(dialog, "progressBar")->value(), 1);
             QTest::mouseClick(part<QPushButton>(dialog, "btnComplete"), Qt::LeftButton);
         });
    dialog.exec();
    EXPECT_TRUE(sawDone);
    EXPECT_EQ(progress, (QStringList{QStringLiteral("0%"), QStringLiteral("100%")}));
    EXPECT_EQ(pages.asked, QList<int>{1});
    EXPECT_TRUE(isPdfComplete(path(QStringLiteral("one.pdf"))));
    EXPECT_EQ(exportPath(), path(QStringLiteral("one.pdf")));
}

// Cancel during page 2 of 5 closes the dialog after that page and leaves no
// file of the pages drawn: an earlier file of that name stays as it was, and
// nothing is left beside it. Cancel during the last page comes too late: the
// export is done and its file takes the place of the earlier one.
TEST_F(ExportTest, CancelStopsAfterThePageUnderWay)
{
    struct Case
    {
        int cancelOn;
        int pagesInFile;
        bool done;
    };
    for (const Case c : {Case{2, 3, false}, Case{5, 5, true}}) {
        SCOPED_TRACE(c.cancelOn);
        const QString file = path(QStringLiteral("cancel-%1.pdf").arg(c.cancelOn));
        exportPages(file, {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")});
        const QByteArray earlier = contents(file);
        ASSERT_EQ(pdfInfo(file).pages, 3);

        LabelPages pages{0, {QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3"), QStringLiteral("A4"),
                             QStringLiteral("A5")}};
        ExportBarcodePdf dialog(labelPage(0), 5, file, window.get());
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, [&](QPainter *painter, int page) {
            pages.paint(painter, page);
            if (page == c.cancelOn)
                QTest::mouseClick(part<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
        });
        bool sawDone = false;
        if (c.done)
            when([&] { return doneShown(dialog); },
                 [&] {
                     sawDone = true;
                     dialog.close();
                 });
        EXPECT_EQ(dialog.exec(), 0);
        EXPECT_EQ(sawDone, c.done);
        EXPECT_EQ(pages.asked.size(), c.cancelOn);
        const PdfInfo info = pdfInfo(file);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(info.pages, c.pagesInFile);
        if (!c.done)
            EXPECT_EQ(contents(file), earlier);
        else
            EXPECT_EQ(decodeLabelAt(renderPdf(file, 600, 5, 5).value(0), 600, QRectF(0, 0, 40, 20)),
                      QStringLiteral("A5"));
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(
                      QStringLiteral(".part")),
                  QStringList());
    }
}

// A file that cannot be written shows the failure view; a retry with a good
// file exports again from page 1 and stores the new file; a retry whose file
// dialog is cancelled keeps the failure view and the old file.
TEST_F(ExportTest, FailureThenRetry)
{
    QFile blocker(path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = path(QStringLiteral("not-a-folder/labels.pdf"));
    const QString good = path(QStringLiteral("labels.pdf"));

    for (const bool retryChosen : {false, true}) {
        SCOPED_TRACE(retryChosen);
        LabelPages pages{0, {QStringLiteral("7001"), QStringLiteral("7002"), QStringLiteral("7003")}};
        dialogs->saveAnswers = retryChosen ? QStringList{good} : QStringList{};
        dialogs->saveStartPaths.clear();
        ExportBarcodePdf dialog(labelPage(0), 3, bad, window.get());
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint,
                         [&](QPainter *painter, int page) { pages.paint(painter, page); });
        int failures = 0;
        std::function<void()> onFailure = [&] {
            ++failures;
            if (failures == 1) {
                EXPECT_EQ(exportPath(), bad); // stored before the outcome was known
                QTest::mouseClick(part<QPushButton>(dialog, "btnRetry"), Qt::LeftButton);
                if (!retryChosen) {
                    // The failure view stays; close the dialog.
                    EXPECT_TRUE(failureShown(dialog));
                    dialog.close();
                }
            }
        };
        when([&] { return failureShown(dialog); }, onFailure);
        if (retryChosen)
            when([&] { return doneShown(dialog); }, [&] { dialog.close(); });
        dialog.exec();
        EXPECT_EQ(failures, 1);
        ASSERT_EQ(dialogs->saveStartPaths, QStringList{bad});
        EXPECT_EQ(dialogs->saveCaptions.last(), QStringLiteral("请选择保存位置"));
        EXPECT_EQ(dialogs->saveFilters.last(), QStringLiteral("pdf (*.pdf)"));
        if (retryChosen) {
            EXPECT_EQ(dialog.outputPath(), good);
            EXPECT_EQ(exportPath(), good);
            // The first attempt drew page 1 and failed to open; the retry starts at page 1.
            EXPECT_EQ(pages.asked, (QList<int>{1, 2, 3}));
            EXPECT_EQ(pdfInfo(good).pages, 3);
        } else {
            EXPECT_EQ(dialog.outputPath(), bad);
            EXPECT_EQ(exportPath(), bad);
            EXPECT_TRUE(pages.asked.isEmpty());
        }
    }
}

// With no page at all nothing divides by the page count: the failure view.
TEST_F(ExportTest, NoPagesShowsTheFailure)
{
    LabelPages pages;
    ExportBarcodePdf dialog(labelPage(0), 0, path(QStringLiteral("empty.pdf")), window.get());
    QObject::connect(&dialog, &ExportBarcodePdf::requestPaint,
                     [&](QPainter *painter, int page) { pages.paint(painter, page); });
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelProgress"))->text(), QStringLiteral("0%"));
    bool failed = false;
    when([&] { return failureShown(dialog); },
         [&] {
             failed = true;
             dialog.close();
         });
    dialog.exec();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(pages.asked.isEmpty());
}

TEST(PdfComplete, NeedsTheEndMarkerWithItsLineFeed)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool complete;
    };
    const QList<Case> cases = {
        {"marker alone, 6 bytes", "%%EOF\n", false},
        {"shortest complete", "x%%EOF\n", true},
        {"no line feed", "%PDF-1.4\n...\n%%EOF", false},
        {"carriage return and line feed", "%PDF-1.4\n...\n%%EOF\r\n", false},
        {"marker then more", "%PDF-1.4\n%%EOF\nxref", false},
        {"empty", "", false},
        {"complete", "%PDF-1.4\n...\n%%EOF\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        EXPECT_EQ(isPdfComplete(file), c.complete);
    }
    EXPECT_FALSE(isPdfComplete(dir.filePath(QStringLiteral("missing.pdf"))));
}

// The written file: Qt's PDF writer ends it with the marker the check needs,
// pages have the label's or A4's size, the Chinese names come with their
// font embedded, and the labels read back.
TEST_F(ExportTest, WrittenFileHasItsPagesFontsAndLabels)
{
    struct Case
    {
        QPageSize size;
        QSizeF points;
    };
    const QList<Case> cases = {
        {labelPage(0), QSizeF(113.4, 56.7)},
        {labelPage(3), QSizeF(141.7, 85.0)},
        {QPageSize(QSizeF(210, 297), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch), QSizeF(595.3, 841.9)},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const QString file = path(QStringLiteral("size-%1.pdf").arg(++n));
        LabelPages pages{n == 2 ? 3 : 0, {QStringLiteral("2024001301"), QStringLiteral("2024001302")}};
        ExportBarcodePdf dialog(c.size, 2, file, window.get());
        QObject::connect(&dialog, &ExportBarcodePdf::requestPaint,
                         [&](QPainter *painter, int page) { pages.paint(painter, page); });
        when([&] { return doneShown(dialog); }, [&] { dialog.close(); });
        dialog.exec();

        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll().endsWith("%%EOF\n"));
        const PdfInfo info = pdfInfo(file);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        ASSERT_EQ(info.pageSizesPt.size(), 2);
        for (const QSizeF &size : info.pageSizesPt) {
            EXPECT_NEAR(size.width(), c.points.width(), 0.5);
            EXPECT_NEAR(size.height(), c.points.height(), 0.5);
        }
        const QList<PdfFont> fonts = pdfFonts(file);
        ASSERT_FALSE(fonts.isEmpty());
        bool cjk = false;
        for (const PdfFont &font : fonts) {
            EXPECT_TRUE(font.embedded) << font.name.toStdString();
            cjk = cjk || font.name.contains(QStringLiteral("CJK"), Qt::CaseInsensitive);
        }
        EXPECT_TRUE(cjk) << "no CJK font for the names";
        const QList<QImage> images = renderPdf(file, 600);
        ASSERT_EQ(images.size(), 2);
        const QSizeF label = labelSizeMm(pages.labelType);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(decodeLabelAt(images.at(i), 600, QRectF(QPointF(0, 0), label)), pages.codes.at(i));
    }
}

// The export path is kept when the program ends: a second run's file dialog
// starts at the file the first run exported to.
TEST_F(ExportTest, ExportPathComesBackInTheNextRun)
{
    const QString probe = QStringLiteral(TALLMARK_BIN_DIR "/label_print_probe");
    const QString file = path(QStringLiteral("第一次/labels.pdf"));
    QDir().mkpath(path(QStringLiteral("第一次")));
    auto run = [&](const QStringList &args) {
        QProcess process;
        process.start(probe, args);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(run({QStringLiteral("start")}), QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    EXPECT_EQ(run({QStringLiteral("export"), file}), QStringLiteral("exported"));
    EXPECT_EQ(run({QStringLiteral("start")}), file);
    EXPECT_EQ(pdfInfo(file).pages, 1);
}

// The labels carry students' names and numbers: a new file is made as the
// user's file-creation mask allows, and a file it replaces keeps its mode.
TEST_F(ExportTest, WrittenFileHonoursTheUmaskAndKeepsAReplacedFilesMode)
{
    struct Case
    {
        mode_t umask;
        bool earlierFile;
        mode_t expected;
    };
    const QList<Case> cases = {{077, false, 0600}, {027, false, 0640}, {022, false, 0644}, {022, true, 0600}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const QString file = path(QStringLiteral("mode-%1.pdf").arg(++n));
        if (c.earlierFile) {
            QFile earlier(file);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.close();
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        }
        const mode_t before = ::umask(c.umask);
        exportPages(file, {QStringLiteral("M1")});
        ::umask(before);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(pdfInfo(file).pages, 1);
    }
}

// A part an export killed while it wrote left beside its file is removed by
// the next export to that folder; a part an export at work holds, and files
// that only look like parts, stay.
TEST_F(ExportTest, PartOfAKilledExportGoesWithTheNextExportThere)
{
    const QString file = path(QStringLiteral("labels.pdf"));
    auto leftover = [&](const QString &name, const QByteArray &bytes) {
        // Named as an export names its part.
        QTemporaryFile part(scratch.filePath(QStringLiteral(".%1.XXXXXX.part").arg(name)));
        part.setAutoRemove(false);
        EXPECT_TRUE(part.open());
        part.write(bytes);
        part.close();
        return QFileInfo(part.fileName()).fileName();
    };
    const QString killed = leftover(QStringLiteral("labels.pdf"), "%PDF-1.4\n%\xe2\xe3\n1 0 obj");
    const QString killedEarly = leftover(QStringLiteral("other.pdf"), QByteArray());
    const QString atWork = leftover(QStringLiteral("third.pdf"), "%PDF-1.4\n");
    const QString notAPdf = leftover(QStringLiteral("notes.pdf"), "my own notes");
    const QString notAPart = QStringLiteral(".notes.txt.part");
    {
        QFile own(path(notAPart));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("%PDF-1.4\n");
    }
    // Another export writing its part holds it.
    const int held = ::open(QFile::encodeName(path(atWork)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    exportPages(file, {QStringLiteral("P1"), QStringLiteral("P2")});
    ::close(held);

    EXPECT_EQ(pdfInfo(file).pages, 2);
    const QStringList left = QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_FALSE(left.contains(killed)) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(left.contains(killedEarly)) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left.contains(atWork));
    EXPECT_TRUE(left.contains(notAPdf));
    EXPECT_TRUE(left.contains(notAPart));
}

} // namespace
