#pragma once

#include "PrintingExport.h"

#include <QString>

class QPrinter;

namespace platform {

// Where a print job goes. In the program a job goes to the named print queue;
// when the environment variable TALLMARK_PRINT_PDF_DIR names a folder (or a
// test set one), every job is written there as a PDF file of its own instead,
// named by a running number and the printer, so the printed pages can be read
// back.
class PLATFORM_PRINTING_EXPORT PrintTarget
{
public:
    // Points the printer at the job's destination. False when the named
    // printer is not there: the job must then not start, since the print
    // system would otherwise send it to its default printer.
    static bool configure(QPrinter &printer, const QString &printerName);

    // The folder of PDF jobs; empty when jobs go to the print queues.
    static QString pdfFolder();
    // Overrides the environment's folder; an empty folder goes back to what
    // the environment says.
    static void setPdfFolder(const QString &folder);
    // The file of the last job configured for the PDF folder in this process.
    static QString lastPdfJob();

    // Why the print service did not take a job.
    enum class Refusal
    {
        None,               // taken
        NotAcceptingJobs,   // the queue accepts no jobs
        ServiceUnavailable, // no print service answered
        Other,              // refused for another reason (see the detail)
    };
    // Asked right after the painter on a printer that configure() set up has
    // ended successfully, on the same thread: whether the job reached its
    // destination. A queue's job is handed to the print service inside
    // QPainter::end(), whose result does not say whether the service took it;
    // the print client's answer to that hand-over does. detail (if given)
    // gets the print service's own words.
    static Refusal submission(const QPrinter &printer, QString *detail = nullptr);
};

} // namespace platform
