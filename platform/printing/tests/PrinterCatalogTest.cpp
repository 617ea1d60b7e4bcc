// The printer list: states from the print service's attributes, the list read
// from a JSON file, the answers with no print service at all, and where print
// jobs go.
#include "FakePrinterCatalog.h"
#include "PrintTarget.h"
#include "PrinterCatalog.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cups/cups.h>


namespace {

using platform::PrinterState;

TEST(PrinterState, FromPrintServiceAttributes)
{
    struct Case
    {
        const char *name;
        QMap<QString, QString> attributes;
        PrinterState state;
    };
    auto attrs = [](const char *state, const char *reasons, const char *accepting) {
        QMap<QString, QString> m;
        m.insert(QStringLiteral("printer-state"), QLatin1String(state));
        m.insert(QStringLiteral("printer-state-reasons"), QLatin1String(reasons));
        m.insert(QStringLiteral("printer-is-accepting-jobs"), QLatin1String(accepting));
        return m;
    };
    // The rows with two causes fix the order of the checks: "media-jam-error,offline-report" sets
    // both flags and must come out as offline. A warning sets neither flag, and with no attributes
    // at all nothing speaks against the printer, so both are ready.
    const QList<Case> cases = {
        {"idle", attrs("3", "none", "true"), PrinterState::Ready},
        {"printing", attrs("4", "none", "true"), PrinterState::Ready},
        {"offline reported", attrs("3", "offline-report", "true"), PrinterState::Offline},
        {"offline", attrs("3", "offline", "true"), PrinterState::Offline},
        {"stopped", attrs("5", "paused", "true"), PrinterState::Offline},
        {"not accepting jobs", attrs("3", "none", "false"), PrinterState::Offline},
        {"error", attrs("3", "media-empty-error", "true"), PrinterState::Error},
        {"offline before error", attrs("3", "media-jam-error,offline-report", "true"), PrinterState::Offline},
        {"stopped with an error", attrs("5", "toner-empty-error", "true"), PrinterState::Offline},
        {"warning only", attrs("3", "toner-low-warning", "true"), PrinterState::Ready},
        {"reason that only contains offline", attrs("3", "cover-offline-ish-warning", "true"), PrinterState::Ready},
        {"nothing known", {}, PrinterState::Ready},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::PrinterCatalog::stateFromAttributes(c.attributes), c.state);
    }
}

TEST(FakePrinterCatalog, ReadsTheJsonList)
{
    platform::FakePrinterCatalog catalog;
    ASSERT_TRUE(catalog.loadJson(R"([
        {"name": "Label-ZZ", "state": "ready", "sizes": [[40, 20], [50, 30], [100, 150]]},
        {"name": "Office-A4", "state": "offline", "sizes": [[210, 297]]},
        {"name": "Broken", "state": "error", "sizes": [[210, 297]]},
        {"name": "NoSizes"}
    ])"));
    EXPECT_EQ(catalog.printerNames(), (QStringList{QStringLiteral("Label-ZZ"), QStringLiteral("Office-A4"),
                                                   QStringLiteral("Broken"), QStringLiteral("NoSizes")}));
    EXPECT_EQ(catalog.state(QStringLiteral("Label-ZZ")), PrinterState::Ready);
    EXPECT_EQ(catalog.state(QStringLiteral("Office-A4")), PrinterState::Offline);
    EXPECT_EQ(catalog.state(QStringLiteral("Broken")), PrinterState::Error);
    // NoSizes is listed without a state and Elsewhere is not listed at all; a caller gets the same
    // answer for both.
    EXPECT_EQ(catalog.state(QStringLiteral("NoSizes")), PrinterState::Unknown);
    EXPECT_EQ(catalog.state(QStringLiteral("Elsewhere")), PrinterState::Unknown);
    EXPECT_EQ(catalog.paperSizesMm(QStringLiteral("Label-ZZ")),
              (QList<QSizeF>{QSizeF(40, 20), QSizeF(50, 30), QSizeF(100, 150)}));
    EXPECT_TRUE(catalog.paperSizesMm(QStringLiteral("NoSizes")).isEmpty());

    QString error;
    // One text for each way to fail: valid JSON that is no list, text that does not parse, a
    // printer without a name, and a size with one number instead of two.
    for (const char *bad : {"{}", "not json", R"([{"state": "ready"}])", R"([{"name": "X", "sizes": [[40]]}])"}) {
        SCOPED_TRACE(bad);
        platform::FakePrinterCatalog other;
        EXPECT_FALSE(other.loadJson(bad, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // A failed read keeps what was read before.
    EXPECT_FALSE(catalog.loadJson("[1", &error));
    // "[1" is an array that never closes, so it fails in the parser, before any printer is looked
    // at; the four names are those of the first read.
    EXPECT_EQ(catalog.printerNames().size(), 4);
}

// The environment names the list the program uses.
TEST(PrinterCatalogInstance, EnvironmentChoosesTheList)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("printers.json"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"([{"name": "Label-ZZ", "state": "ready", "sizes": [[40, 20]]}])");
    // Closing writes out what is still buffered, so the catalog reads the whole list.
    out.close();
    qputenv("TALLMARK_PRINTER_CATALOG", file.toUtf8());
    // The variable is read only when instance() finds no catalog in place, so one chosen earlier
    // has to be dropped for the new value to count.
    platform::PrinterCatalog::setInstance(nullptr);
    EXPECT_EQ(platform::PrinterCatalog::instance().printerNames(), QStringList{QStringLiteral("Label-ZZ")});
    auto own = std::make_shared<platform::FakePrinterCatalog>();
    platform::PrinterCatalog::setInstance(own);
    // The same object comes back, not a copy, and it wins although the variable still names the
    // file.
    EXPECT_EQ(&platform::PrinterCatalog::instance(), own.get());
    // Both are undone because they outlast this test: the file goes with its folder, and a later
    // instance() call must not try to read it.
    qunsetenv("TALLMARK_PRINTER_CATALOG");
    platform::PrinterCatalog::setInstance(nullptr);
}

// With no print service the list is empty and nothing waits for one: a
// client that waited for a connection would take its 30 s time-out here.
TEST(PrinterCatalogInstance, NoPrintServiceAnswersEmpty)
{
    QTemporaryDir dir;
    // Nothing creates this socket in the fresh folder, so a connection to it has no one to answer.
    const QByteArray socket = dir.filePath(QStringLiteral("no-service.sock")).toUtf8();
    qputenv("CUPS_SERVER", socket);
    // CUPS takes a name that begins with a slash as a local socket's path. The call sets the
    // server for this thread, whatever CUPS has already read from the environment.
    cupsSetServer(socket.constData());
    // Makes instance() choose again. TALLMARK_PRINTER_CATALOG has to be unset here, or a list from
    // a file would answer and the print system would not be asked.
    platform::PrinterCatalog::setInstance(nullptr);
    platform::PrinterCatalog &catalog = platform::PrinterCatalog::instance();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(catalog.printerNames().isEmpty());
    EXPECT_EQ(catalog.state(QStringLiteral("Label-ZZ")), PrinterState::Unknown);
    EXPECT_TRUE(catalog.paperSizesMm(QStringLiteral("Label-ZZ")).isEmpty());
    QPrinter printer;
    // No PDF folder may be in effect here: configure() would then point the printer at a file and
    // return true without looking for a queue.
    EXPECT_FALSE(platform::PrintTarget::configure(printer, QStringLiteral("Label-ZZ")));
    // The limit covers all the calls above together and lies well below a single 30 s time-out, so
    // one wait for a connection is enough to fail the test.
    EXPECT_LT(clock.elapsed(), 10000);
    qunsetenv("CUPS_SERVER");
    // Null puts CUPS back on its default server, so that later tests on this thread do not keep
    // the dead socket.
    cupsSetServer(nullptr);
}

TEST(PrintTarget, PdfFolderGetsOneFilePerJob)
{
    QTemporaryDir dir;
    // The "jobs" folder does not exist yet; the first configure() creates it.
    platform::PrintTarget::setPdfFolder(dir.filePath(QStringLiteral("jobs")));
    QStringList files;
    // The middle name would lead out of the folder if used as it stands, and the repeated one
    // shows that a printer's second job does not take its first job's file.
    for (const QString &name : {QStringLiteral("Label-ZZ"), QStringLiteral("../办公室 A4"), QStringLiteral("Label-ZZ")}) {
        QPrinter printer;
        ASSERT_TRUE(platform::PrintTarget::configure(printer, name));
        EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
        files.append(printer.outputFileName());
        EXPECT_EQ(platform::PrintTarget::lastPdfJob(), printer.outputFileName());
        // The job's file is made when the job is written.
        QFile(printer.outputFileName()).open(QIODevice::WriteOnly);
    }
    const QString jobs = dir.filePath(QStringLiteral("jobs"));
    // The number is one more than the highest found in the folder, so it grows only because the
    // loop creates each file; without that every job would get 0001. In "../办公室 A4" the two dots,
    // the slash and the space each become '_', while the Chinese characters count as letters and
    // stay, which gives "___办公室_A4".
    EXPECT_EQ(files.join(QLatin1Char('|')).toStdString(),
              (QStringList{jobs + QStringLiteral("/0001-Label-ZZ.pdf"), jobs + QStringLiteral("/0002-___办公室_A4.pdf"),
                           jobs + QStringLiteral("/0003-Label-ZZ.pdf")})
                  .join(QLatin1Char('|'))
                  .toStdString());
    QPrinter printer;
    // The folder is still set, so this shows that an empty name is refused even where the job
    // would go to a file.
    EXPECT_FALSE(platform::PrintTarget::configure(printer, QString()));
    // An empty folder removes the override instead of storing an empty one, so the environment's
    // value shows through again, whether or not it is set.
    platform::PrintTarget::setPdfFolder(QString());
    EXPECT_EQ(platform::PrintTarget::pdfFolder(), qEnvironmentVariable("TALLMARK_PRINT_PDF_DIR"));
}

} // namespace
