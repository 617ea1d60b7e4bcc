/*
 * Reads an exam number filled in as groups of bubbles, one character per group. The bubbles are
 * flattened into one list for position correction, split back into groups, prepared with geometry
 * and cuts, and after measurement joined into a number. Position is the only link between the
 * steps, so each walks elements, groups and bubbles in the same order, and the group index runs on
 * across elements without a restart.
 */
#include "page_matcher/readers/ExamineeNumberOMRReader.h"

#include "page_matcher/readers/OptionLocator.h"
#include "page_matcher/readers/QuestionOMRReader.h"

namespace marlet {
namespace {

const char* const kExamineeNumberModule = "ExamineeNumberOMRReader";

} // namespace

std::string ExamineeNumberOMRReader::name() const
{
    return "填涂考号读取";
}

void ExamineeNumberOMRReader::GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                                               std::vector<cv::Rect>& out)
{
    for (const schema::SchemaOmrExamNumber* element :
         elementsOf<schema::SchemaOmrExamNumber>(page, schema::kTypeOmrExamNumber))
        for (const schema::SchemaOptionGroup& group : element->groups)
            for (const schema::SchemaOption& bubble : group.options)
                out.push_back(mapped(bubble, context));
}

void ExamineeNumberOMRReader::GetOptionRects(const cv::Mat& grey, const cv::Mat& binary,
                                             const std::vector<cv::Rect>& templateRects,
                                             const schema::SchemaPage* page, std::vector<std::vector<cv::Rect>>& out)
{
    std::vector<cv::Rect> corrected;
    OptionLocator::ItemPositionIncrrocet(grey, binary, templateRects, corrected);
    std::vector<size_t> sizes;
    for (const schema::SchemaOmrExamNumber* element :
         elementsOf<schema::SchemaOmrExamNumber>(page, schema::kTypeOmrExamNumber))
        for (const schema::SchemaOptionGroup& group : element->groups)
            sizes.push_back(group.options.size());
    // The group sizes restore the structure the flat list lost. Two groups of 10 bubbles turn 20
    // rectangles into rows 0 to 9 and 10 to 19. An empty group still adds a size of 0.
    out = detail::splitBySizes(corrected, sizes);
}

void ExamineeNumberOMRReader::GetGroupedInfo(const schema::SchemaPage* page,
                                             const std::vector<std::vector<cv::Rect>>& optionRects,
                                             ParserContext* context,
                                             std::vector<std::vector<cv::Rect>>& measureRects,
                                             std::vector<GroupInfoSS>& groups)
{
    const cv::Rect bounds = pageRect(context);
    size_t g = 0;
    for (const schema::SchemaOmrExamNumber* element :
         elementsOf<schema::SchemaOmrExamNumber>(page, schema::kTypeOmrExamNumber)) {
        for (const schema::SchemaOptionGroup& group : element->groups) {
            const std::vector<cv::Rect>& rects = optionRects[g++];
            GroupInfoSS info;
            std::vector<cv::Rect> measure;
            // Without a located bubble there is no shift to measure, so the group stays at its
            // template position.
            if (group.options.empty() || rects.empty()) {
                info.group_rect = mapped(group, context) & bounds;
            } else {
                const cv::Rect first = rects[0];
                // Horizontal shift of the first bubble against its template place, applied to the
                // whole group. Found at x = 130 and expected at 127, it gives 3.
                const int dx = first.x - mapped(group.options[0], context).x;
                info.group_rect = detail::groupRect(mapped(group, context), first, dx, bounds);
            }
            // Stops at the shorter of the two lists, so a missing rectangle drops the bubble
            // instead of reading past the end.
            for (size_t j = 0; j < group.options.size() && j < rects.size(); ++j) {
                const schema::SchemaOption& bubble = group.options[j];
                const cv::Rect r = rects[j] & bounds;
                // Rectangles and prepared options are added in pairs, so index j means the same
                // bubble in both.
                measure.push_back(r);
                logCut(kExamineeNumberModule, __LINE__, element->name, context, r);
                result::OptionResult prepared;
                fillRegionGeometry(*element, r, context, prepared);
                prepared.option_name = bubble.option_name;
                if (bubble.clip_flag == 1)
                    prepared.clip_jpeg = clipJpeg(context, r, 5);
                info.option_results.push_back(std::move(prepared));
            }
            // Done for empty groups too; skipping one would shift every later group against its
            // index in GetResult.
            measureRects.push_back(std::move(measure));
            groups.push_back(std::move(info));
        }
    }
}

void ExamineeNumberOMRReader::GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                                        std::vector<GroupInfoSS>& groups, const cv::Mat&, ParserContext* context,
                                        result::PageResult& result)
{
    size_t g = 0;
    for (const schema::SchemaOmrExamNumber* element :
         elementsOf<schema::SchemaOmrExamNumber>(page, schema::kTypeOmrExamNumber)) {
        const cv::Rect elementRect = mapped(*element, context);
        // Starts with one placeholder per group, so the number keeps its length and each character
        // its place when a group has no answer.
        std::string number(element->groups.size(), '!');
        std::vector<result::SchemaOptionalResult> columns;
        for (size_t i = 0; i < element->groups.size(); ++i) {
            const schema::SchemaOptionGroup& group = element->groups[i];
            const OptionGroupInfo& judged = infos[g];
            GroupInfoSS& info = groups[g];
            ++g;
            logCut(kExamineeNumberModule, __LINE__, element->name, context, info.group_rect);
            result::SchemaOptionalResult column =
                groupResult(*element, group.options, judged, info, context, group.clip_flag == 1);
            const std::string& answer = column.selected_options;
            // Only the first character of the answer is taken. Answers "2", "" and "7" give "2!7".
            if (!answer.empty())
                number[i] = answer[0];
            columns.push_back(std::move(column));
        }
        auto examNumber = std::make_shared<result::OmrExamNumberResult>();
        fillRegionGeometry(*element, elementRect, context, *examNumber);
        // The joined number and the separate columns are both kept, so the details of each group
        // stay available beside the text.
        examNumber->result = number;
        examNumber->group_results = std::move(columns);
        result.objResult.push_back(std::move(examNumber));
    }
}

} // namespace marlet
