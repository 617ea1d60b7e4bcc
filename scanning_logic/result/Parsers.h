#pragma once

// Page parsers, parser factories, surface-id generators and the result-handler
// interface through which a batch hands its recognised surfaces on.

#include "PellmorExport.h"
#include "QLNFMarkCardStruct.h"
#include "batch/SurfaceData.h"
#include "result/ParseTypes.h"
#include "template/SchemaBase.h"

#include <QMutex>
#include <QSharedPointer>

namespace pm {

class BatchEngine;
class ExamDao;
class ExamIdAllocator;
class SchemaLoader;

// A page parser. Each operation stores exactly one new outcome through out,
// also when recognition fails, and throws nothing.
class PELLMOR_EXPORT IParser
{
public:
    virtual ~IParser() = default;
    virtual bool parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out) = 0;
    virtual bool parseWithMarkers(QSharedPointer<MarkerParseRequest> request, QSharedPointer<ParseOutcome> *out) = 0;
    virtual bool parseWithSurface(QSharedPointer<SurfaceParseRequest> request, QSharedPointer<ParseOutcome> *out) = 0;
};

// Makes parsers for one exam subject.
class PELLMOR_EXPORT ParserFactory
{
public:
    virtual ~ParserFactory() = default;
    // A new parser; empty when the factory has no template to parse with.
    virtual QSharedPointer<IParser> create() = 0;
};

// Ids of new surfaces of a batch.
class PELLMOR_EXPORT SurfaceNoGenerator
{
public:
    virtual ~SurfaceNoGenerator() = default;
    virtual int next() = 0;
};

// Takes a batch's recognised surfaces and stores them.
class PELLMOR_EXPORT IResultHandler
{
public:
    virtual ~IResultHandler() = default;
    // Stores the leading parsed surfaces of the queue and removes them from it.
    virtual void handle(SurfaceQueue &queue, bool more) = 0;
    // Recomputes the paper statuses of the batch at the end of its run; the
    // queue is not read. False when the refresh was not stored while the
    // batch still hides a paper of the run (its last, incomplete one).
    virtual bool refreshStatus(SurfaceQueue &queue)
    {
        Q_UNUSED(queue)
        return true;
    }
    // Stores the new outcome of a re-recognised stored surface.
    virtual void handleReparsed(QSharedPointer<SurfaceData> &surface) = 0;
    // Why the handler gave up storing (a failure that trying again cannot
    // cure); empty while it stores. Once set, handle stores nothing more
    // until clearStoreFailure.
    virtual QString storeFailure() const { return QString(); }
    virtual void clearStoreFailure() {}
};

// Parser of the platform's own cards, over the own-card engine.
class PELLMOR_EXPORT NorvelParser : public IParser
{
public:
    NorvelParser() = default;
    void setSchema(QSharedPointer<const NorvelSchema> schema, QSharedPointer<const QLNFMarkCardStruct> card);
    QSharedPointer<const NorvelSchema> schema() const { return m_schema; }

    bool parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out) override;
    bool parseWithMarkers(QSharedPointer<MarkerParseRequest> request, QSharedPointer<ParseOutcome> *out) override;
    bool parseWithSurface(QSharedPointer<SurfaceParseRequest> request, QSharedPointer<ParseOutcome> *out) override;

private:
    QSharedPointer<const NorvelSchema> m_schema;
    QSharedPointer<const QLNFMarkCardStruct> m_card;
};

class PELLMOR_EXPORT NorvelParserFactory : public ParserFactory
{
public:
    NorvelParserFactory() = default;
    // Keeps the template; parsers made before keep the template they got.
    void setSchema(QSharedPointer<const NorvelSchema> schema);
    QSharedPointer<IParser> create() override;

private:
    QSharedPointer<const NorvelSchema> m_schema;
    QSharedPointer<const QLNFMarkCardStruct> m_card;
};

// The exam's parser factory: on the first create it loads the template and
// keeps the factory of its kind (0: own card, any other: other layout) for
// its whole life.
class PELLMOR_EXPORT DelaySchemaByDbParserFactory : public ParserFactory
{
public:
    explicit DelaySchemaByDbParserFactory(QSharedPointer<SchemaLoader> loader);
    QSharedPointer<IParser> create() override;

private:
    QMutex m_mutex; // guards the first create against a concurrent one
    QSharedPointer<ParserFactory> m_delegate;
    QSharedPointer<SchemaLoader> m_loader;
};

// Surface ids of a batch, taken from the exam database's one allocator.
class PELLMOR_EXPORT DefaultSurfaceGenerator : public SurfaceNoGenerator
{
public:
    DefaultSurfaceGenerator() = default;
    void setBatchEngine(BatchEngine *engine);
    // The next surface id; -1 when the exam database cannot be read.
    int next() override;

private:
    QMutex m_mutex;
    BatchEngine *m_engine = nullptr;
    QSharedPointer<ExamIdAllocator> m_allocator;
    QSharedPointer<ExamDao> m_allocatorDao; // the database m_allocator belongs to
};

} // namespace pm
