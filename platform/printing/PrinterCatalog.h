#pragma once

#include "PrintingExport.h"

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// What the print system says about a printer. Unknown: it could not be asked
// (the printer is gone, or no print service answers).
enum class PrinterState { Unknown, Ready, Offline, Error };

// The printers of this machine: their names, their state and the paper sizes
// their drivers offer. The program asks the process-wide catalog
// (instance()); it is the print system's unless the environment variable
// TALLMARK_PRINTER_CATALOG names a JSON file of printers, or a test put its
// own in place. Every answer comes at once; with no print service the list
// is empty.
class PLATFORM_PRINTING_EXPORT PrinterCatalog
{
public:
    virtual ~PrinterCatalog();

    virtual QStringList printerNames() const;
    virtual PrinterState state(const QString &name) const;
    // Width x height in millimetres of every paper size the driver offers; empty
    // for a queue without a driver description (a raw queue).
    virtual QList<QSizeF> paperSizesMm(const QString &name) const;

    static PrinterCatalog &instance();
    // Replaces the catalog in use; null brings back the one the environment chooses.
    static void setInstance(std::shared_ptr<PrinterCatalog> catalog);

    // The state from a destination's print-system attributes ("printer-state",
    // "printer-state-reasons", "printer-is-accepting-jobs"): offline before
    // error, as a queue that is offline often also reports an error.
    static PrinterState stateFromAttributes(const QMap<QString, QString> &attributes);
};

} // namespace platform
