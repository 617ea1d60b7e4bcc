#include "FolderBackend.h"

#include "os/FileNameOrder.h"
#include "os/FolderNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tolvrith {

FolderBackend::FolderBackend(std::string source, bool duplex, int pageDelayMs, int failAfterPages)
    : source_(std::move(source))
    , duplex_(duplex)
    , pageDelayMs_(pageDelayMs)
    , failAfterPages_(failAfterPages)
{
}

void FolderBackend::setScanError(std::string text, int afterPages)
{
    scanError_ = std::move(text);
    scanErrorAfterPages_ = afterPages;
}

std::vector<std::string> FolderBackend::scanners()
{
    if (source_.empty())
        return {};
    return {"Tallmark Folder Scanner"};
}

std::string FolderBackend::settingsNotice()
{
    // A folder has no scanner settings: say so instead of a dialog that
    // would show nothing.
    return "当前扫描源是图片文件夹，没有可调整的扫描仪设置，图片按文件名顺序读取";
}

std::string FolderBackend::options(const std::string &)
{
    // The settings dialog shows the reason instead of empty lists.
    const QJsonObject answer{{QStringLiteral("error"), QString::fromStdString(settingsNotice())}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

std::string FolderBackend::setChoice(const std::string &, const std::string &)
{
    return settingsNotice();
}

bool writeCompleteFile(const std::string &folder, const std::string &name, const std::string &data,
                       std::string *path)
{
    const QString target = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name));
    QSaveFile file(target); // writes a temporary file and renames it on commit
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()))
        return false;
    if (!file.commit())
        return false;
    *path = target.toStdString();
    return true;
}

std::string FolderBackend::scan(const std::string &, const std::string &saveFolder,
                                const std::function<bool()> &stopRequested,
                                const std::function<void(const ScanPage &)> &pageReady)
{
    if (source_.empty())
        return "没有可用的扫描仪";
    if (saveFolder.empty() || !QFileInfo(QString::fromStdString(saveFolder)).isDir())
        return "扫描保存目录不存在";
    // Every image of the folder, whatever the encoding of its name: a name
    // a QString cannot hold (GBK, a stray byte) is read through a link of
    // ours, and named as the user would read it.
    QList<platform::FolderEntry> entries;
    QString why;
    if (!platform::listFolder(QFile::decodeName(QByteArray::fromStdString(source_)), &entries, &why))
        return "无法读取图片文件夹：" + why.toStdString();
    const QStringList filters = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                 QStringLiteral("*.tif"), QStringLiteral("*.tiff"), QStringLiteral("*.bmp")};
    QList<platform::FolderEntry> images;
    for (const platform::FolderEntry &entry : qAsConst(entries)) {
        if (!QDir::match(filters, entry.shownName))
            continue;
        if (entry.path.isEmpty())
            return "无法读取图像 " + entry.shownName.toStdString() + "：" + entry.error.toStdString();
        if (QFileInfo(entry.path).isFile())
            images.append(entry);
    }
    // In name order, as a file manager shows them ("scan9" before
    // "scan10"): the order the pages were scanned in.
    std::sort(images.begin(), images.end(), [](const platform::FolderEntry &a, const platform::FolderEntry &b) {
        const int c = platform::compareFileNames(a.shownName, b.shownName);
        return c != 0 ? c < 0 : a.rawName < b.rawName;
    });
    // Our page names never look like a batch copy ("%06d.<suffix>").
    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(12);
    int page = 0;
    for (const platform::FolderEntry &image : qAsConst(images)) {
        const QString &name = image.shownName;
        if (stopRequested())
            break;
        if (scanErrorAfterPages_ >= 0 && page >= scanErrorAfterPages_)
            return scanError_;
        if (pageDelayMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pageDelayMs_));
        QFile in(image.path);
        if (!in.open(QIODevice::ReadOnly))
            return "无法读取图像 " + name.toStdString();
        const QByteArray bytes = in.readAll();
        const std::string outName = QStringLiteral("scan_%1_%2.%3")
                                        .arg(run)
                                        .arg(page + 1, 4, 10, QLatin1Char('0'))
                                        .arg(QFileInfo(name).suffix().toLower())
                                        .toStdString();
        ScanPage p;
        p.sheetNo = duplex_ ? page / 2 + 1 : page + 1;
        if (!writeCompleteFile(saveFolder, outName, bytes.toStdString(), &p.path))
            return "无法保存扫描图像";
        pageReady(p);
        ++page;
        if (failAfterPages_ >= 0 && page >= failAfterPages_)
            std::_Exit(3); // a scanner that dies mid-run
    }
    return {};
}

} // namespace tolvrith
