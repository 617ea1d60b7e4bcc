#pragma once

#include "PrinterCatalog.h"

#include <QByteArray>

namespace platform {

// A catalog read from a JSON list, for tests and demonstrations:
//   [{"name": "Label-ZZ", "state": "ready", "sizes": [[40, 20], [100, 150]]}, ...]
// "state" is "ready", "offline", "error" or "unknown" (anything else counts
// as unknown); "sizes" are width and height in millimetres and may be empty.
class PLATFORM_PRINTING_EXPORT FakePrinterCatalog : public PrinterCatalog
{
public:
    struct Printer
    {
        QString name;
        PrinterState state = PrinterState::Unknown;
        QList<QSizeF> sizesMm;
    };

    FakePrinterCatalog() = default;
    explicit FakePrinterCatalog(QList<Printer> printers) : m_printers(std::move(printers)) {}

    // Reads the list; false (and an error text) when it is not such a list.
    bool loadJson(const QByteArray &json, QString *error = nullptr);
    bool loadFile(const QString &path, QString *error = nullptr);

    const QList<Printer> &printers() const { return m_printers; }

    QStringList printerNames() const override;
    PrinterState state(const QString &name) const override;
    QList<QSizeF> paperSizesMm(const QString &name) const override;

private:
    QList<Printer> m_printers;
};

} // namespace platform
