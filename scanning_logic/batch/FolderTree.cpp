#include "batch/FolderTree.h"

#include "batch/FolderFeeder.h"
#include "batch/ImageIntake.h"
#include "os/ImageFiles.h"
#include "os/FileNameOrder.h"
#include "os/FolderNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace pm {

namespace {

// Image formats the decoders do not read: such files are named with their
// format, not passed over in silence.
bool isUnreadImageFormat(const QString &fileName)
{
    static const QStringList kOther = {
        QStringLiteral("*.gif"),  QStringLiteral("*.webp"), QStringLiteral("*.jp2"),  QStringLiteral("*.j2k"),
        QStringLiteral("*.jpf"),  QStringLiteral("*.jpx"),  QStringLiteral("*.heic"), QStringLiteral("*.heif"),
        QStringLiteral("*.avif"), QStringLiteral("*.jxl"),  QStringLiteral("*.pdf"),  QStringLiteral("*.pbm"),
        QStringLiteral("*.pgm"),  QStringLiteral("*.ppm"),  QStringLiteral("*.pnm"),  QStringLiteral("*.tga"),
        QStringLiteral("*.ico"),  QStringLiteral("*.svg"),  QStringLiteral("*.psd"),  QStringLiteral("*.exr"),
        QStringLiteral("*.hdr"),  QStringLiteral("*.ras"),  QStringLiteral("*.xcf"),  QStringLiteral("*.raw"),
    };
    return QDir::match(kOther, fileName);
}

QString specialFileText()
{
    return QStringLiteral("不是普通文件（管道、套接字或设备），不读取");
}

QByteArray joinRel(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
}

} // namespace

bool FileBytes::heldBy(const FileBytes &now) const
{
    if (!known() || !now.known())
        return false;
    if (now.sha256 == sha256)
        return true;
    // A TIFF the scanning software appended pages to: its own pages are
    // there as they were, the new ones after them, or, while a page is
    // being appended in place, the new page's data after the file's end
    // before a directory names it.
    return !pageKeys.isEmpty()
           && (now.pageKeys.size() > pageKeys.size() || (now.pageKeys.size() == pageKeys.size() && now.size > size))
           && std::equal(pageKeys.cbegin(), pageKeys.cend(), now.pageKeys.cbegin());
}

FileBytes FileBytes::of(QIODevice &file)
{
    FileBytes out;
    if (!file.seek(0))
        return out;
    constexpr qint64 kHeadBytes = 16 * 1024;
    QCryptographicHash all(QCryptographicHash::Sha256);
    QCryptographicHash head(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    bool zeroStart = true;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return out;
        if (n == 0)
            break;
        all.addData(block.constData(), int(n));
        if (total < kHeadBytes)
            head.addData(block.constData(), int(std::min(n, kHeadBytes - total)));
        // Its first 512 bytes all zero: sized, not written yet (startsUnwritten).
        if (total < 512)
            zeroStart = zeroStart && std::all_of(block.constData(), block.constData() + std::min<qint64>(n, 512 - total),
                                                 [](char c) { return c == 0; });
        total += n;
    }
    out.size = total;
    out.head = head.result();
    out.sha256 = all.result();
    // Whole: an image all there, its start written.
    if (total == 0 || zeroStart)
        return out;
    const platform::ImageHeader header = platform::readImageHeader(file);
    if (!header.ok() || !truncation(file, header).isEmpty())
        return out;
    if (header.format == platform::ImageHeader::Tiff && !tiffDataKeys(file, &out.pageKeys)) {
        out.pageKeys.clear();
        return out;
    }
    out.whole = true;
    return out;
}

FileBytes FileBytes::of(const QString &path)
{
    QFile file;
    QString why;
    return openRegularFile(path, file, &why) ? of(file) : FileBytes();
}

QString FolderTree::folderMissingText() { return QStringLiteral("文件夹不存在"); }

QString FolderTree::folderUnreadableText() { return QStringLiteral("无法读取文件夹"); }

QString FolderTree::danglingLinkText() { return QStringLiteral("链接指向的文件不存在"); }

QString FolderTree::linkLoopText() { return QStringLiteral("链接循环（链接最终又指向它自己），无法读取"); }

QByteArray FolderTree::relOf(const File &file) const
{
    return joinRel(folders.value(file.folder).rel, file.rawName);
}

FolderTree FolderTree::list(const QString &root, const QString &workDir, bool withBytes)
{
    FolderTree tree;
    tree.root = root;
    Folder top;
    top.path = root;
    top.shownPath = platform::shownPath(root);
    tree.folders.append(top);

    const QByteArray workReal = platform::realPath(workDir);
    const QStringList filters = FolderFeeder::imageNameFilters();
    // Real paths (bytes) of the folders and files listed: a link back to an
    // ancestor is not walked again, a file reached twice is taken once.
    QSet<QByteArray> listedFolders;
    QSet<QByteArray> listedFiles;
    const QByteArray rootReal = platform::realPath(root);
    if (rootReal.isEmpty())
        tree.folders[0].why = folderMissingText();
    else
        listedFolders.insert(rootReal);

    for (int at = 0; at < tree.folders.size(); ++at) {
        if (!tree.folders.at(at).why.isEmpty())
            continue;
        const Folder folder = tree.folders.at(at);
        const QByteArray real = platform::realPath(folder.path);
        if (real.isEmpty()) {
            tree.folders[at].why = folderMissingText();
            continue;
        }
        // The work folder itself: its copies would be imported again.
        if (!workReal.isEmpty() && real == workReal)
            continue;
        QList<platform::FolderEntry> entries;
        if (!platform::listFolder(folder.path, &entries)) {
            tree.folders[at].why = folderUnreadableText();
            continue;
        }
        // The order a file manager shows the names in, which is the order a
        // scanner wrote them whether or not it pads its numbers: the sides
        // of a sheet that carry nothing of their student are paired by it.
        // Names alike as shown go by their bytes.
        std::sort(entries.begin(), entries.end(), [](const platform::FolderEntry &a, const platform::FolderEntry &b) {
            const int c = platform::compareFileNames(a.shownName, b.shownName);
            return c != 0 ? c < 0 : a.rawName < b.rawName;
        });
        int fileIndex = 0;
        int folderIndex = 0;
        const auto addFile = [&](const platform::FolderEntry &entry, const QString &path, const QString &passed) {
            File file;
            file.folder = at;
            file.index = fileIndex++;
            file.rawName = entry.rawName;
            file.path = path;
            file.shownPath = entry.shownPath;
            file.passed = passed;
            return file;
        };
        const auto addFolder = [&](const platform::FolderEntry &entry, const QString &path, const QString &why) {
            Folder sub;
            sub.rel = joinRel(folder.rel, entry.rawName);
            sub.parent = at;
            sub.key = folder.key;
            sub.key.append(folderIndex++);
            sub.path = path;
            sub.shownPath = entry.shownPath;
            sub.why = why;
            tree.folders.append(sub);
        };
        for (const platform::FolderEntry &entry : qAsConst(entries)) {
            if (entry.path.isEmpty()) {
                tree.files.append(addFile(entry, QString(), entry.error));
                continue;
            }
            const QFileInfo info(entry.path);
            const bool image = QDir::match(filters, entry.shownName);
            if (info.isSymLink() && !info.exists()) {
                // A link round to itself leads to nothing there could ever
                // be: no folder. With the name of an image it is a sheet
                // that cannot be read; otherwise it is passed over, named.
                struct stat st {};
                const bool loop = ::stat(QFile::encodeName(entry.path).constData(), &st) != 0 && errno == ELOOP;
                if (loop && !image) {
                    tree.files.append(addFile(entry, QString(), linkLoopText()));
                    continue;
                }
                // Not known to be a file or a folder: a name of an image is
                // taken for a file, any other for a folder; either way it
                // cannot be read when its turn comes.
                if (image) {
                    File file = addFile(entry, entry.path, QString());
                    file.dangling = true;
                    file.danglingWhy = loop ? linkLoopText() : danglingLinkText();
                    tree.files.append(file);
                } else {
                    addFolder(entry, entry.path, danglingLinkText());
                }
                continue;
            }
            const QByteArray target = platform::realPath(entry.path);
            // Taken by its real path when a QString holds that, else through
            // the path it was listed by.
            const QString usable = target.isEmpty()                    ? entry.path
                                   : platform::nameFitsQString(target) ? QFile::decodeName(target)
                                                                       : entry.path;
            if (info.isDir()) {
                if (target.isEmpty())
                    addFolder(entry, entry.path, folderUnreadableText());
                else if (!workReal.isEmpty() && target == workReal)
                    continue;
                else if (target == real || real.startsWith(target + '/'))
                    tree.files.append(addFile(entry, QString(), QStringLiteral("文件夹链接指向它的上级文件夹，不再进入")));
                else if (listedFolders.contains(target))
                    tree.files.append(addFile(entry, QString(), QStringLiteral("与已导入的文件夹相同（链接），不再导入")));
                else {
                    listedFolders.insert(target);
                    addFolder(entry, usable, QString());
                }
                continue;
            }
            if (!image && !isUnreadImageFormat(entry.shownName)) {
                // Not an image by its name (notes, a folder's own records):
                // named all the same, as every file that is not imported is.
                tree.files.append(
                    addFile(entry, QString(), info.isFile() ? QStringLiteral("不是图像文件") : specialFileText()));
                continue;
            }
            if (info.exists() && !info.isFile()) {
                tree.files.append(addFile(entry, QString(), specialFileText()));
                continue;
            }
            if (!image) {
                tree.files.append(addFile(
                    entry, QString(),
                    QStringLiteral("不支持的图像格式（.%1）").arg(QFileInfo(entry.shownName).suffix().toLower())));
                continue;
            }
            if (!target.isEmpty() && listedFiles.contains(target)) {
                tree.files.append(addFile(entry, QString(), QStringLiteral("与已导入的文件相同（链接），不再导入")));
                continue;
            }
            if (!target.isEmpty())
                listedFiles.insert(target);
            File file = addFile(entry, usable, QString());
            struct stat st {};
            if (::stat(QFile::encodeName(file.path).constData(), &st) == 0) {
                file.device = quint64(st.st_dev);
                file.inode = quint64(st.st_ino);
                file.size = qint64(st.st_size);
                file.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
                // Read whole once: what its bytes are is what the file is.
                // A file larger than any image taken in is not read (the
                // feed passes it over, named).
                if (withBytes && S_ISREG(st.st_mode) && file.size <= platform::imageLimits().maxFileBytes)
                    file.bytes = FileBytes::of(file.path);
            }
            tree.files.append(file);
        }
    }
    return tree;
}

} // namespace pm
