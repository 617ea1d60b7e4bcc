#pragma once

#include "CorridenExport.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

// Request signature and small shared utilities. All operations are static,
// keep no state and may be called from any thread.
class CORRIDEN_EXPORT Corriden : public QObject
{
    Q_OBJECT
public:
    using QueryItems = QList<QPair<QString, QString>>;

    Corriden() = default;
    ~Corriden() override;

    // Appends "_t" (Unix seconds) and "sign" (MD5 over the sorted, decoded,
    // non-empty items and the signing key) and returns the query fully encoded.
    static QString MD5SignedParamString(const QUrlQuery &query);
    // Parses a query text ("&" between items, the first "=" splits name and
    // value) and signs it as above. Values must not hold "&" or "%XX": build
    // queries holding outside values with MD5SignedParams instead.
    static QString MD5SignedParamString(const QString &query);
    // Builds a signed query from name/value pairs. Every value is fully
    // percent-encoded ("&", "=", "+", "%" and non-ASCII included), so the
    // server decodes exactly the values that were signed.
    static QString MD5SignedParams(const QueryItems &items);

    static QString MD5Encryption(const QString &text);
    static QString FileMD5Encryption(const QString &path);
    static bool IsRunAsAdministrator();
    // True when version a is the same as b or later, compared part by part.
    static bool IsVersionSame(const QString &a, const QString &b);

    // Hides the values of "password" and "sign" (query items and JSON
    // members) in a text that is about to be logged.
    static QString MaskSecrets(const QString &text);

    // The signature's clock, Unix seconds; tests fix it.
    static void SetClockForTesting(std::function<qint64()> clock);
    // The signing key, as the settings give it.
    static QString SignKey();
};
