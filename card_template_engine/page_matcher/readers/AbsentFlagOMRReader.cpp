/*
 * Supplies the steps that turn absence boxes into fill measurements and then into results.
 * Template rectangles are mapped to the page, corrected against the image, prepared as groups with
 * geometry and optional cut, and finally combined with the judged fill scores. The steps share no
 * member state and are linked by position alone: entry k belongs to the k-th element of the type,
 * so each step must walk the same page in the same order and add exactly one entry per element.
 */
#include "page_matcher/readers/AbsentFlagOMRReader.h"

#include "page_matcher/readers/OptionLocator.h"

namespace marlet {
namespace {

const char* const kAbsentFlagModule = "AbsentFlagOMRReader";

} // namespace

std::string AbsentFlagOMRReader::name() const
{
    return "缺考标记读取";
}

void AbsentFlagOMRReader::GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                                           std::vector<cv::Rect>& out)
{
    for (const schema::SchemaAbsentFlag* element :
         elementsOf<schema::SchemaAbsentFlag>(page, schema::kTypeAbsentFlag))
        out.push_back(mapped(*element, context));
}

void AbsentFlagOMRReader::GetOptionRects(const cv::Mat& grey, const cv::Mat& binary,
                                         const std::vector<cv::Rect>& templateRects, const schema::SchemaPage*,
                                         std::vector<std::vector<cv::Rect>>& out)
{
    std::vector<cv::Rect> corrected;
    OptionLocator::ItemPositionIncrrocet(grey, binary, templateRects, corrected);
    // Each box becomes a group of its own, so the group index equals the element index.
    for (const cv::Rect& r : corrected)
        out.push_back({r});
}

void AbsentFlagOMRReader::GetGroupedInfo(const schema::SchemaPage* page,
                                         const std::vector<std::vector<cv::Rect>>& optionRects,
                                         ParserContext* context, std::vector<std::vector<cv::Rect>>& measureRects,
                                         std::vector<GroupInfoSS>& groups)
{
    const cv::Rect bounds = pageRect(context);
    size_t k = 0;
    for (const schema::SchemaAbsentFlag* element :
         elementsOf<schema::SchemaAbsentFlag>(page, schema::kTypeAbsentFlag)) {
        // Relies on one non-empty group per element; neither the count nor the inner size is
        // checked here.
        const cv::Rect located = optionRects[k++][0];
        const cv::Rect r = located & bounds;
        const cv::Rect m = mapped(*element, context);
        GroupInfoSS info;
        // Position comes from the located box, size from the template, with 5 pixels added on each
        // side. A box found at (100, 200) with a mapped size of 40 x 20 gives (95, 195) and 50 x
        // 30, cut to the page.
        info.group_rect = cv::Rect(located.x - 5, located.y - 5, m.width + 10, m.height + 10) & bounds;

        result::OptionResult prepared;
        fillRegionGeometry(*element, r, context, prepared);
        prepared.option_name = element->option_name;
        if (element->clip_flag == 1)
            prepared.clip_jpeg = clipJpeg(context, r, 3);
        logCut(kAbsentFlagModule, __LINE__, element->name, context, r);

        measureRects.push_back({r});
        info.option_results.push_back(std::move(prepared));
        groups.push_back(std::move(info));
    }
}

void AbsentFlagOMRReader::GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                                    std::vector<GroupInfoSS>& groups, const cv::Mat&, ParserContext* context,
                                    result::PageResult& result)
{
    size_t k = 0;
    for (const schema::SchemaAbsentFlag* element :
         elementsOf<schema::SchemaAbsentFlag>(page, schema::kTypeAbsentFlag)) {
        const OptionGroupInfo& judged = infos[k];
        GroupInfoSS& info = groups[k];
        ++k;
        // A group without judged items scores 0 and so counts as not marked.
        const int score = judged.items.empty() ? 0 : judged.items[0].fill_score;
        logCut(kAbsentFlagModule, __LINE__, element->name, context, info.group_rect);
        // The prepared option is moved out, so the same groups cannot be used for a second call.
        auto absent = std::make_shared<result::AbsenResult>(std::move(info.option_results[0]));
        // The limit is inclusive: 50 marks the box, 49 does not.
        absent->is_selected = score >= 50;
        result.objResult.push_back(std::move(absent));
    }
}

} // namespace marlet
