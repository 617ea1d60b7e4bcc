/*
 * Reads multiple-choice questions: it places every option box on the corrected page, prepares one
 * group per question, and after judging gathers the questions of an element into one result. The
 * option rectangles travel as a flat list through the locator and are then split back into
 * questions. All methods repeat the same nested walk of elements, groups and options, and a
 * running index pairs each question with its entry in the parallel lists. Changing the walk in one
 * method means changing it in all of them.
 */
#include "page_matcher/readers/QuestionOMRReader.h"

#include "page_matcher/readers/OptionLocator.h"

namespace marlet {
namespace {

const char* const kQuestionReaderModule = "QuestionOMRReader";

} // namespace

namespace detail {

// Returns one list per size, even for size 0, so positions stay aligned with the questions. Sizes
// 4, 0, 2 over six rectangles give entries 0 to 3, an empty list, then entries 4 and 5.
std::vector<std::vector<cv::Rect>> splitBySizes(const std::vector<cv::Rect>& rects, const std::vector<size_t>& sizes)
{
    std::vector<std::vector<cv::Rect>> out;
    size_t next = 0;
    for (size_t size : sizes) {
        std::vector<cv::Rect> group;
        // When the rectangles run out, the remaining lists come out short or empty instead of
        // reading past the end; surplus rectangles are dropped.
        for (size_t k = 0; k < size && next < rects.size(); ++k)
            group.push_back(rects[next++]);
        out.push_back(std::move(group));
    }
    return out;
}

// A group placed at (100, 200) sized 300 x 40, with its first option at y 206 and dx 2, becomes
// (97, 201) sized 310 x 50. A result wholly off the page is an empty rectangle.
cv::Rect groupRect(const cv::Rect& placedGroup, const cv::Rect& firstOption, int dx, const cv::Rect& page)
{
    return cv::Rect(placedGroup.x + dx - 5, firstOption.y - 5, placedGroup.width + 10, placedGroup.height + 10) &
           page;
}

} // namespace detail

std::string QuestionOMRReader::name() const
{
    return "客观题读取";
}

void QuestionOMRReader::GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                                         std::vector<cv::Rect>& out)
{
    for (const schema::SchemaObjective* element : elementsOf<schema::SchemaObjective>(page, schema::kTypeObjective))
        for (const schema::SchemaOptionGroup& group : element->groups)
            for (const schema::SchemaOption& option : group.options)
                out.push_back(mapped(option, context));
}

void QuestionOMRReader::GetOptionRects(const cv::Mat& grey, const cv::Mat& binary,
                                       const std::vector<cv::Rect>& templateRects, const schema::SchemaPage* page,
                                       std::vector<std::vector<cv::Rect>>& out)
{
    // All options of all objective elements in one list: the neighbourhood
    // averaging spans questions and elements.
    std::vector<cv::Rect> corrected;
    // The locator returns one rectangle per input, in input order, which lets the split below use
    // the template's option counts.
    OptionLocator::ItemPositionIncrrocet(grey, binary, templateRects, corrected);
    std::vector<size_t> sizes;
    for (const schema::SchemaObjective* element : elementsOf<schema::SchemaObjective>(page, schema::kTypeObjective))
        for (const schema::SchemaOptionGroup& group : element->groups)
            sizes.push_back(group.options.size());
    out = detail::splitBySizes(corrected, sizes);
}

void QuestionOMRReader::GetGroupedInfo(const schema::SchemaPage* page,
                                       const std::vector<std::vector<cv::Rect>>& optionRects, ParserContext* context,
                                       std::vector<std::vector<cv::Rect>>& measureRects,
                                       std::vector<GroupInfoSS>& groups)
{
    const cv::Rect bounds = pageRect(context);
    size_t g = 0;
    for (const schema::SchemaObjective* element : elementsOf<schema::SchemaObjective>(page, schema::kTypeObjective)) {
        for (const schema::SchemaOptionGroup& group : element->groups) {
            // The index advances for questions without options too, since splitBySizes gave them
            // an empty list.
            const std::vector<cv::Rect>& rects = optionRects[g++];
            GroupInfoSS info;
            std::vector<cv::Rect> measure;
            if (group.options.empty() || rects.empty()) {
                // A question without options has nothing to read.
                info.group_rect = mapped(group, context) & bounds;
            } else {
                const cv::Rect first = rects[0];
                // How far the locator moved the first option sideways; the whole group follows
                // that shift, whatever the other options did.
                const int dx = first.x - mapped(group.options[0], context).x;
                info.group_rect = detail::groupRect(mapped(group, context), first, dx, bounds);
            }
            for (size_t j = 0; j < group.options.size() && j < rects.size(); ++j) {
                const schema::SchemaOption& option = group.options[j];
                // An option wholly off the page turns into an empty rectangle but is still pushed,
                // so index j means the same option in the measuring list and in the prepared
                // results.
                const cv::Rect r = rects[j] & bounds;
                measure.push_back(r);
                result::OptionResult prepared;
                fillRegionGeometry(*element, r, context, prepared);
                prepared.option_name = option.option_name;
                if (option.clip_flag == 1)
                    prepared.clip_jpeg = clipJpeg(context, r, 3);
                logCut(kQuestionReaderModule, __LINE__, element->name, context, r);
                // The prepared result carries name, geometry and clip only; the judgement joins it
                // later in GetResult.
                info.option_results.push_back(std::move(prepared));
            }
            measureRects.push_back(std::move(measure));
            groups.push_back(std::move(info));
        }
    }
}

void QuestionOMRReader::GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                                  std::vector<GroupInfoSS>& groups, const cv::Mat&, ParserContext* context,
                                  result::PageResult& result)
{
    size_t g = 0;
    for (const schema::SchemaObjective* element : elementsOf<schema::SchemaObjective>(page, schema::kTypeObjective)) {
        std::vector<result::SchemaOptionalResult> groupResults;
        for (const schema::SchemaOptionGroup& group : element->groups) {
            const OptionGroupInfo& judged = infos[g];
            GroupInfoSS& info = groups[g];
            ++g;
            logCut(kQuestionReaderModule, __LINE__, element->name, context, info.group_rect);
            groupResults.push_back(groupResult(*element, group.options, judged, info, context, group.clip_flag == 1));
        }
        // The element's rectangle is the plain mapped one: the locator's shifts reach the options
        // and group rectangles, not this.
        const cv::Rect elementRect = mapped(*element, context);
        logCut(kQuestionReaderModule, __LINE__, element->name, context, elementRect);
        auto objective = std::make_shared<result::ObjectiveResult>();
        fillRegionGeometry(*element, elementRect, context, *objective);
        objective->group_results = std::move(groupResults);
        result.objResult.push_back(std::move(objective));
    }
}

} // namespace marlet
