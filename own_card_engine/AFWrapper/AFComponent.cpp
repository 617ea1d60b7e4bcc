#include "AFWrapper/AFComponent.h"

PageReader::~PageReader() = default;

AFComponent::AFComponent() = default;
AFComponent::~AFComponent() = default;

void AFComponent::setMarkJudge(MarkJudge* judge)
{
    markJudge = judge;
}

bool AFComponent::AnalyzeMarkCard(ImagePageInfo page, QLNFMarkCardStruct card, std::string imagePath,
                                  std::string folder)
{
    pageResult = QLNFOnePageResult();
    QLNFImageEntry entry;
    entry.orgImageURL = imagePath;
    pageResult.onePageImage.push_back(entry);

    cardStruct = std::move(card);
    pageFolder = std::move(folder);
    pageNum = page.pageNum;

    // The region readers (identification, objective, subjective, score grids)
    // run here once they exist; for now a page is read when the template
    // knows its number.
    QLNFOnePageInfo info;
    return FindPageInfo(info);
}

void AFComponent::GetPageResult(QLNFOnePageResult& result)
{
    result = pageResult;
}

bool AFComponent::FindPageInfo(QLNFOnePageInfo& pageInfo) const
{
    const QLNFOnePageInfo* found = nullptr;
    for (const QLNFOneSurfaceInfo& surface : cardStruct.surfaces) {
        for (const QLNFOnePageInfo& page : surface.pages) {
            if (page.pageNum == pageNum)
                found = &page;
        }
    }
    if (!found)
        return false;
    pageInfo = *found;
    return true;
}
