/*
 * Turns a JSON list into printers held in memory and answers the catalog's questions from them,
 * without asking a print system. loadFile() only reads the bytes and leaves the checking to
 * loadJson(), which builds a new list and puts it in place at the very end. The queries search
 * that list from the front, so of two printers with the same name the first one answers.
 */
#include "FakePrinterCatalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace platform {

bool FakePrinterCatalog::loadJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // A text that does not parse leaves a null document, which is no array either, so both
    // failures land here: "not json" gets the parser's message, "{}" the fixed one.
    if (!doc.isArray())
        return fail(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("not a list of printers"));
    QList<Printer> printers;
    for (const QJsonValue &value : doc.array()) {
        // An element that is not an object becomes an empty one and fails below for want of a
        // name.
        const QJsonObject object = value.toObject();
        Printer printer;
        printer.name = object.value(QStringLiteral("name")).toString();
        if (printer.name.isEmpty())
            return fail(QStringLiteral("a printer without a name"));
        const QString state = object.value(QStringLiteral("state")).toString();
        if (state == QLatin1String("ready"))
            printer.state = PrinterState::Ready;
        else if (state == QLatin1String("offline"))
            printer.state = PrinterState::Offline;
        else if (state == QLatin1String("error"))
            printer.state = PrinterState::Error;
        for (const QJsonValue &size : object.value(QStringLiteral("sizes")).toArray()) {
            const QJsonArray wh = size.toArray();
            // toArray() makes an empty array of anything else, so a bare 40 in place of [40, 20]
            // fails on the size.
            if (wh.size() != 2 || !wh.at(0).isDouble() || !wh.at(1).isDouble())
                return fail(QStringLiteral("a paper size of %1 is not [width, height]").arg(printer.name));
            printer.sizesMm.append(QSizeF(wh.at(0).toDouble(), wh.at(1).toDouble()));
        }
        printers.append(printer);
    }
    // Reached only once every entry has passed, so a failed read leaves the earlier printers.
    m_printers = printers;
    return true;
}

bool FakePrinterCatalog::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return loadJson(file.readAll(), error);
}

QStringList FakePrinterCatalog::printerNames() const
{
    QStringList names;
    for (const Printer &p : m_printers)
        names.append(p.name);
    return names;
}

PrinterState FakePrinterCatalog::state(const QString &name) const
{
    for (const Printer &p : m_printers)
        if (p.name == name)
            return p.state;
    return PrinterState::Unknown;
}

QList<QSizeF> FakePrinterCatalog::paperSizesMm(const QString &name) const
{
    for (const Printer &p : m_printers)
        if (p.name == name)
            return p.sizesMm;
    return {};
}

} // namespace platform
