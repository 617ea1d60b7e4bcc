/*
 * Builds page images on demand: get() makes the image on its first call and returns the kept one
 * afterwards. The grey and binary providers pull from the provider they were given, so one request
 * can set off the whole chain.
 */
#include "page_matcher/TransformedImageProvider.h"

#include <opencv2/imgproc.hpp>

namespace marlet {

CorrectedImageProvider::CorrectedImageProvider(cv::Mat source, cv::Mat transform, cv::Size size)
    : source_(std::move(source))
    , transform_(std::move(transform))
    , size_(size)
{
}

const cv::Mat& CorrectedImageProvider::get()
{
    if (!made_) {
        cv::warpPerspective(source_, image_, transform_, size_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        // Set only after the warp has returned, so a warp that throws is tried again on the next
        // call.
        made_ = true;
    }
    return image_;
}

CorrectedGrayImageProvider::CorrectedGrayImageProvider(std::shared_ptr<TransformedImageProvider> source)
    : source_(std::move(source))
{
}

const cv::Mat& CorrectedGrayImageProvider::get()
{
    if (!made_) {
        const cv::Mat& src = source_->get();
        if (src.channels() > 1)
            cv::cvtColor(src, image_, cv::COLOR_BGR2GRAY);
        else
            image_ = src;
        made_ = true;
    }
    return image_;
}

CorrectedBinaryImageProvider::CorrectedBinaryImageProvider(std::shared_ptr<TransformedImageProvider> source)
    : source_(std::move(source))
{
}

const cv::Mat& CorrectedBinaryImageProvider::get()
{
    if (!made_) {
        // Ink is at least 30 darker than its surroundings: with a local mean of 200, values up to
        // 170 become 255.
        cv::adaptiveThreshold(source_->get(), image_, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 65, 30);
        made_ = true;
    }
    return image_;
}

} // namespace marlet
