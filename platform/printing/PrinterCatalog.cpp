/*
 * Answers questions about printers from Qt's printer list and from CUPS, and keeps the one catalog
 * the process shares. The first instance() call after the start or a reset picks the catalog from
 * the environment, and setInstance() replaces it, both under one mutex. A state goes from the
 * destination's options through a plain map to stateFromAttributes(), which needs no print service
 * and so can be tested with made-up values.
 */
#include "PrinterCatalog.h"

#include "FakePrinterCatalog.h"

#include <QDebug>
#include <QPageSize>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;

std::shared_ptr<PrinterCatalog> &current()
{
    static std::shared_ptr<PrinterCatalog> catalog;
    return catalog;
}

std::shared_ptr<PrinterCatalog> fromEnvironment()
{
    const QString path = qEnvironmentVariable("TALLMARK_PRINTER_CATALOG");
    if (path.isEmpty())
        return std::make_shared<PrinterCatalog>();
    auto fake = std::make_shared<FakePrinterCatalog>();
    QString error;
    // A list that cannot be read still yields the fake, with no printers, rather than falling back
    // to the real queues.
    if (!fake->loadFile(path, &error))
        qWarning() << "printer list" << path << "not read:" << error << "- no printers";
    return fake;
}

// A state reason without its severity suffix ("offline-report" -> "offline").
QString reasonKeyword(const QString &reason)
{
    for (const char *suffix : {"-report", "-warning", "-error"}) {
        if (reason.endsWith(QLatin1String(suffix)))
            return reason.left(reason.size() - int(qstrlen(suffix)));
    }
    return reason;
}

} // namespace

PrinterCatalog::~PrinterCatalog() = default;

QStringList PrinterCatalog::printerNames() const { return QPrinterInfo::availablePrinterNames(); }

PrinterState PrinterCatalog::state(const QString &name) const
{
    const QByteArray utf8 = name.toUtf8();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, utf8.constData(), nullptr);
    if (!dest)
        return PrinterState::Unknown;
    QMap<QString, QString> attributes;
    for (int i = 0; i < dest->num_options; ++i)
        attributes.insert(QString::fromUtf8(dest->options[i].name), QString::fromUtf8(dest->options[i].value));
    // The map holds its own copies by now; the destination's strings go with this call.
    cupsFreeDests(1, dest);
    return stateFromAttributes(attributes);
}

QList<QSizeF> PrinterCatalog::paperSizesMm(const QString &name) const
{
    QList<QSizeF> sizes;
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return sizes;
    for (const QPageSize &size : info.supportedPageSizes())
        sizes.append(size.size(QPageSize::Millimeter));
    return sizes;
}

PrinterCatalog &PrinterCatalog::instance()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!current())
        current() = fromEnvironment();
    // The reference is used after the lock is released and does not keep the catalog alive, so a
    // caller must not hold it across setInstance().
    return *current();
}

void PrinterCatalog::setInstance(std::shared_ptr<PrinterCatalog> catalog)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    current() = std::move(catalog);
}

PrinterState PrinterCatalog::stateFromAttributes(const QMap<QString, QString> &attributes)
{
    const QStringList reasons =
        attributes.value(QStringLiteral("printer-state-reasons")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    bool offline = attributes.value(QStringLiteral("printer-state")).trimmed() == QLatin1String("5") // stopped
                   || attributes.value(QStringLiteral("printer-is-accepting-jobs")).trimmed() == QLatin1String("false");
    bool error = false;
    for (const QString &raw : reasons) {
        const QString reason = raw.trimmed();
        // Compared whole once the suffix is cut: "offline-report" gives "offline" and counts,
        // "cover-offline-ish-warning" gives "cover-offline-ish" and does not.
        if (reasonKeyword(reason) == QLatin1String("offline"))
            offline = true;
        else if (reason.endsWith(QLatin1String("-error")))
            error = true;
    }
    if (offline)
        return PrinterState::Offline;
    if (error)
        return PrinterState::Error;
    // An empty map ends here too, since a missing value reads as an empty string and matches
    // nothing above.
    return PrinterState::Ready;
}

} // namespace platform
