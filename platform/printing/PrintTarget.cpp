#include "PrintTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QPrinter>

#include <cups/cups.h>

#include <mutex>
#include <optional>

namespace platform {

namespace {

std::mutex g_mutex;
std::optional<QString> g_folderOverride;
QString g_lastJob;

// The printer name as a file-name part: letters, digits, '-' and '_' kept,
// anything else (path separators, dots) replaced.
QString fileNamePart(const QString &printerName)
{
    QString part;
    for (const QChar ch : printerName)
        part.append(ch.isLetterOrNumber() || ch == QLatin1Char('-') || ch == QLatin1Char('_') ? ch : QLatin1Char('_'));
    return part;
}

} // namespace

QString PrintTarget::pdfFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_folderOverride)
            return *g_folderOverride;
    }
    return qEnvironmentVariable("TALLMARK_PRINT_PDF_DIR");
}

void PrintTarget::setPdfFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (folder.isEmpty())
        g_folderOverride.reset();
    else
        g_folderOverride = folder;
}

QString PrintTarget::lastPdfJob()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastJob;
}

bool PrintTarget::configure(QPrinter &printer, const QString &printerName)
{
    if (printerName.isEmpty())
        return false;
    const QString folder = pdfFolder();
    if (!folder.isEmpty()) {
        QDir dir(folder);
        if (!dir.mkpath(QStringLiteral(".")))
            return false;
        const QString part = fileNamePart(printerName);
        std::lock_guard<std::mutex> lock(g_mutex);
        // The next running number after the jobs already in the folder.
        int last = 0;
        for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files))
            last = qMax(last, name.section(QLatin1Char('-'), 0, 0).toInt());
        const QString file = dir.filePath(QStringLiteral("%1-%2.pdf").arg(last + 1, 4, 10, QLatin1Char('0')).arg(part));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        g_lastJob = file;
        return true;
    }
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(printerName);
    // An unknown name leaves the printer on the system's default queue.
    return printer.outputFormat() == QPrinter::NativeFormat && printer.printerName() == printerName;
}

PrintTarget::Refusal PrintTarget::submission(const QPrinter &printer, QString *detail)
{
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        // A job of the PDF folder is its file.
        const QFileInfo file(printer.outputFileName());
        if (file.isFile() && file.size() > 0)
            return Refusal::None;
        if (detail)
            *detail = QStringLiteral("no file was written: ") + printer.outputFileName();
        return Refusal::Other;
    }
    // The last request of this thread's print client was the job's hand-over.
    const ipp_status_t status = cupsLastError();
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return Refusal::None;
    if (detail)
        *detail = QString::fromUtf8(cupsLastErrorString());
    switch (status) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return Refusal::NotAcceptingJobs;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return Refusal::ServiceUnavailable;
    default:
        return Refusal::Other;
    }
}

} // namespace platform
