#include "ExceptionFlags.h"

#include <gtest/gtest.h>

namespace {

struct PaperCase
{
    int status;
    int top;
    const char *text;
};

// One row per rank and per pair whose order matters.
const PaperCase kPaperCases[] = {
    {0x80000, 0x80000, "考试科目异常"},
    {0x1000, 0x1000, "试卷重复"},
    {0x20000, 0x20000, "识别失败"},
    {0x8000, 0x8000, "题卡缺页"},
    {0x2000, 0x2000, "考生未找到"},
    {0x10000, 0x10000, "题卡顺序异常"},
    {0x40000, 0, "缺考"},
    {0, 0, "试卷正常"},
    {0x80000 | 0x1000, 0x80000, "考试科目异常"},
    {0x1000 | 0x20000, 0x1000, "试卷重复"},
    {0x20000 | 0x8000, 0x20000, "识别失败"},
    {0x8000 | 0x2000, 0x8000, "题卡缺页"},
    {0x10000 | 0x2000, 0x2000, "考生未找到"},
    {0x40000 | 0x2000, 0x2000, "考生未找到"},
    {0x40000 | 0x10000, 0x10000, "题卡顺序异常"},
    {0xbb000 | 0x40000, 0x80000, "考试科目异常"},
    // surface, committed and hidden bits and the unused 0x4000 are no exception
    {0x100000 | 0x1, 0, "试卷正常"},
    {0x7ff | 0x4000 | 0x700000, 0, "试卷正常"},
    {0x400000 | 0x40000, 0, "缺考"},
};

} // namespace

TEST(ExceptionFlags, PaperPrecedenceAndExactTexts)
{
    for (const PaperCase &c : kPaperCases) {
        EXPECT_EQ(topExceptionFlag(c.status), c.top) << std::hex << c.status;
        EXPECT_EQ(exceptionFlagText(c.status), QString::fromUtf8(c.text)) << std::hex << c.status;
    }
}

TEST(ExceptionFlags, FilterEntriesMatchPapersByText)
{
    // A status filter keeps the text of each entry's bit (0 for "normal") and
    // compares it with the text of each paper's status.
    EXPECT_EQ(exceptionFlagText(0x2000), exceptionFlagText(0x40000 | 0x2000 | 0x1));
    EXPECT_EQ(exceptionFlagText(0), exceptionFlagText(0x100000 | 0x200000 | 0x1));
    EXPECT_NE(exceptionFlagText(0), exceptionFlagText(0x40000));
}

TEST(ExceptionFlags, SurfacePrecedence)
{
    const struct
    {
        int status;
        int top;
    } cases[] = {{0xa8, 0x80}, {0x28, 0x20}, {0x8, 0x8}, {0x41, 0}, {0, 0}, {0x88, 0x80}, {0xbb000 | 0x1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(topSurfaceExceptionFlag(c.status), c.top) << std::hex << c.status;
}
