#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>
#include <QString>

class QAbstractItemModel;
class QStandardItemModel;

namespace pm {

class ExamEngine;
class PaperIdGenerator;
class ParserFactory;
class SchemaLoader;

// What a scan batch asks of the exam it belongs to: the template, the
// parsers, the paper ids, the exam's item models and the state of the
// exam's base information (template and students). The exam engine answers
// these; tests and tools may answer them from an exam database directly.
class PELLMOR_EXPORT BatchExam
{
public:
    // Load states of the base information.
    enum LoadStatus : int { NotRequested = 0, Loading = 1, Loaded = 2, Failed = 4 };

    virtual ~BatchExam();

    virtual QString scanExamId1() = 0;
    virtual QSharedPointer<SchemaLoader> getSchemaLoader() = 0;
    virtual QSharedPointer<ParserFactory> getParserFactory() = 0;
    virtual QSharedPointer<PaperIdGenerator> GetPaperIdGenerator() = 0;
    virtual QSharedPointer<QStandardItemModel> examBatchModel() = 0;
    virtual QSharedPointer<QStandardItemModel> exameSurfaceModel() = 0;
    // May be empty while the exam has no paper model.
    virtual QSharedPointer<QAbstractItemModel> examPaperModel() = 0;
    // Asks for the base information; returns at once.
    virtual void LoadBaseInfoAsyn() = 0;
    virtual int baseInfoLastRefreshStatus() = 0;
    virtual int SchemaInfoLastRefreshStatus() = 0;
    // A new commit id of the workspace (never below 10001); -1 when none
    // can be given.
    virtual int nextCommitId() = 0;
};

// The exam of a batch answered by an exam engine: its template loader,
// parser factory, paper ids, models and reload, and the workspace's commit
// ids. The template counts as loaded once the engine's template loader
// yields a template with pages, as loading while the engine still loads
// from the server and has none, and as failed otherwise; the base
// information counts as loaded once the template is and the exam database
// holds students, as loading while the engine still loads, and as failed
// otherwise (a student list that cannot be loaded stops a run, which keeps
// its images).
class PELLMOR_EXPORT ExamEngineBatchExam : public BatchExam
{
public:
    explicit ExamEngineBatchExam(QSharedPointer<ExamEngine> engine);
    ~ExamEngineBatchExam() override;

    QString scanExamId1() override;
    QSharedPointer<SchemaLoader> getSchemaLoader() override;
    QSharedPointer<ParserFactory> getParserFactory() override;
    QSharedPointer<PaperIdGenerator> GetPaperIdGenerator() override;
    QSharedPointer<QStandardItemModel> examBatchModel() override;
    QSharedPointer<QStandardItemModel> exameSurfaceModel() override;
    QSharedPointer<QAbstractItemModel> examPaperModel() override;
    void LoadBaseInfoAsyn() override;
    int baseInfoLastRefreshStatus() override;
    int SchemaInfoLastRefreshStatus() override;
    int nextCommitId() override;

private:
    QSharedPointer<ExamEngine> m_engine;
};

} // namespace pm
