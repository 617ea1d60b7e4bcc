#pragma once

// Corrected page images made on first request and kept for the call.

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>

namespace marlet {

class TransformedImageProvider
{
public:
    virtual ~TransformedImageProvider() = default;
    // Valid as long as the provider lives.
    virtual const cv::Mat& get() = 0;
};

// The scanned page warped onto the corrected page (linear, border 0); keeps
// the scanned page's channels.
class CorrectedImageProvider : public TransformedImageProvider
{
public:
    CorrectedImageProvider(cv::Mat source, cv::Mat transform, cv::Size size);
    const cv::Mat& get() override;
    bool made() const { return made_; }

private:
    cv::Mat source_;
    cv::Mat transform_;
    cv::Size size_;
    bool made_ = false;
    cv::Mat image_;
};

// Grey of the source provider's image (shares it when already grey).
class CorrectedGrayImageProvider : public TransformedImageProvider
{
public:
    explicit CorrectedGrayImageProvider(std::shared_ptr<TransformedImageProvider> source);
    const cv::Mat& get() override;
    bool made() const { return made_; }

private:
    std::shared_ptr<TransformedImageProvider> source_;
    bool made_ = false;
    cv::Mat image_;
};

// Adaptive mean threshold of the grey page (block 65, C 30): ink 255, paper 0.
class CorrectedBinaryImageProvider : public TransformedImageProvider
{
public:
    explicit CorrectedBinaryImageProvider(std::shared_ptr<TransformedImageProvider> source);
    const cv::Mat& get() override;
    bool made() const { return made_; }

private:
    std::shared_ptr<TransformedImageProvider> source_;
    bool made_ = false;
    cv::Mat image_;
};

} // namespace marlet
