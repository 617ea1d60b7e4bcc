#pragma once

#include "PellmorExport.h"
#include "result/Parsers.h"
#include "schema/SchemaRecords.h"

#include <memory>
#include <vector>

namespace marlet {
class ParseEngine;
}

namespace pm {

// Parser of cards of other layouts over the template's one shared engine.
// Every operation stores a ThirdCardParseOutcome with a page result and
// returns true exactly when a template surface matched.
class PELLMOR_EXPORT ThirdCardParser : public IParser
{
public:
    explicit ThirdCardParser(std::shared_ptr<marlet::ParseEngine> engine);

    bool parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out) override;
    bool parseWithMarkers(QSharedPointer<MarkerParseRequest> request, QSharedPointer<ParseOutcome> *out) override;
    bool parseWithSurface(QSharedPointer<SurfaceParseRequest> request, QSharedPointer<ParseOutcome> *out) override;

private:
    std::shared_ptr<marlet::ParseEngine> m_engine;
};

// Keeps the template and one engine loaded with its pages; parsers share
// that engine.
class PELLMOR_EXPORT ThirdCardParserFactory : public ParserFactory
{
public:
    ThirdCardParserFactory() = default;
    // Keeps the template and starts a new engine over a copy of its pages;
    // parsers made before keep the engine they got.
    void setSchema(QSharedPointer<const SchemaBase> schema);
    // The same with the pages given directly.
    void setSchema(QSharedPointer<const SchemaBase> schema,
                   std::shared_ptr<const std::vector<marlet::schema::SchemaPage>> pages);
    // Empty until setSchema.
    QSharedPointer<IParser> create() override;

private:
    QSharedPointer<const SchemaBase> m_schema;
    std::shared_ptr<marlet::ParseEngine> m_engine;
};

} // namespace pm
