#pragma once

// The common read step of the four optical-mark readers (absent flag, exam
// number, objective questions, optional questions): find the option boxes of
// the reader's elements, correct their positions, group them, measure every
// option on the scanned page, judge the fill of every option and write the
// results. The readers differ only in the virtual steps below, and every
// reader walks the template in the same element, group and option order in
// all of them, because the lists are matched by position.

#include "page_matcher/ObjReader.h"
#include "page_matcher/readers/OptionItemPropertyCollector.h"

#include <memory>
#include <string>
#include <vector>

namespace marlet {

// The prepared per-option results of one group and the group's rectangle on
// the corrected page.
struct GroupInfoSS
{
    std::vector<result::OptionResult> option_results;
    cv::Rect group_rect;
};

class OMRReaderBase : public ObjReader, public ReaderUtilBase
{
public:
    bool read(const cv::Mat& scanned, ParserContext* context, const schema::SchemaPage* page,
              const analysis::PageMatchResult* match, result::PageResult& result) override;

    // Writes the region results from the judged groups.
    virtual void GetResult(const schema::SchemaPage* page, const std::vector<OptionGroupInfo>& infos,
                           std::vector<GroupInfoSS>& groups, const cv::Mat& grey, ParserContext* context,
                           result::PageResult& result) = 0;
    // Groups the corrected option rectangles into the rectangles to measure
    // and prepares the per-option results.
    virtual void GetGroupedInfo(const schema::SchemaPage* page, const std::vector<std::vector<cv::Rect>>& optionRects,
                                ParserContext* context, std::vector<std::vector<cv::Rect>>& measureRects,
                                std::vector<GroupInfoSS>& groups) = 0;
    // The corrected option rectangles, one list per group.
    virtual void GetOptionRects(const cv::Mat& grey, const cv::Mat& binary, const std::vector<cv::Rect>& templateRects,
                                const schema::SchemaPage* page, std::vector<std::vector<cv::Rect>>& out) = 0;
    // The reader's option boxes placed on the corrected page, in walk order.
    virtual void GetTemplateRects(const schema::SchemaPage* page, ParserContext* context,
                                  std::vector<cv::Rect>& out) = 0;
    // The outer margin of the measurement in pixels.
    virtual void GetExternMargin(int& margin) { margin = 3; }

protected:
    // The corrected page's extent.
    static cv::Rect pageRect(const ParserContext* context);
    // A template rectangle placed on the corrected page.
    static cv::Rect mapped(const schema::SchemaObject& element, const ParserContext* context);
    // The colour corrected page cut at rect grown by `grow` on every side and
    // clipped to the page, as JPEG; empty when nothing of it is on the page.
    static std::vector<unsigned char> clipJpeg(ParserContext* context, const cv::Rect& rect, int grow);
    // The result of one judged option group: its options marked selected when
    // their fill score is 50 or more, the selected option names in template
    // order, its place, and its clip when clip is set.
    static result::SchemaOptionalResult groupResult(const schema::SchemaObject& element,
                                                    const std::vector<schema::SchemaOption>& options,
                                                    const OptionGroupInfo& judged, GroupInfoSS& info,
                                                    ParserContext* context, bool clip);
    // Logs the grey corrected page cut at rect (debug image log, level 0).
    static void logCut(const char* module, int line, const std::string& name, ParserContext* context,
                       const cv::Rect& rect);

    // The page's elements of one type that are records of type T, in order.
    template <typename T>
    static std::vector<const T*> elementsOf(const schema::SchemaPage* page, int type)
    {
        std::vector<const T*> out;
        for (const std::shared_ptr<schema::SchemaObject>& e : page->elements)
            if (e && e->type == type)
                if (const T* record = dynamic_cast<const T*>(e.get()))
                    out.push_back(record);
        return out;
    }
};

} // namespace marlet
