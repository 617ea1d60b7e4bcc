/*
 * Reads elements that hold one set of options directly, without question groups in between, and
 * turns each into a single result. Every method walks the page's elements of this type in the same
 * order, and position alone ties a rectangle list, a judged info and a prepared group to its
 * element. Rectangles start as one flat list, are cut into one list per element, become measuring
 * rectangles with prepared geometry, and are joined with the judgements last. An element without
 * options keeps its slot at every step.
 */
#include "page_matcher/readers/OptionalQuestionOMRReader.h"

#include "page_matcher/readers/QuestionOMRReader.h"

namespace marlet {

std::string OptionalQuestionOMRReader::name() const
{
    return "选做题填涂读取";
}

void OptionalQuestionOMRReader::GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                                                 std::vector<cv::Rect>& out)
{
    // The order here, elements outside and options inside, is what GetOptionRects counts on when
    // it cuts the flat list by option counts.
    for (const schema::SchemaOptional* element : elementsOf<schema::SchemaOptional>(page, schema::kTypeOptional))
        for (const schema::SchemaOption& option : element->options)
            out.push_back(mapped(option, context));
}

void OptionalQuestionOMRReader::GetOptionRects(const cv::Mat&, const cv::Mat&,
                                               const std::vector<cv::Rect>& templateRects,
                                               const schema::SchemaPage* page,
                                               std::vector<std::vector<cv::Rect>>& out)
{
    std::vector<size_t> sizes;
    for (const schema::SchemaOptional* element : elementsOf<schema::SchemaOptional>(page, schema::kTypeOptional))
        sizes.push_back(element->options.size());
    // The placed rectangles are used as they are, with no search on the page for the printed
    // boxes, so neither image is needed.
    out = detail::splitBySizes(templateRects, sizes);
}

void OptionalQuestionOMRReader::GetGroupedInfo(const schema::SchemaPage* page,
                                               const std::vector<std::vector<cv::Rect>>& optionRects,
                                               ParserContext* context,
                                               std::vector<std::vector<cv::Rect>>& measureRects,
                                               std::vector<GroupInfoSS>& groups)
{
    const cv::Rect bounds = pageRect(context);
    size_t e = 0;
    for (const schema::SchemaOptional* element : elementsOf<schema::SchemaOptional>(page, schema::kTypeOptional)) {
        const std::vector<cv::Rect>& rects = optionRects[e++];
        GroupInfoSS info;
        std::vector<cv::Rect> measure;
        if (element->options.empty() || rects.empty()) {
            // There is no first option to align with, so the element's own placed rectangle is
            // used, clipped to the page.
            info.group_rect = mapped(*element, context) & bounds;
        } else {
            const cv::Rect first = rects[0];
            // Zero for rectangles straight from GetOptionRects; an element placed at x 100 with
            // width 200 then gives a group from x 95, 210 wide.
            const int dx = first.x - mapped(element->options[0], context).x;
            info.group_rect = detail::groupRect(mapped(*element, context), first, dx, bounds);
        }
        for (size_t j = 0; j < element->options.size() && j < rects.size(); ++j) {
            const schema::SchemaOption& option = element->options[j];
            const cv::Rect r = rects[j] & bounds;
            measure.push_back(r);
            result::OptionResult prepared;
            fillRegionGeometry(*element, r, context, prepared);
            prepared.option_name = option.option_name;
            if (option.clip_flag == 1)
                prepared.clip_jpeg = clipJpeg(context, r, 3);
            info.option_results.push_back(std::move(prepared));
        }
        measureRects.push_back(std::move(measure));
        groups.push_back(std::move(info));
    }
}

void OptionalQuestionOMRReader::GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                                          std::vector<GroupInfoSS>& groups, const cv::Mat&, ParserContext* context,
                                          result::PageResult& result)
{
    size_t e = 0;
    for (const schema::SchemaOptional* element : elementsOf<schema::SchemaOptional>(page, schema::kTypeOptional)) {
        // Both lists need one entry per element, including elements without options, or later
        // elements would take another's judgement.
        const OptionGroupInfo& judged = infos[e];
        GroupInfoSS& info = groups[e];
        ++e;
        auto optional = std::make_shared<result::SchemaOptionalResult>(
            groupResult(*element, element->options, judged, info, context, element->clip_flag == 1));
        result.objResult.push_back(std::move(optional));
    }
}

} // namespace marlet
