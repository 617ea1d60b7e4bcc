/*
 * Finds SANE scanners, reports and stores their settings as JSON, and scans pages into PNG files.
 * The constructor starts discovery on its own thread, and scanners(), options(), setChoice() and
 * scan() each wait for its result before they go on. options() opens the device, lets describe()
 * list what it offers and lays the stored choice over that; setChoice() checks a request against
 * that same answer and stores it; scan() applies the stored choice to a newly opened handle. The
 * device list and the choices are shared between threads under one mutex. Failures come back as
 * text for the user, and an empty text from setChoice() or scan() means no error.
 */
#include "SaneBackend.h"

#include "FolderBackend.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tolvrith {
namespace {

// One option of an open device, found by name.
class SaneOption
{
public:
    // Searches the device's options in order for the name. When the count cannot be read or no
    // name matches, descriptor_ stays null, which settable(), active(), numeric() and unit() treat
    // as an option the device lacks, so callers need no check of their own.
    SaneOption(SANE_Handle h, const char *name)
        : handle_(h)
    {
        SANE_Int count = 0;
        // SANE keeps the number of options in option 0 and counts that one too, so the search runs
        // from 1 to count - 1.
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

    // Both bits matter: an option can exist yet be inactive because of another option's value, or
    // be readable only.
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
        // The caller's order wins over the device's. With "Automatic Document Feeder", "ADF",
        // "Duplex" wanted and "Flatbed", "Duplex", "ADF" listed, the first text matches nothing
        // and "ADF" is taken, although "Duplex" is listed earlier.
        for (const std::string &w : wanted) {
            for (const SANE_String_Const *v = descriptor_->constraint.string_list; *v != nullptr; ++v) {
                // Comparing only the wanted length lets "ADF" accept "ADF Front". Case counts, and
                // an empty wanted text matches the first listed value.
                if (std::strncmp(*v, w.c_str(), w.size()) == 0) {
                    // SANE expects a buffer of the option's declared size, not just of the text's
                    // length. Copying one byte less than that keeps the closing zero.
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
        // An integer option drops the fraction, while a fixed one holds 1/65536 steps: 215.9
        // becomes 215 in the first and the word 14149222 in the second.
        SANE_Word word = 0;
        if (descriptor_->type == SANE_TYPE_INT)
            word = static_cast<SANE_Word>(value);
        else if (descriptor_->type == SANE_TYPE_FIXED)
            word = SANE_FIX(value);
        else
            return false;
        // The device may round to a value it supports and still report success; the null last
        // argument means that the rounding is not told to the caller.
        return sane_control_option(handle_, index_, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
    }

    // Sets a text option to exactly one of its allowed values.
    bool setExactText(const std::string &wanted)
    {
        for (const std::string &v : texts())
            if (v == wanted)
                return setText({wanted});
        return false;
    }

    bool active() const { return descriptor_ != nullptr && SANE_OPTION_IS_ACTIVE(descriptor_->cap); }
    bool numeric() const
    {
        // The size test keeps out options that are arrays of words. currentNumber() reads into a
        // single SANE_Word, which an array would overrun.
        return descriptor_ != nullptr && (descriptor_->type == SANE_TYPE_INT || descriptor_->type == SANE_TYPE_FIXED)
            && descriptor_->size == static_cast<SANE_Int>(sizeof(SANE_Word));
    }
    SANE_Unit unit() const { return descriptor_ ? descriptor_->unit : SANE_UNIT_NONE; }

    // The allowed values of a text option with a list.
    std::vector<std::string> texts() const
    {
        // An empty result stands for a missing or inactive option as well as for one without a
        // list; describe() then leaves the key out.
        std::vector<std::string> out;
        if (!active() || descriptor_->type != SANE_TYPE_STRING
            || descriptor_->constraint_type != SANE_CONSTRAINT_STRING_LIST)
            return out;
        for (const SANE_String_Const *v = descriptor_->constraint.string_list; *v != nullptr; ++v)
            out.emplace_back(*v);
        return out;
    }

    std::string currentText() const
    {
        if (!active() || descriptor_->type != SANE_TYPE_STRING || descriptor_->size <= 0)
            return {};
        // One byte beyond the declared size stays zero, so the text ends even if the device fills
        // the whole buffer.
        std::vector<char> value(static_cast<std::size_t>(descriptor_->size) + 1, '\0');
        if (sane_control_option(handle_, index_, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return {};
        return std::string(value.data());
    }

    // Needs a found option, as descriptor_ is not tested here; the callers check numeric() first.
    // A fixed word of 19660800 gives 300.
    double number(SANE_Word w) const { return descriptor_->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); }

    // On false *out is left as it was, which lets describe() preset 0 for a corner that the device
    // does not report.
    bool currentNumber(double *out) const
    {
        if (!active() || !numeric())
            return false;
        SANE_Word w = 0;
        if (sane_control_option(handle_, index_, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
            return false;
        *out = number(w);
        return true;
    }

    // The allowed numbers: a word list as it stands; a range as its
    // bounds (min, max).
    bool isRange() const { return active() && numeric() && descriptor_->constraint_type == SANE_CONSTRAINT_RANGE; }
    // A list with two entries looks the same as a range's bounds in the result, so callers ask
    // isRange() to tell them apart. A range's step size is not passed on.
    std::vector<double> listedNumbers() const
    {
        std::vector<double> out;
        if (!active() || !numeric())
            return out;
        if (descriptor_->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // The first word is the number of values that follow: {3, 150, 300, 600} yields 150,
            // 300 and 600.
            const SANE_Word *list = descriptor_->constraint.word_list;
            for (SANE_Word i = 1; i <= list[0]; ++i)
                out.push_back(number(list[i]));
        } else if (descriptor_->constraint_type == SANE_CONSTRAINT_RANGE) {
            out.push_back(number(descriptor_->constraint.range->min));
            out.push_back(number(descriptor_->constraint.range->max));
        }
        return out;
    }

private:
    // Borrowed: whoever opened the device closes it, and this object must not be used after that.
    SANE_Handle handle_;
    SANE_Int index_ = -1;
    // Points into memory that SANE owns, valid until the device is closed.
    const SANE_Option_Descriptor *descriptor_ = nullptr;
};

// Assembles the lines of one frame into an image.
bool buildImage(const SANE_Parameters &p, const std::vector<unsigned char> &data, QImage *out)
{
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0)
        return false;
    // The height comes from the bytes received, because SANE may announce an unknown line count
    // (-1). An unfinished last line is dropped: 10000 bytes at 2550 a line make 3 lines.
    const int lines = static_cast<int>(data.size() / static_cast<std::size_t>(p.bytes_per_line));
    if (lines <= 0)
        return false;
    const int w = p.pixels_per_line;
    const bool colour = p.format == SANE_FRAME_RGB;
    if (!colour && p.format != SANE_FRAME_GRAY)
        return false; // three-pass frames are not assembled here
    QImage img(w, lines, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < lines; ++y) {
        // Source rows are stepped by bytes_per_line since a device may pad them, and the target
        // goes through scanLine() since QImage pads its rows as well.
        const unsigned char *src = data.data() + static_cast<std::size_t>(y) * p.bytes_per_line;
        uchar *dst = img.scanLine(y);
        const int channels = colour ? 3 : 1;
        for (int x = 0; x < w * channels; ++x) {
            if (p.depth == 8) {
                dst[x] = src[x];
            } else if (p.depth == 16) {
                uint16_t v;
                std::memcpy(&v, src + 2 * x, 2); // host byte order
                // Keeps the high byte of the sample, so 0xABCD becomes 0xAB.
                dst[x] = static_cast<uchar>(v >> 8);
            } else if (p.depth == 1) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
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

// Paper sizes offered where the device's scan area holds them (mm).
struct PaperSize
{
    // Used both as the text shown and as the key that paperSize() looks up. describe() reads it as
    // Latin-1, so a name outside that set would not survive the round trip.
    const char *name;
    double width;
    double height;
};
const PaperSize kPaperSizes[] = {{"A3", 297, 420},  {"8K", 270, 390},  {"B4", 257, 364},
                                 {"A4", 210, 297},  {"16K", 195, 270}, {"B5", 182, 257},
                                 {"A5", 148, 210},  {"Letter", 215.9, 279.4}};
const char kFullArea[] = "最大";
// Resolutions offered from a device that takes any within a range.
const int kCommonDpi[] = {75, 100, 150, 200, 240, 300, 400, 600, 1200};

// The scan area's width and height in mm (the bottom-right corner's
// ranges), when the device gives them in mm.
bool scanArea(SANE_Handle h, double *width, double *height)
{
    const SaneOption brx(h, SANE_NAME_SCAN_BR_X), bry(h, SANE_NAME_SCAN_BR_Y);
    // Without millimetre ranges for both corners the sizes cannot be compared with paper, so no
    // page size is offered and scan() leaves the area alone.
    if (!brx.isRange() || !bry.isRange() || brx.unit() != SANE_UNIT_MM || bry.unit() != SANE_UNIT_MM)
        return false;
    *width = brx.listedNumbers().back();
    *height = bry.listedNumbers().back();
    return *width > 0 && *height > 0;
}

// Turns a chosen size name into millimetres. An unknown name, or paper larger than the area, gives
// false and leaves *w and *h unset. The half millimetre of slack admits devices that report
// slightly less than the paper: A4 still fits a height of 296.9.
bool paperSize(const std::string &name, double areaWidth, double areaHeight, double *w, double *h)
{
    if (name == kFullArea) {
        *w = areaWidth;
        *h = areaHeight;
        return true;
    }
    for (const PaperSize &p : kPaperSizes)
        if (name == p.name && p.width <= areaWidth + 0.5 && p.height <= areaHeight + 0.5) {
            *w = p.width;
            *h = p.height;
            return true;
        }
    return false;
}

// Decides whether scan() goes on after the first page. "ADF Duplex" and "Automatic Document
// Feeder" count as feeders; "Flatbed" and an empty text do not.
bool isFeederSource(const std::string &source)
{
    const QString s = QString::fromStdString(source).toLower();
    return s.contains(QLatin1String("feeder")) || s.contains(QLatin1String("adf"))
        || s.contains(QLatin1String("duplex"));
}

QJsonArray textArray(const std::vector<std::string> &values)
{
    QJsonArray out;
    for (const std::string &v : values)
        out.append(QString::fromStdString(v));
    return out;
}

// What an open device offers (see ScanBackend::options).
QJsonObject describe(SANE_Handle h)
{
    // A key is present only when the device offers that setting. setChoice() accepts just these
    // keys and scan() reads them by the same names, so a new setting has to be added here and in
    // scan().
    QJsonObject out;
    const SaneOption resolution(h, SANE_NAME_SCAN_RESOLUTION);
    std::vector<double> dpis = resolution.listedNumbers();
    if (resolution.isRange() && dpis.size() == 2) {
        // A range of 50 to 600 offers 75, 100, 150, 200, 240, 300, 400 and 600. One that contains
        // none of the common values, such as 1300 to 2400, offers its two bounds instead.
        const double low = dpis[0], high = dpis[1];
        dpis.clear();
        for (int d : kCommonDpi)
            if (d >= low && d <= high)
                dpis.push_back(d);
        if (dpis.empty())
            dpis = {low, high};
    }
    if (!dpis.empty()) {
        QJsonArray values;
        for (double d : dpis)
            values.append(qRound(d));
        double current = 0;
        QJsonObject entry{{"values", values}};
        if (resolution.currentNumber(&current))
            entry.insert(QStringLiteral("current"), qRound(current));
        out.insert(QStringLiteral("resolution"), entry);
    }
    const struct
    {
        const char *option;
        const char *key;
    } texts[] = {{SANE_NAME_SCAN_MODE, "mode"}, {SANE_NAME_SCAN_SOURCE, "source"}};
    for (const auto &t : texts) {
        const SaneOption option(h, t.option);
        const std::vector<std::string> values = option.texts();
        if (!values.empty())
            out.insert(QLatin1String(t.key), QJsonObject{{"values", textArray(values)},
                                                         {"current", QString::fromStdString(option.currentText())}});
    }
    double areaWidth = 0, areaHeight = 0;
    if (scanArea(h, &areaWidth, &areaHeight)) {
        QJsonArray sizes;
        // The full area is reported when the corners cannot be read or the set area matches no
        // listed paper.
        QString current = QString::fromUtf8(kFullArea);
        double brx = 0, bry = 0, tlx = 0, tly = 0;
        const bool known = SaneOption(h, SANE_NAME_SCAN_BR_X).currentNumber(&brx)
                        && SaneOption(h, SANE_NAME_SCAN_BR_Y).currentNumber(&bry);
        // The results are ignored on purpose of the preset: a device without a top-left option
        // keeps 0, the origin.
        SaneOption(h, SANE_NAME_SCAN_TL_X).currentNumber(&tlx);
        SaneOption(h, SANE_NAME_SCAN_TL_Y).currentNumber(&tly);
        for (const PaperSize &p : kPaperSizes) {
            if (p.width > areaWidth + 0.5 || p.height > areaHeight + 0.5)
                continue;
            sizes.append(QString::fromLatin1(p.name));
            // Compares the distance between the corners, not the bottom-right corner alone: 5 to
            // 215 mm is 210 wide, as A4 is. The table's widths differ by more than 2 mm, so at
            // most one paper can match.
            if (known && std::abs(brx - tlx - p.width) < 1 && std::abs(bry - tly - p.height) < 1)
                current = QString::fromLatin1(p.name);
        }
        sizes.append(QString::fromUtf8(kFullArea));
        out.insert(QStringLiteral("pageSize"), QJsonObject{{"values", sizes}, {"current", current}});
    }
    return out;
}

} // namespace

SaneBackend::SaneBackend(QJsonObject options)
    : options_(std::move(options))
{
    // Started in the body, when the members it uses have been initialised. The search can take
    // long, and here it does not hold up the constructor, only the first caller that needs the
    // list.
    discovery_ = std::thread([this] {
        SANE_Int version = 0;
        const bool ok = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
        std::vector<std::string> names;
        if (ok) {
            const SANE_Device **list = nullptr;
            // SANE_TRUE asks for devices attached to this machine only. The list belongs to SANE,
            // hence the copied names.
            if (sane_get_devices(&list, SANE_TRUE) == SANE_STATUS_GOOD && list != nullptr)
                for (const SANE_Device **d = list; *d != nullptr; ++d)
                    names.emplace_back((*d)->name);
        }
        {
            // A failed start is published too, with an empty list, so that waiting callers return
            // at once and do not sit out their time limit.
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
    // Joined before sane_exit(), as the thread may still be inside a SANE call. After the join
    // initialised_ can be read without the lock. This wait has no time limit.
    discovery_.join();
    if (initialised_)
        sane_exit();
}

bool SaneBackend::waitForDevices()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // False after 30 seconds without a result. Discovery keeps running, so a later call can still
    // succeed.
    return discovered_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
}

std::vector<std::string> SaneBackend::scanners()
{
    if (!waitForDevices())
        return {};
    // Locked anew because waitForDevices() gave up its lock on return; holding the mutex across
    // that call would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

std::string SaneBackend::deviceName(const std::string &scanner)
{
    // An empty name means the first device found, and an unknown one gives an empty text.
    // scanners() takes the mutex, so callers must not hold it.
    const std::vector<std::string> devices = scanners();
    if (devices.empty())
        return {};
    if (scanner.empty())
        return devices.front();
    return std::find(devices.begin(), devices.end(), scanner) != devices.end() ? scanner : std::string();
}

QJsonObject SaneBackend::choiceFor(const std::string &device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = choices_.find(device);
    return it == choices_.end() ? QJsonObject() : it->second;
}

std::string SaneBackend::options(const std::string &scanner)
{
    const std::string device = deviceName(scanner);
    if (device.empty())
        return QJsonDocument(QJsonObject{{"error", QStringLiteral("没有找到扫描仪 %1").arg(QString::fromStdString(scanner))}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    SANE_Handle h = nullptr;
    const SANE_Status opened = sane_open(device.c_str(), &h);
    if (opened != SANE_STATUS_GOOD)
        return QJsonDocument(QJsonObject{{"error", QStringLiteral("无法打开扫描仪 %1: %2")
                                                       .arg(QString::fromStdString(device),
                                                            QString::fromUtf8(sane_strstatus(opened)))}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    QJsonObject described = describe(h);
    // Closed before the answer is built, so the handle is held only while the device is being
    // asked.
    sane_close(h);
    // What was chosen for the device is what the next scan uses.
    const QJsonObject choice = choiceFor(device);
    // A new handle starts with the device's own values, so the stored choice is shown as current
    // instead: with 200 on the device and 300 chosen, the answer says 300. Keys the device does
    // not list now are skipped.
    for (auto it = choice.begin(); it != choice.end(); ++it) {
        QJsonObject entry = described.value(it.key()).toObject();
        if (!entry.isEmpty()) {
            entry.insert(QStringLiteral("current"), it.value());
            described.insert(it.key(), entry);
        }
    }
    return QJsonDocument(described).toJson(QJsonDocument::Compact).toStdString();
}

std::string SaneBackend::setChoice(const std::string &scanner, const std::string &json)
{
    const std::string device = deviceName(scanner);
    if (device.empty())
        return "没有找到扫描仪 " + scanner;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return "扫描设置无法读取";
    // Only keys the daemon knows, each checked against what the device lists.
    const QJsonObject offered = QJsonDocument::fromJson(QByteArray::fromStdString(options(device))).object();
    // The device could not be opened, so there is nothing to check against; the reason is passed
    // on as it stands.
    if (offered.contains(QStringLiteral("error")))
        return offered.value(QStringLiteral("error")).toString().toStdString();
    QJsonObject choice;
    const QJsonObject wanted = doc.object();
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const QJsonArray values = offered.value(it.key()).toObject().value(QStringLiteral("values")).toArray();
        // An unknown key has no values and fails here as well. The JSON type counts: 300 can
        // match, the text "300" cannot. One refused entry rejects the whole request and leaves the
        // earlier choice in place.
        if (!values.contains(it.value()))
            return QStringLiteral("扫描仪不支持该设置: %1").arg(it.key()).toStdString();
        choice.insert(it.key(), it.value());
    }
    // Taken only now, because deviceName() and options() above lock the same mutex themselves.
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the earlier choice as a whole. A key left out falls back to the default in scan(),
    // and an empty object clears everything chosen.
    choices_[device] = choice;
    return {};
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

    // The user's choice for this device, else its document feeder and the
    // configured mode and resolution.
    const QJsonObject choice = choiceFor(device);
    bool feeder = false;
    // Affects only how pages are numbered into sheets; the source option is what makes the device
    // scan both sides.
    bool duplex = options_.value(QStringLiteral("duplex")).toBool();
    // Set before the other options, since a device may change their values and ranges with its
    // source. Each later SaneOption is looked up afresh and sees the state after that change.
    SaneOption source(h, SANE_NAME_SCAN_SOURCE);
    if (choice.contains(QStringLiteral("source"))) {
        const std::string chosen = choice.value(QStringLiteral("source")).toString().toStdString();
        source.setExactText(chosen);
        // Read back from the device, so a source it did not accept does not make the loop below
        // expect more pages.
        feeder = isFeederSource(source.currentText());
        duplex = duplex || QString::fromStdString(chosen).contains(QLatin1String("duplex"), Qt::CaseInsensitive);
    } else {
        feeder = source.setText({"Automatic Document Feeder", "ADF", "Duplex"});
    }
    if (choice.contains(QStringLiteral("mode")))
        SaneOption(h, SANE_NAME_SCAN_MODE).setExactText(choice.value(QStringLiteral("mode")).toString().toStdString());
    else
        SaneOption(h, SANE_NAME_SCAN_MODE)
            .setText({options_.value(QStringLiteral("saneMode")).toString(QStringLiteral("Gray")).toStdString()});
    if (choice.contains(QStringLiteral("resolution")))
        SaneOption(h, SANE_NAME_SCAN_RESOLUTION).setNumber(choice.value(QStringLiteral("resolution")).toDouble());
    else if (options_.contains(QStringLiteral("saneResolution")))
        SaneOption(h, SANE_NAME_SCAN_RESOLUTION).setNumber(options_.value(QStringLiteral("saneResolution")).toDouble());
    double areaWidth = 0, areaHeight = 0, width = 0, height = 0;
    if (choice.contains(QStringLiteral("pageSize")) && scanArea(h, &areaWidth, &areaHeight)
        && paperSize(choice.value(QStringLiteral("pageSize")).toString().toStdString(), areaWidth, areaHeight, &width,
                     &height)) {
        // The corner goes to the origin so that width and height can serve directly as the
        // bottom-right position: 210 and 297 for A4.
        SaneOption(h, SANE_NAME_SCAN_TL_X).setNumber(0);
        SaneOption(h, SANE_NAME_SCAN_TL_Y).setNumber(0);
        SaneOption(h, SANE_NAME_SCAN_BR_X).setNumber(width);
        SaneOption(h, SANE_NAME_SCAN_BR_Y).setNumber(height);
    }
    const int maxPages = options_.value(QStringLiteral("maxPages")).toInt(0);
    // Twelve hex digits that differ from run to run keep the pages of several runs apart in one
    // folder.
    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(12);

    // From here on failures leave the loop by break instead of returning, so that the device is
    // cancelled and closed below.
    std::string error;
    int page = 0;
    while (!stopRequested() && (maxPages <= 0 || page < maxPages)) {
        const SANE_Status started = sane_start(h);
        // An empty feeder is the normal end of a run, not an error, even before the first page.
        if (started == SANE_STATUS_NO_DOCS)
            break;
        if (started != SANE_STATUS_GOOD) {
            error = std::string("扫描失败: ") + sane_strstatus(started);
            break;
        }
        SANE_Parameters params{};
        // Asked after sane_start(), when SANE gives the exact values for this frame; before it
        // they are only an estimate.
        if (sane_get_parameters(h, &params) != SANE_STATUS_GOOD) {
            error = "扫描参数无法读取";
            break;
        }
        std::vector<unsigned char> data;
        std::vector<unsigned char> chunk(64 * 1024);
        SANE_Status st = SANE_STATUS_GOOD;
        while (!stopRequested()) {
            SANE_Int got = 0;
            // May deliver less than a full chunk, so only the first got bytes are kept. A stop
            // request is noticed between reads.
            st = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
            if (st != SANE_STATUS_GOOD)
                break;
            data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        }
        // Must come before the status test: a stopped read leaves the status at GOOD, which would
        // be reported as a broken scan. The partial page is dropped and the run ends without an
        // error.
        if (stopRequested())
            break;
        // Only EOF marks a complete frame; a jam or a lost device ends the run with SANE's own
        // description.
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
        // With duplex, pages 0, 1, 2, 3 belong to sheets 1, 1, 2, 2; without it each page is its
        // own sheet.
        p.sheetNo = duplex ? page / 2 + 1 : page + 1;
        const std::string name =
            QStringLiteral("scan_%1_%2.png").arg(run).arg(page + 1, 4, 10, QLatin1Char('0')).toStdString();
        if (!writeCompleteFile(saveFolder, name, png.toStdString(), &p.path)) {
            error = "无法保存扫描图像";
            break;
        }
        // Called once the file has its final name, so the receiver can open it right away. It runs
        // on the thread that called scan().
        pageReady(p);
        ++page;
        if (!feeder)
            break; // a flatbed gives one page per run
    }
    // Needed after the last page as well as after a stop or failure: it ends the batch or drops a
    // frame in progress before the handle is closed.
    sane_cancel(h);
    sane_close(h);
    return error;
}

} // namespace tolvrith
