#pragma once

// Stores a batch's recognised surfaces: one student_surface row and its
// student_surface_result rows per surface, the student found from the exam
// number read, error archives of unrecognised pages, and the papers regrouped,
// all in one exam-database transaction per call. What depends on the card
// kind comes from four hooks.

#include "PellmorExport.h"
#include "batch/SurfaceData.h"
#include "engine/EngineHold.h"
#include "engine/WorkspaceObj.h"
#include "result/Parsers.h"
#include "template/SchemaBase.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

class QStandardItemModel;

namespace pm {

class CStudentPaperStatusHelperV2;
class ExamDao;
class PaperIdGenerator;

// One student_surface_result row.
struct PELLMOR_EXPORT SurfaceResultRow
{
    int surface_id = 0;
    QString type;
    QString identifier;
    QString value1;
    QString value2;
    QString value3;
    int result_status = 0;
};

class PELLMOR_EXPORT ResultHandlerBase : public QObject, public IResultHandler, public EngineHold, public WorkspaceObj
{
    Q_OBJECT
public:
    static constexpr int kMaxErrorArchives = 10; // per batch

    explicit ResultHandlerBase(QSharedPointer<ExamDao> dao);
    ~ResultHandlerBase() override;

    void setPaperIdGenerator(QSharedPointer<PaperIdGenerator> generator);
    void setModels(QSharedPointer<QStandardItemModel> surfaceModel, QSharedPointer<QStandardItemModel> batchModel);
    virtual void setSchema(QSharedPointer<const SchemaBase> schema);
    void setScanExam(const QString &scanExamId, int batchNo);

    QSharedPointer<const SchemaBase> schema() const { return m_schema; }
    int batchNo() const { return m_batchNo; }
    int errorArchiveCount() const { return m_errorArchiveCount; }

    // The outside uploader started for error archives (the program folder's
    // "Ferrandel" unless set).
    void setUploaderProgram(const QString &program) { m_uploaderProgram = program; }
    QString uploaderProgram() const;

    void handle(SurfaceQueue &queue, bool more) override;
    bool refreshStatus(SurfaceQueue &queue) override;
    void handleReparsed(QSharedPointer<SurfaceData> &surface) override;
    QString storeFailure() const override;
    void clearStoreFailure() override;
    // Drains in a row whose writes failed before the handler gives up.
    static constexpr int kMaxFailedDrains = 3;

    // Zips the template JSON and the page image into "<surface id>.error.zip"
    // in the batch folder and hands it to the uploader.
    virtual void uploadErrorArchive(QSharedPointer<SurfaceData> surface, QSharedPointer<ParseOutcome> outcome);
    // Makes the error archives that a program killed between storing a drain
    // and archiving its unrecognised pages left out: every stored surface of
    // the batch that gets one and has none, in surface order, while the
    // batch has fewer than kMaxErrorArchives (the archives in the batch
    // folder count). Runs once by itself before the handler's first drain.
    void makeMissingErrorArchives();

    // How many surfaces from the head of the queue one drain takes: the
    // leading parsed ones, keeping the two sides of a sheet together; the
    // last one waits while more may come.
    static int takeCount(const SurfaceQueue &queue, bool more);
    // Leading and trailing "!" removed.
    static QString cleanExamNumber(const QString &number);
    // The stored student number of a cleaned exam number: the number itself
    // when it is a student, else (for "0..." of two or more characters) the
    // number without its first "0" when that is one; empty when neither.
    QString findStudent(const QSqlDatabase &db, const QString &examNumber) const;

signals:
    void courseError();
    void uploadedpapertip();
    // The handler gave up storing (see storeFailure).
    void storeFailed(QString why);
    // Pages a run stored joined papers that were submitted: their
    // submission was taken back (see
    // CStudentPaperStatusHelperV2::withdrawnPapers), so they wait to be
    // submitted again. (A re-recognised surface leaves these papers in its
    // SurfaceData for the caller instead.)
    void submissionsWithdrawn(QVector<pm::WithdrawnPaper> papers);

protected:
    virtual void readStudent(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &db, int &status,
                             QString &examNumber) = 0;
    virtual QString resultJson(QSharedPointer<ParseOutcome> &outcome) = 0;
    virtual void writeSurfaceImage(QSharedPointer<ParseOutcome> &outcome) = 0;
    virtual void resultRows(QSharedPointer<ParseOutcome> &outcome, QVector<SurfaceResultRow> &rows) = 0;

    QSharedPointer<const SchemaBase> m_schema;
    QSharedPointer<ExamDao> m_dao;

private:
    // What the hooks and the student lookup make of one surface.
    struct StoredSurface
    {
        QString json;
        int status = 0;
        QString student;
    };
    // The batch's paper-status helper on the drain's connection, begun.
    std::unique_ptr<CStudentPaperStatusHelperV2> statusHelper(const QSqlDatabase &db) const;
    // After a commit: papers whose submission the helper took back are
    // told, and the exam's uploads recounted.
    void tellWithdrawn(const CStudentPaperStatusHelperV2 &helper);
    // The exam's uploads are recounted when the helper took submissions
    // back (their surfaces left their commit); answers those papers.
    QVector<WithdrawnPaper> recountWithdrawn(const CStudentPaperStatusHelperV2 &helper);
    StoredSurface readSurface(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &db,
                              const QString &givenNumber);
    // The student_surface columns from batch_no to student_match_type.
    QVector<QVariant> rowValues(const SurfaceData &surface, const ParseOutcome &outcome, const StoredSurface &read,
                                const QVariant &paperId) const;

    QSharedPointer<PaperIdGenerator> m_paperIds;
    QString m_scanExamId;
    int m_batchNo = 0;
    int m_errorArchiveCount = 0;
    bool m_archivesChecked = false; // makeMissingErrorArchives has run
    QSharedPointer<QStandardItemModel> m_surfaceModel;
    QSharedPointer<QStandardItemModel> m_batchModel;
    QString m_uploaderProgram;
    // A drain's writes failed: counted, and after kMaxFailedDrains in a row
    // (or at once for ids that are stored already) the handler gives up.
    void drainFailed(const QString &why, bool curable);
    int m_failedDrains = 0;
    mutable QMutex m_failureMutex;
    QString m_storeFailure;
};

} // namespace pm
