#pragma once

#include "PellmorExport.h"

#include <QObject>
#include <QRunnable>
#include <QString>

namespace pm {

// Posts the result body of one paper to the server's result endpoint as a
// signed form and hands the reply text back. Runs once on a thread pool,
// which deletes it.
class PELLMOR_EXPORT ResultUploadTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ResultUploadTask(QString schemaVersion, int studentMatchType, QString studentNorvelID, QString examineeID,
                     int paperId, QString examId, QString examSubjectId, QString resultBody);
    ~ResultUploadTask() override;

    void run() override;

    // The request body before signing: name/value pairs in the order sent.
    QList<QPair<QString, QString>> requestItems(const QString &loginId, const QString &version) const;

signals:
    void completed(QString norvelID, QString examineeID, int paper_id, QString result);

private:
    int m_paperId;
    QString m_body;
    QString m_examId;
    QString m_examSubjectId;
    QString m_examineeId;
    QString m_norvelId;
    QString m_schemaVersion;
    int m_studentMatchType;
};

} // namespace pm
