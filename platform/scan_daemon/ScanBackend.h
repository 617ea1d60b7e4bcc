#pragma once

// What the daemon scans with. A back-end lists its scanners and scans pages
// into a folder; the daemon turns its pages and the end of each run into
// notices for the client.

#include <functional>
#include <string>
#include <vector>

namespace tolvrith {

struct ScanPage
{
    int sheetNo = 0;
    std::string path; // complete file in the save folder
};

class ScanBackend
{
public:
    virtual ~ScanBackend() = default;
    virtual std::vector<std::string> scanners() = 0;
    // What the daemon answers a request for the scanner's settings dialog
    // when the back-end has none to show; empty: a dialog is shown.
    virtual std::string settingsNotice() { return std::string(); }
    // Scans until the feeder is empty, stopRequested() turns true, or a page
    // fails; each written page is handed to pageReady. Returns an error text,
    // empty on success. Runs on the daemon's scan thread.
    virtual std::string scan(const std::string &scanner, const std::string &saveFolder,
                             const std::function<bool()> &stopRequested,
                             const std::function<void(const ScanPage &)> &pageReady) = 0;

    // The settings a device offers, as a compact JSON object: "resolution"
    // (dots per inch), "mode", "source" and "pageSize", each
    // {"values": [...], "current": ...}, only those the device has; or
    // {"error": text}. A back-end without settings answers {}.
    virtual std::string options(const std::string &scanner) { (void)scanner; return "{}"; }
    // Takes a choice (a JSON object with some of the keys above, each a
    // value the device listed) for the device's next scans. Returns an
    // error text, empty on success.
    virtual std::string setChoice(const std::string &scanner, const std::string &json)
    {
        (void)scanner;
        (void)json;
        return "该扫描仪没有可设置的选项";
    }
};

} // namespace tolvrith
