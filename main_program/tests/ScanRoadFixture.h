#pragma once

// The scan section's road in the real main window over the demo scan
// folders that tallmark-demo-scans writes (each with its truth.json): from
// the home page to a recognised batch, from a folder ("导入已有图片") or
// from the scanner source, and what the result page and the summary then
// show against the truth.

#include "GuiFixture.h"
#include "Korvane.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <set>
#include <utility>

class ScanComplete;
class ScanImportPage;
class ScanPage;
class ScanResultPage;

namespace pm {
class BatchEngine;
}

namespace korvanetest {

class ScanRoadFixture : public GuiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The truth.json of a demo folder ("import" or "scanner").
    QJsonObject truthOf(const QString &folder) const;
    QString demoFolder(const QString &folder) const { return scans.filePath(folder); }

    // Home page → "扫描题卡" → the demo exam's subject "英语"; the import page.
    ScanImportPage *openImportPage();
    // "导入已有图片" of the folder, "开始导入", on the import page given or,
    // without one, on the one openImportPage() opens.
    void startImport(const QString &folder, ScanImportPage *import = nullptr);
    // The scanner source (the scan daemon lists its scanners), "开始扫描".
    void startScanning();
    // The batch's first list entry, then the end of its run with the summary.
    void waitForSummary();

    // The summary's total, normal, absent and exception counts.
    QStringList summaryCounts() const;
    // The same counts as the truth expects them.
    static QStringList expectedCounts(const QJsonObject &truth);
    // The status texts of the listed papers, with their numbers.
    std::map<QString, int> shownStatuses() const;
    // The status texts the truth gives its papers (sheets of paper 0
    // belong to no paper).
    static std::map<QString, int> truthStatuses(const QJsonObject &truth);
    // Each listed paper as its status text and the student number it shows
    // (empty when its student was not found).
    std::multiset<std::pair<QString, QString>> shownPapers() const;
    // The same from the truth.
    static std::multiset<std::pair<QString, QString>> truthPapers(const QJsonObject &truth);

    QSharedPointer<pm::BatchEngine> batch;
    ScanPage *scan = nullptr;
    ScanResultPage *result = nullptr;
    ScanComplete *summary = nullptr;
    std::unique_ptr<Korvane> window;

private:
    void connectBatch(ScanImportPage *import);

    QTemporaryDir workRoot;
    QTemporaryDir scans;
};

} // namespace korvanetest
