/*
 * Declares the parser interface and its implementation, which owns the context, matching graph and
 * reader that the entry points share. parse() takes a preferred surface and direction, while the
 * reparse() overloads take a definite surface number, one of them with point pairs as well. The
 * return value tells whether the page was matched and read; details go into the caller's
 * PageResult.
 */
#pragma once

// One engine call: builds the per-call context and matching components, runs
// page matching, then the result reader, or the blank-page test when no
// template page matched.

#include "EngineContext.h"
#include "ParseParams.h"
#include "page_matcher/DefaultResultReader.h"
#include "page_matcher/matching/SurfaceMatcher.h"
#include "result/PageResult.h"

#include <memory>

namespace marlet {

class ThirdCardTemplateMatchInfoProvider;

class Parser
{
public:
    virtual bool parse(std::shared_ptr<ParseParam> param, result::PageResult* result) = 0;
    virtual bool reparse(std::shared_ptr<ReParseParam> param, result::PageResult* result) = 0;
    virtual bool reparse(std::shared_ptr<ReParseAutoParam> param, result::PageResult* result) = 0;

protected:
    // Protected and non-virtual, so a parser cannot be deleted through a Parser pointer; its owner
    // must hold the concrete type.
    ~Parser() = default;
};

class DefaultParser : public Parser
{
public:
    DefaultParser(EngineContext* engineContext, std::shared_ptr<ThirdCardTemplateMatchInfoProvider> provider);
    ~DefaultParser();
    // A copy would share the raw context pointer and both destructors would delete it.
    DefaultParser(const DefaultParser&) = delete;
    DefaultParser& operator=(const DefaultParser&) = delete;

    // Keeps a share of ownership, so the schema pages stay alive until the parser is destroyed or
    // given another schema.
    void setSchema(std::shared_ptr<const schema::SchemaPages> schema) { schema_ = std::move(schema); }

    bool parse(std::shared_ptr<ParseParam> param, result::PageResult* result) override;
    bool reparse(std::shared_ptr<ReParseParam> param, result::PageResult* result) override;
    bool reparse(std::shared_ptr<ReParseAutoParam> param, result::PageResult* result) override;

    // The pointer is borrowed and becomes invalid when the parser is destroyed.
    ParserContext* parserContext() const { return parserContext_; }
    const std::shared_ptr<ThirdCardTemplateMatchInfoProvider>& templateInfoProvider() const
    {
        return templateInfoProvider_;
    }
    DefaultResultReader& resultReader() const { return *resultReader_; }

private:
    bool readMatched(bool matched, const cv::Mat& image, const analysis::PageMatchResult& match,
                     result::PageResult* result);

    // Not owned: the destructor leaves it alone.
    EngineContext* engineContext_;
    // Owned, and deleted by hand at the end of the destructor, after the members that were given
    // this pointer.
    ParserContext* parserContext_;
    std::shared_ptr<const schema::SchemaPages> schema_;
    std::shared_ptr<ThirdCardTemplateMatchInfoProvider> templateInfoProvider_;
    std::unique_ptr<MatchingGraph> matching_;
    std::shared_ptr<DefaultResultReader> resultReader_;
};

} // namespace marlet
