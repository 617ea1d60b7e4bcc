#include "ExceptionFlags.h"

#include "result/SurfaceStatus.h"

namespace {

struct FlagText
{
    int bit;
    const char *text; // UTF-8
};

// In order of precedence: the first set bit wins.
constexpr FlagText kPaperFlags[] = {
    {pm::PAPER_COURSE_ERROR, "考试科目异常"},
    {pm::PAPER_ID_CONFLICT, "试卷重复"},
    {pm::PAPER_PRASE_FAIL, "识别失败"},
    {pm::PAPER_SURFACE_MISS, "题卡缺页"},
    {pm::PAPER_ID_NOT_EXIST, "考生未找到"},
    {pm::PAPER_NEED_CONFIRM, "题卡顺序异常"},
};

constexpr int kSurfaceFlags[] = {pm::COURSE_ERROR, pm::PRASE_FAIL, pm::NEED_CONFIRM};

} // namespace

int topExceptionFlag(int status)
{
    for (const FlagText &f : kPaperFlags)
        if (status & f.bit)
            return f.bit;
    return 0;
}

QString exceptionFlagText(int status)
{
    for (const FlagText &f : kPaperFlags)
        if (status & f.bit)
            return QString::fromUtf8(f.text);
    if (status & pm::PAPER_ABSENT)
        return QStringLiteral("缺考");
    return QStringLiteral("试卷正常");
}

int topSurfaceExceptionFlag(int surfaceStatus)
{
    for (int bit : kSurfaceFlags)
        if (surfaceStatus & bit)
            return bit;
    return 0;
}
