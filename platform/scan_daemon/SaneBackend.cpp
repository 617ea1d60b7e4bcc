#include "SaneBackend.h"

#include "FolderBackend.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <chrono>
#include <cstring>

namespace tolvrith {
namespace {

// One option of an open device, found by name.
class SaneOption
{
public:
    SaneOption(SANE_Handle h, const char *name)
        : handle_(h)
    {
        SANE_Int count = 0;
        if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
            return;
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
            if (d != nullptr && d->name != nullptr && std::strcmp(d->name, name) == 0) {
                index_ = i;
                descriptor_ = d;
                return;
            }
        }
    }

    bool settable() const
    {
        return descriptor_ != nullptr && SANE_OPTION_IS_ACTIVE(descriptor_->cap)
            && SANE_OPTION_IS_SETTABLE(descriptor_->cap);
    }

    // Sets a text option to the first allowed value that starts with one of
    // the wanted texts.
    bool setText(const std::vector<std::string> &wanted)
    {
        if (!settable() || descriptor_->type != SANE_TYPE_STRING
            || descriptor_->constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return false;
        for (const std::string &w : wanted) {
            for (const SANE_String_Const *v = descriptor_->constraint.string_list; *v != nullptr; ++v) {
                if (std::strncmp(*v, w.c_str(), w.size()) == 0) {
                    std::vector<char> value(static_cast<std::size_t>(descriptor_->size), '\0');
                    std::strncpy(value.data(), *v, value.size() - 1);
                    return sane_control_option(handle_, index_, SANE_ACTION_SET_VALUE, value.data(), nullptr)
                        == SANE_STATUS_GOOD;
                }
            }
        }
        return false;
    }

    bool setNumber(double value)
    {
        if (!settable())
            return false;
        SANE_Word word = 0;
        if (descriptor_->type == SANE_TYPE_INT)
            word = static_cast<SANE_Word>(value);
        else if (descriptor_->type == SANE_TYPE_FIXED)
            word = SANE_FIX(value);
        else
            return false;
        return sane_control_option(handle_, index_, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
    }

private:
    SANE_Handle handle_;
    SANE_Int index_ = -1;
    const SANE_Option_Descriptor *descriptor_ = nullptr;
};

// Assembles the lines of one frame into an image.
bool buildImage(const SANE_Parameters &p, const std::vector<unsigned char> &data, QImage *out)
{
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0)
        return false;
    const int lines = static_cast<int>(data.size() / static_cast<std::size_t>(p.bytes_per_line));
    if (lines <= 0)
        return false;
    const int w = p.pixels_per_line;
    const bool colour = p.format == SANE_FRAME_RGB;
    if (!colour && p.format != SANE_FRAME_GRAY)
        return false; // three-pass frames are not assembled here
    QImage img(w, lines, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < lines; ++y) {
        const unsigned char *src = data.data() + static_cast<std::size_t>(y) * p.bytes_per_line;
        uchar *dst = img.scanLine(y);
        const int channels = colour ? 3 : 1;
        for (int x = 0; x < w * channels; ++x) {
            if (p.depth == 8) {
                dst[x] = src[x];
            } else if (p.depth == 16) {
                uint16_t v;
                std::memcpy(&v, src + 2 * x, 2); // host byte order
                dst[x] = static_cast<uchar>(v >> 8);
            } else if (p.depth == 1) {
                const bool ink = (src[x / 8] >> (7 - x % 8)) & 1;
                dst[x] = ink ? 0 : 255; // a set bit is black
            } else {
                return false;
            }
        }
    }
    *out = img;
    return true;
}

} // namespace

SaneBackend::SaneBackend(QJsonObject options)
    : options_(std::move(options))
{
    discovery_ = std::thread([this] {
        SANE_Int version = 0;
        const bool ok = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
        std::vector<std::string> names;
        if (ok) {
            const SANE_Device **list = nullptr;
            if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list != nullptr)
                for (const SANE_Device **d = list; *d != nullptr; ++d)
                    names.emplace_back((*d)->name);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            initialised_ = ok;
            devices_ = names;
            done_ = true;
        }
        discovered_.notify_all();
    });
}

SaneBackend::~SaneBackend()
{
    discovery_.join();
    if (initialised_)
        sane_exit();
}

bool SaneBackend::waitForDevices()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return discovered_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
}

std::vector<std::string> SaneBackend::scanners()
{
    if (!waitForDevices())
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

std::string SaneBackend::scan(const std::string &scanner, const std::string &saveFolder,
                              const std::function<bool()> &stopRequested,
                              const std::function<void(const ScanPage &)> &pageReady)
{
    const std::vector<std::string> devices = scanners();
    if (devices.empty())
        return "没有可用的扫描仪";
    const std::string device = scanner.empty() ? devices.front() : scanner;
    SANE_Handle h = nullptr;
    if (sane_open(device.c_str(), &h) != SANE_STATUS_GOOD)
        return "无法打开扫描仪 " + device;

    const bool feeder = SaneOption(h, SANE_NAME_SCAN_SOURCE).setText({"Automatic Document Feeder", "ADF", "Duplex"});
    SaneOption(h, SANE_NAME_SCAN_MODE).setText({options_.value(QStringLiteral("saneMode")).toString(QStringLiteral("Gray")).toStdString()});
    if (options_.contains(QStringLiteral("saneResolution")))
        SaneOption(h, SANE_NAME_SCAN_RESOLUTION).setNumber(options_.value(QStringLiteral("saneResolution")).toDouble());
    const int maxPages = options_.value(QStringLiteral("maxPages")).toInt(0);
    const bool duplex = options_.value(QStringLiteral("duplex")).toBool();
    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(12);

    std::string error;
    int page = 0;
    while (!stopRequested() && (maxPages <= 0 || page < maxPages)) {
        const SANE_Status started = sane_start(h);
        if (started == SANE_STATUS_NO_DOCS)
            break;
        if (started != SANE_STATUS_GOOD) {
            error = std::string("扫描失败: ") + sane_strstatus(started);
            break;
        }
        SANE_Parameters params{};
        if (sane_get_parameters(h, &params) != SANE_STATUS_GOOD) {
            error = "扫描参数无法读取";
            break;
        }
        std::vector<unsigned char> data;
        std::vector<unsigned char> chunk(64 * 1024);
        SANE_Status st = SANE_STATUS_GOOD;
        while (!stopRequested()) {
            SANE_Int got = 0;
            st = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
            if (st != SANE_STATUS_GOOD)
                break;
            data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        }
        if (stopRequested())
            break;
        if (st != SANE_STATUS_EOF) {
            error = std::string("扫描中断: ") + sane_strstatus(st);
            break;
        }
        QImage img;
        if (!buildImage(params, data, &img)) {
            error = "扫描图像格式不支持";
            break;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        ScanPage p;
        p.sheetNo = duplex ? page / 2 + 1 : page + 1;
        const std::string name =
            QStringLiteral("scan_%1_%2.png").arg(run).arg(page + 1, 4, 10, QLatin1Char('0')).toStdString();
        if (!writeCompleteFile(saveFolder, name, png.toStdString(), &p.path)) {
            error = "无法保存扫描图像";
            break;
        }
        pageReady(p);
        ++page;
        if (!feeder)
            break; // a flatbed gives one page per run
    }
    sane_cancel(h);
    sane_close(h);
    return error;
}

} // namespace tolvrith
