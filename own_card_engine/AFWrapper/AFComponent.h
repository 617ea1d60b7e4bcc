#pragma once

// The page reader of the own-card engine: reads one located, cut page into a
// page result. PageReader is the seam the surface driver talks to.

#include "AFWrapper/ImagePageInfo.h"
#include "QLNFMarkCardStruct.h"
#include "QuillonExport.h"

#include <string>

// Judges mark regions for the page reader (for instance whether a bubble is
// filled). It holds no data; the driver owns it and lends it to the reader.
class QUILLON_EXPORT MarkJudge {
};

class QUILLON_EXPORT PageReader {
public:
    virtual ~PageReader();
    virtual void setMarkJudge(MarkJudge* judge) = 0;
    // Reads every region of the page; true when the page was read. The page
    // result's first image entry always exists afterwards.
    virtual bool AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                                 std::string pageFolder) = 0;
    virtual void GetPageResult(QLNFOnePageResult& result) = 0;
};

class QUILLON_EXPORT AFComponent : public PageReader {
public:
    AFComponent();
    ~AFComponent() override;

    void setMarkJudge(MarkJudge* judge) override;
    bool AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                         std::string pageFolder) override;
    void GetPageResult(QLNFOnePageResult& result) override;

private:
    bool FindPageInfo(QLNFOnePageInfo& pageInfo) const;

    MarkJudge* markJudge = nullptr;
    QLNFMarkCardStruct cardStruct;
    std::string pageFolder;
    int pageNum = 0;
    QLNFOnePageResult pageResult;
};
