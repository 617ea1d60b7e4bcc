#pragma once

#include "PellmorExport.h"
#include "result/ResultHandlerBase.h"

#include <QJsonObject>

namespace pm {

// The result JSON of an own-card surface: compact, keys in code-unit order.
PELLMOR_EXPORT QString buildNorvelSurfaceJson(const QSharedPointer<NorvelParseOutcome> &outcome);
PELLMOR_EXPORT QJsonObject pageImageToJson(const QLNPageImage &image);
PELLMOR_EXPORT QJsonObject questionBlockImageToJson(const QLNQuestionBlockImage &image);
PELLMOR_EXPORT QJsonObject questionResultToJson(const QLNQuestionResult &result);

// Result handler of the platform's own cards.
class PELLMOR_EXPORT NorvelResultHandler : public ResultHandlerBase
{
    Q_OBJECT
public:
    explicit NorvelResultHandler(QSharedPointer<ExamDao> dao);

    // Keeps the template and its card record (for the subject check).
    void setSchema(QSharedPointer<const SchemaBase> schema) override;

    void readStudent(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &db, int &status,
                     QString &examNumber) override;
    QString resultJson(QSharedPointer<ParseOutcome> &outcome) override;
    void writeSurfaceImage(QSharedPointer<ParseOutcome> &outcome) override;
    void resultRows(QSharedPointer<ParseOutcome> &outcome, QVector<SurfaceResultRow> &rows) override;

private:
    QString m_paperID;
    QString m_subjectID;
};

} // namespace pm
