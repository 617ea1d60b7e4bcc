/*
 * Carries one page from matching to reading. The constructor ties the matching components and the
 * result reader to one ParserContext; each entry point then chooses a matcher, lets it fill a
 * PageMatchResult and passes that to readMatched(). There a matched page goes to the region
 * readers and an unmatched one to the blank-page decision.
 */
#include "page_matcher/DefaultParser.h"

#include "page_matcher/OperationTimer.h"

namespace marlet {
namespace {

const char* const kParserModule = "page_matcher\\DefaultParser";

} // namespace

DefaultParser::DefaultParser(EngineContext* engineContext,
                             std::shared_ptr<ThirdCardTemplateMatchInfoProvider> provider)
    : engineContext_(engineContext)
    , parserContext_(new ParserContext())
    , templateInfoProvider_(std::move(provider))
{
    parserContext_->engineContext = engineContext_;
    // A factory set on the engine context takes the place of the default one, so matching can be
    // swapped without changing the parser.
    const std::shared_ptr<const MatchingGraphFactory> factory =
        engineContext_->matchingFactory ? engineContext_->matchingFactory : defaultMatchingGraphFactory();
    matching_ = factory->build(engineContext_, parserContext_);
    resultReader_ = std::make_shared<DefaultResultReader>();
    resultReader_->setContext(parserContext_);
}

DefaultParser::~DefaultParser()
{
    // The reader and the matching graph were both given the raw context pointer, so they are
    // released before the context is deleted.
    resultReader_.reset();
    matching_.reset();
    schema_.reset();
    templateInfoProvider_.reset();
    delete parserContext_;
}

// Returns true only when the page matched and the reader succeeded. If the reader fails,
// match_surface_num and parse_success keep the values they had on entry.
bool DefaultParser::readMatched(bool matched, const cv::Mat& image, const analysis::PageMatchResult& match,
                                result::PageResult* result)
{
    if (!matched) {
        result->blank = matching_->decideBlank(image);
        return false;
    }
    MARLET_PHASE(readPhase, "读取题卡结果", kParserModule);
    if (!resultReader_->read(image, parserContext_, &match, *result))
        return false;
    // A matcher that reports success must have set match.page, since it is dereferenced here and
    // by the reader.
    result->match_surface_num = match.page->surface_num;
    result->parse_success = true;
    return true;
}

bool DefaultParser::parse(std::shared_ptr<ParseParam> param, result::PageResult* result)
{
    OperationTimer timer("解析题卡", kParserModule, __LINE__, nullptr);
    MARLET_PHASE(matchPhase, "匹配题卡", kParserModule);
    const auto match = std::make_shared<analysis::PageMatchResult>();
    // The preferences are stored before match() runs, because its arguments carry only the image
    // and the result.
    parserContext_->preferredSurfaceNum = param->preferred_surface;
    parserContext_->preferredDirection = param->preferred_direction;
    const bool matched = matching_->topMatcher().match(param->image, match.get());
    return readMatched(matched, param->image, *match, result);
}

bool DefaultParser::reparse(std::shared_ptr<ReParseParam> param, result::PageResult* result)
{
    // The result may still hold an earlier parse, so its match fields are cleared before any path
    // can fail.
    result->match_surface_num = 0;
    result->parse_success = false;
    OperationTimer timer("解析题卡", kParserModule, __LINE__, nullptr);
    MARLET_PHASE(matchPhase, "匹配题卡", kParserModule);
    const auto match = std::make_shared<analysis::PageMatchResult>();

    // One pair per entry of template_x; lists shorter than that make no pairs
    // at all, so the match fails instead of reading past their end.
    const size_t n = param->template_x.size();
    std::vector<ManualPointPair> pairs;
    if (param->template_y.size() >= n && param->image_x.size() >= n && param->image_y.size() >= n) {
        for (size_t i = 0; i < n; ++i)
            pairs.push_back({static_cast<float>(param->template_x[i]), static_cast<float>(param->template_y[i]),
                             static_cast<float>(param->image_x[i]), static_cast<float>(param->image_y[i])});
    }
    bool matched = false;
    // With four template_x values but three image_y values no pairs are made, 0 differs from 4 and
    // the page counts as unmatched. With n = 0 the sizes agree and the matcher receives an empty
    // list.
    if (pairs.size() == n) {
        const std::shared_ptr<SurfaceMatcher> matcher = matching_->makeManualMatcher(param->surface_num, pairs);
        matched = matcher->match(param->image, match.get());
    }
    return readMatched(matched, param->image, *match, result);
}

bool DefaultParser::reparse(std::shared_ptr<ReParseAutoParam> param, result::PageResult* result)
{
    result->match_surface_num = 0;
    result->parse_success = false;
    OperationTimer timer("解析题卡", kParserModule, __LINE__, nullptr);
    MARLET_PHASE(matchPhase, "匹配题卡", kParserModule);
    const auto match = std::make_shared<analysis::PageMatchResult>();
    // The caller names the surface here, so the top matcher is not used and no preference is
    // written to the context.
    const std::shared_ptr<SurfaceMatcher> matcher = matching_->makeSurfaceMatcher(param->surface_num);
    const bool matched = matcher->match(param->image, match.get());
    return readMatched(matched, param->image, *match, result);
}

} // namespace marlet
