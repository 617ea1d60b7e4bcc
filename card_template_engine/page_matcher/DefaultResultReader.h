#pragma once

// Turns the scanned page upright, builds the corrected page (the template
// page's geometry at 200 dpi) with the six transforms between the frames, and
// runs the region readers in their fixed order.

#include "EngineContext.h"
#include "page_matcher/ObjReader.h"

#include <list>
#include <memory>

namespace marlet {

class SurfaceResultReader
{
public:
    virtual bool read(const cv::Mat& scanned, ParserContext* context, const analysis::PageMatchResult* match,
                      result::PageResult& result) = 0;

protected:
    ~SurfaceResultReader() = default;
};

class DefaultResultReader : public SurfaceResultReader, public ParserLifecycle
{
public:
    DefaultResultReader();
    bool read(const cv::Mat& scanned, ParserContext* context, const analysis::PageMatchResult* match,
              result::PageResult& result) override;

    const std::list<std::unique_ptr<ObjReader>>& readers() const { return readers_; }
    // Replaces the reader list (tests put recording readers in).
    void setReaders(std::list<std::unique_ptr<ObjReader>> readers) { readers_ = std::move(readers); }

private:
    std::list<std::unique_ptr<ObjReader>> readers_;
};

// The corrected page's size for a template page: W * 200 / dpi and
// H * 200 / dpi in float, rounded half away from zero.
cv::Size correctedPageSize(int width, int height, float dpi);

// The upright page turned by the direction code; the six transforms, the
// scanned and upright pages, the corrected size and the three providers are
// stored in the context.
void buildCorrection(const cv::Mat& scanned, int direction, const schema::SchemaPage& page,
                     const cv::Mat& templateToScanned, ParserContext* context);

} // namespace marlet
