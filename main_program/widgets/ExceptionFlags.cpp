#include "ExceptionFlags.h"

#include "result/SurfaceStatus.h"

namespace {

// The text of each paper exception bit; which bit names a paper comes from
// the scanning logic's order of precedence.
const char *paperFlagText(int bit) // UTF-8
{
    switch (bit) {
    case pm::PAPER_COURSE_ERROR:
        return "考试科目异常";
    case pm::PAPER_ID_CONFLICT:
        return "试卷重复";
    case pm::PAPER_PRASE_FAIL:
        return "识别失败";
    case pm::PAPER_SURFACE_MISS:
        return "题卡缺页";
    case pm::PAPER_ID_NOT_EXIST:
        return "考生未找到";
    case pm::PAPER_NEED_CONFIRM:
        return "题卡顺序异常";
    default:
        return nullptr;
    }
}

constexpr int kSurfaceFlags[] = {pm::COURSE_ERROR, pm::PRASE_FAIL, pm::NEED_CONFIRM};

} // namespace

int topExceptionFlag(int status)
{
    return pm::topPaperException(status);
}

QString exceptionFlagText(int status)
{
    if (const char *text = paperFlagText(pm::topPaperException(status)))
        return QString::fromUtf8(text);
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
