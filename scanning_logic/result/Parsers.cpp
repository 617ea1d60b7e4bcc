#include "result/Parsers.h"

#include "MarkingCardAnalyzeEngine.h"
#include "batch/BatchEngine.h"
#include "result/IdAllocator.h"
#include "result/SchemaAccess.h"
#include "result/ThirdCardParser.h"
#include "template/SchemaLoader.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>

namespace pm {

namespace {

// Fills the own-card outcome from the engine's surface result.
bool finishNorvelOutcome(const QSharedPointer<NorvelParseOutcome> &outcome, QSharedPointer<ParseOutcome> *out)
{
    const QLNSurfaceParseResult &r = outcome->surfaceResult;
    outcome->matchedSurface = r.surfaceNum >= 1 ? r.surfaceNum : 0;
    outcome->orientation = 0;
    outcome->blank = r.isBlankSurface ? 1 : 0;
    if (out)
        *out = outcome;
    return outcome->matchedSurface > 0;
}

// The engine writes the pages it cuts under the surface's own folder, made
// in the batch folder only: a batch folder gone meanwhile is not made anew.
void makeSurfaceFolder(const ParseRequest &request)
{
    if (!request.surfaceStem.isEmpty())
        QDir().mkdir(request.surfaceStem);
}

// 1-based position in the card's surfaces of a surface number (the number
// itself when the card does not list it).
int surfacePosition(const QLNFMarkCardStruct &card, int surfaceNum)
{
    for (size_t i = 0; i < card.surfaces.size(); ++i)
        if (card.surfaces[i].surfaceNum == surfaceNum)
            return int(i) + 1;
    return surfaceNum;
}

} // namespace

void NorvelParser::setSchema(QSharedPointer<const NorvelSchema> schema, QSharedPointer<const QLNFMarkCardStruct> card)
{
    m_schema = std::move(schema);
    m_card = std::move(card);
}

namespace {

// One own-card engine call: the outcome carries the request's numbers and
// the engine's surface result; analyze returns whether the engine read it.
template <class Request, class Analyze>
bool runNorvel(const QSharedPointer<const QLNFMarkCardStruct> &cardPtr, const QSharedPointer<Request> &request,
               QSharedPointer<ParseOutcome> *out, Analyze &&analyze)
{
    auto outcome = QSharedPointer<NorvelParseOutcome>::create();
    const QLNFMarkCardStruct card = cardPtr ? *cardPtr : QLNFMarkCardStruct();
    bool ok = false;
    if (request) {
        outcome->copyRequest(*request);
        makeSurfaceFolder(*request);
        MarkingCardAnalyzeEngine engine; // catches everything at its own boundary
        ok = analyze(engine, card, outcome->surfaceResult);
    }
    return finishNorvelOutcome(outcome, out) && ok;
}

} // namespace

bool NorvelParser::parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runNorvel(m_card, request, out, [&](MarkingCardAnalyzeEngine &e, const QLNFMarkCardStruct &card,
                                               QLNSurfaceParseResult &result) {
        e.Analyze(request->imagePath, request->batchSheetNo, card, request->surfaceStem, 0, result);
        return true;
    });
}

bool NorvelParser::parseWithMarkers(QSharedPointer<MarkerParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runNorvel(m_card, request, out, [&](MarkingCardAnalyzeEngine &e, const QLNFMarkCardStruct &card,
                                               QLNSurfaceParseResult &result) {
        return e.AnalyzeWithSurfaceMarkers(request->imagePath, request->batchSheetNo, card, request->surfaceStem,
                                           request->surfaceNum, request->templatePoints, request->imagePoints,
                                           result);
    });
}

bool NorvelParser::parseWithSurface(QSharedPointer<SurfaceParseRequest> request, QSharedPointer<ParseOutcome> *out)
{
    return runNorvel(m_card, request, out, [&](MarkingCardAnalyzeEngine &e, const QLNFMarkCardStruct &card,
                                               QLNSurfaceParseResult &result) {
        return e.AnalyzeWithSurface(request->imagePath, request->batchSheetNo, card, request->surfaceStem,
                                    surfacePosition(card, request->surfaceNum), result);
    });
}

void NorvelParserFactory::setSchema(QSharedPointer<const NorvelSchema> schema)
{
    m_schema = std::move(schema);
    m_card = m_schema ? QSharedPointer<const QLNFMarkCardStruct>::create(norvelCardOf(*m_schema))
                      : QSharedPointer<const QLNFMarkCardStruct>();
}

QSharedPointer<IParser> NorvelParserFactory::create()
{
    auto parser = QSharedPointer<NorvelParser>::create();
    parser->setSchema(m_schema, m_card);
    return parser;
}

DelaySchemaByDbParserFactory::DelaySchemaByDbParserFactory(QSharedPointer<SchemaLoader> loader)
    : m_loader(std::move(loader))
{
}

QSharedPointer<IParser> DelaySchemaByDbParserFactory::create()
{
    QSharedPointer<ParserFactory> delegate;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_delegate) {
            const QSharedPointer<const SchemaBase> schema = m_loader ? m_loader->schema() : nullptr;
            if (!schema) {
                qWarning() << "no template loaded: no parser can be made";
                return {};
            }
            if (schema->kind == 0) {
                auto factory = QSharedPointer<NorvelParserFactory>::create();
                factory->setSchema(schema.staticCast<const NorvelSchema>());
                m_delegate = factory;
            } else {
                auto factory = QSharedPointer<ThirdCardParserFactory>::create();
                factory->setSchema(schema);
                m_delegate = factory;
            }
        }
        delegate = m_delegate;
    }
    return delegate->create();
}

void DefaultSurfaceGenerator::setBatchEngine(BatchEngine *engine)
{
    QMutexLocker lock(&m_mutex);
    m_engine = engine;
    m_allocator.reset();
    m_allocatorDao.reset();
}

int DefaultSurfaceGenerator::next()
{
    QSharedPointer<ExamIdAllocator> allocator;
    BatchEngine *engine = nullptr;
    {
        // The allocator is that of the batch's exam database as it is now:
        // a batch bound to its exam after it started (the own-card mode)
        // takes its ids from the exam's one allocator like every other batch
        // of that exam.
        QMutexLocker lock(&m_mutex);
        engine = m_engine;
        const QSharedPointer<ExamDao> dao = engine ? engine->examDao() : QSharedPointer<ExamDao>();
        if (!m_allocator || m_allocatorDao != dao) {
            m_allocator = ExamIdAllocator::forDao(dao);
            m_allocatorDao = dao;
        }
        allocator = m_allocator;
    }
    return allocator->nextSurfaceId([engine] { return engine ? engine->nextSurfaceNo() : 1; });
}

} // namespace pm
