#pragma once

#include "PellmorExport.h"
#include "result/ResultHandlerBase.h"
#include "result/SchemaAccess.h"

namespace pm {

// The result JSON of a matched page of a card of another layout: compact,
// keys in code-unit order.
PELLMOR_EXPORT QString buildThirdCardSurfaceJson(const ThirdCardLookup &lookup, const ThirdCardParseOutcome &outcome);

// Result handler of cards of other layouts.
class PELLMOR_EXPORT ThirdCardResultHandler : public ResultHandlerBase
{
    Q_OBJECT
public:
    explicit ThirdCardResultHandler(QSharedPointer<ExamDao> dao);
    ~ThirdCardResultHandler() override;

    // Keeps the template and its question lookups.
    void setSchema(QSharedPointer<const SchemaBase> schema) override;
    const ThirdCardLookup &lookup() const { return *m_lookup; }

    void readStudent(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &db, int &status,
                     QString &examNumber) override;
    // A null text for a page that matched no template surface.
    QString resultJson(QSharedPointer<ParseOutcome> &outcome) override;
    // A page the engine turned upright replaces the batch's working copy of
    // its image (atomically, the write checked); other pages keep their file.
    void writeSurfaceImage(QSharedPointer<ParseOutcome> &outcome) override;
    void resultRows(QSharedPointer<ParseOutcome> &outcome, QVector<SurfaceResultRow> &rows) override;

private:
    QSharedPointer<const ThirdCardLookup> m_lookup;
};

} // namespace pm
