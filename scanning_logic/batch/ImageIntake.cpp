#include "batch/ImageIntake.h"

#include "DQLaunchContext.h"
#include "os/ImageFiles.h"

#include <opencv2/imgcodecs.hpp>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pm {

void loadImageLimits()
{
    platform::ImageLimits limits;
    DQLaunchContext *settings = DQLaunchContext::GetInstance();
    settings->GetImageMaxPixels(limits.maxPixels);
    qint64 megabytes = limits.maxFileBytes >> 20;
    settings->GetImageMaxFileMB(megabytes);
    limits.maxFileBytes = megabytes << 20;
    settings->GetImageMinSide(limits.minSide);
    platform::setImageLimits(limits);
}

bool openRegularFile(const QString &path, QFile &file, QString *why)
{
    // Non-blocking: opening a pipe for reading would otherwise wait for a
    // writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("无法读取：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("不是普通文件（管道、套接字或设备），不读取");
        return false;
    }
    // Back to blocking reads for a regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = QStringLiteral("无法读取：%1").arg(file.errorString());
        return false;
    }
    return true;
}

bool copyOpenFile(QFile &in, const QString &target, QString *why)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *why = out.errorString();
        return false;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = in.read(block.data(), qint64(block.size()));
        if (n < 0) {
            *why = QStringLiteral("读取失败：%1").arg(in.errorString());
            break;
        }
        if (n == 0) {
            if (out.flush()) {
                out.close();
                if (out.error() == QFileDevice::NoError)
                    return true;
            }
            *why = out.errorString();
            break;
        }
        if (out.write(block.data(), n) != n) {
            *why = out.errorString();
            break;
        }
    }
    out.close();
    out.remove();
    return false;
}

QByteArray encodeTiffPage(const QString &source, int page, qint64 pixels, QString *why)
{
    try {
        const platform::DecodeBudget::Ticket ticket = platform::DecodeBudget::acquire(pixels);
        std::vector<cv::Mat> mats;
        if (!cv::imreadmulti(QFile::encodeName(source).toStdString(), mats, page, 1, cv::IMREAD_UNCHANGED)
            || mats.empty() || mats.front().empty()) {
            *why = QStringLiteral("无法解码");
            return QByteArray();
        }
        std::vector<uchar> png;
        if (!cv::imencode(".png", mats.front(), png, {cv::IMWRITE_PNG_COMPRESSION, 1}) || png.empty()) {
            *why = QStringLiteral("无法编码为 PNG");
            return QByteArray();
        }
        return QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size()));
    } catch (const cv::Exception &e) {
        *why = QStringLiteral("无法解码（%1）").arg(QString::fromStdString(e.msg));
    } catch (const std::exception &e) {
        *why = QStringLiteral("无法解码（%1）").arg(QString::fromLocal8Bit(e.what()));
    }
    return QByteArray();
}

bool writeTiffPage(const QString &source, int page, qint64 pixels, const QString &target, QString *why,
                   bool *writeFailed)
{
    *writeFailed = false;
    const QByteArray png = encodeTiffPage(source, page, pixels, why);
    if (png.isEmpty())
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(png) != png.size() || !out.flush()) {
        *why = out.errorString();
        *writeFailed = true;
        out.close();
        out.remove();
        return false;
    }
    return true;
}

} // namespace pm
