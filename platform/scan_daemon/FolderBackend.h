#pragma once

// Scans "from a folder": the image files of a source folder, in name order as
// a file manager shows them ("scan9" before "scan10"), become the pages of
// each run (demo and tests). With duplex on, two pages share one sheet
// number.

#include "ScanBackend.h"

namespace tolvrith {

class FolderBackend final : public ScanBackend
{
public:
    FolderBackend(std::string source, bool duplex, int pageDelayMs, int failAfterPages);
    // A run ends with this error text after that many pages (a paper jam,
    // a scanner that reports a fault); < 0: never.
    void setScanError(std::string text, int afterPages);
    std::vector<std::string> scanners() override;
    std::string settingsNotice() override;
    // A folder has no device settings: both answer with the notice above.
    std::string options(const std::string &scanner) override;
    std::string setChoice(const std::string &scanner, const std::string &json) override;
    std::string scan(const std::string &scanner, const std::string &saveFolder,
                     const std::function<bool()> &stopRequested,
                     const std::function<void(const ScanPage &)> &pageReady) override;

private:
    std::string source_;
    bool duplex_;
    int pageDelayMs_;
    int failAfterPages_; // < 0: never; otherwise the daemon dies after that many pages
    std::string scanError_;
    int scanErrorAfterPages_ = -1;
};

// Writes data as name in folder: first under a hidden temporary name, then
// renamed, so a reader never sees a partial page. False when it cannot.
bool writeCompleteFile(const std::string &folder, const std::string &name, const std::string &data,
                       std::string *path);

} // namespace tolvrith
