/*
 * Runs the fixed sequence shared by the optical-mark readers and supplies helpers for their
 * virtual steps. The boxes are located on the corrected page, then measured on the scan through
 * the corrected-to-scanned mapping, judged, and handed to GetResult. The order matters because
 * each step consumes the lists filled by the one before, matched by position.
 */
#include "page_matcher/readers/OMRReaderBase.h"

#include "page_matcher/readers/OptionFillJudge.h"

#include "recognition/DebugImageLog.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace marlet {

bool OMRReaderBase::read(const cv::Mat&, ParserContext* context, const schema::SchemaPage* page,
                         const analysis::PageMatchResult*, result::PageResult& result)
{
    std::vector<cv::Rect> templateRects;
    GetTemplateRects(page, context, templateRects);
    // A page without boxes for this reader counts as success and never asks for the page images.
    if (templateRects.empty())
        return true;

    const cv::Mat& grey = context->grayProvider->get();
    const cv::Mat& binary = context->binaryProvider->get();

    std::vector<std::vector<cv::Rect>> optionRects;
    GetOptionRects(grey, binary, templateRects, page, optionRects);

    std::vector<std::vector<cv::Rect>> measureRects;
    std::vector<GroupInfoSS> groups;
    GetGroupedInfo(page, optionRects, context, measureRects, groups);

    // The default is set first so that an override which leaves the argument alone still gets 3.
    int margin = 3;
    GetExternMargin(margin);

    // The options are measured on the scan itself; a colour scan is measured
    // on its grey levels.
    cv::Mat scanned = context->scannedImage;
    // The conversion allocates a new single-channel image for the local header, so the context's
    // scan keeps its colours.
    if (scanned.channels() == 3)
        cv::cvtColor(scanned, scanned, cv::COLOR_BGR2GRAY);
    std::vector<OptionGroupInfo> infos;
    collect_group_infos(measureRects, context->correctedToScanned, scanned, margin, infos);
    judge_option_groups(infos);

    GetResult(page, infos, groups, grey, context, result);
    return true;
}

cv::Rect OMRReaderBase::pageRect(const ParserContext* context)
{
    return cv::Rect(0, 0, context->correctedWidth, context->correctedHeight);
}

cv::Rect OMRReaderBase::mapped(const schema::SchemaObject& element, const ParserContext* context)
{
    return mapTemplateRect(templateRect(element), context->templateToCorrected);
}

std::vector<unsigned char> OMRReaderBase::clipJpeg(ParserContext* context, const cv::Rect& rect, int grow)
{
    std::vector<unsigned char> bytes;
    // Growing comes before clipping: a 20 by 10 box at the page's origin grown by 5 becomes 25 by
    // 15.
    const cv::Rect cut =
        cv::Rect(rect.x - grow, rect.y - grow, rect.width + 2 * grow, rect.height + 2 * grow) & pageRect(context);
    if (rect.empty() || cut.empty())
        return bytes;
    const cv::Mat& colour = context->colorProvider->get();
    cv::imencode(kImageExt, colour(cut), bytes, imageEncodeParams());
    return bytes;
}

result::SchemaOptionalResult OMRReaderBase::groupResult(const schema::SchemaObject& element,
                                                       const std::vector<schema::SchemaOption>& options,
                                                       const OptionGroupInfo& judged, GroupInfoSS& info,
                                                       ParserContext* context, bool clip)
{
    std::string selected;
    // options is indexed by the same j, so it needs an entry for every option visited.
    for (size_t j = 0; j < info.option_results.size() && j < judged.items.size(); ++j) {
        const bool filled = judged.items[j].fill_score >= 50;
        if (filled)
            selected += options[j].option_name;
        info.option_results[j].is_selected = filled;
    }
    result::SchemaOptionalResult r;
    fillRegionGeometry(element, info.group_rect, context, r);
    // The list is moved out of info, so a group can be turned into a result only once; its
    // rectangle remains usable for the clip below.
    r.options_result = std::move(info.option_results);
    r.selected_options = selected;
    if (clip)
        r.clip_jpeg = clipJpeg(context, info.group_rect, 0);
    return r;
}

void OMRReaderBase::logCut(const char* module, int line, const std::string& name, ParserContext* context,
                           const cv::Rect& rect)
{
    const recognition::DebugImageWriter log(0, module, line, __PRETTY_FUNCTION__);
    // Leaving early avoids fetching the grey page when nothing will be logged.
    if (!log.admitted())
        return;
    const cv::Mat& grey = context->grayProvider->get();
    const cv::Rect cut = rect & cv::Rect(0, 0, grey.cols, grey.rows);
    if (!cut.empty())
        log.write(name, grey(cut));
}

} // namespace marlet
