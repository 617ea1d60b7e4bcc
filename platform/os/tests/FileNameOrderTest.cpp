#include "os/FileNameOrder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

QStringList sorted(QStringList names)
{
    // From a fixed shuffle, so that no case passes by the order it was written in.
    std::mt19937 shuffle(7);
    std::shuffle(names.begin(), names.end(), shuffle);
    std::sort(names.begin(), names.end(), platform::fileNameLess);
    return names;
}

QStringList numbered(const QString &pattern, int from, int to, int width = 0)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << pattern.arg(i, width, 10, QLatin1Char('0'));
    return out;
}

// Names as scanners and schools write them come out in the order the pages
// were scanned: numbers by their value, whether padded or not, a dotted
// date in every name, a letter after a number.
TEST(FileNameOrder, NamesSortAsAFileManagerShowsThem)
{
    const struct
    {
        const char *what;
        QStringList inOrder;
    } cases[] = {
        {"unpadded numbers",
         {"scan1.jpg", "scan2.jpg", "scan9.jpg", "scan10.jpg", "scan10b.jpg", "scan11.jpg", "scan19.jpg", "scan20.jpg",
          "scan21.jpg"}},
        {"a dotted date, unpadded", numbered(QStringLiteral("2024.12.16 %1.jpg"), 1, 21)},
        {"a dotted date, padded", numbered(QStringLiteral("2024.12.16 %1.jpg"), 1, 21, 4)},
        {"a page found later beside its stack", {"0002.jpg", "0003.jpg", "0003b.jpg", "0004.jpg", "0007.jpg"}},
        {"numbers in several places", {"b1 p2.jpg", "b1 p10.jpg", "b2 p1.jpg", "b10 p1.jpg"}},
        {"mixed case, as a camera names its files and a copy renames them",
         numbered(QStringLiteral("img_%1.jpg"), 1, 9) + numbered(QStringLiteral("IMG_%1.JPG"), 10, 21)},
        {"mixed case the other way round",
         numbered(QStringLiteral("SCAN%1.JPG"), 1, 9) + numbered(QStringLiteral("scan%1.jpg"), 10, 21)},
        {"names alike but for case: upper case first", {"Scan1.jpg", "scan1.jpg", "SCAN2.jpg", "scan2.JPG", "scan2.jpg"}},
        {"runs longer than any integer",
         {"p99999999999999999999999999999999.jpg", "p100000000000000000000000000000000.jpg",
          "p100000000000000000000000000000001.jpg"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sorted(c.inOrder), c.inOrder) << c.what;
}

// Names padded to one width, and names without numbers, keep the order of
// their base names (up to the first dot) in code units without regard to
// case, a name right before those that add to it; names alike but for case
// come upper case first.
TEST(FileNameOrder, PaddedNamesKeepTheOrderOfTheirBaseNames)
{
    QStringList names = numbered(QStringLiteral("%1.jpg"), 1, 21, 4);
    names << QStringLiteral("0003b.jpg") << QStringLiteral("A.JPG") << QStringLiteral("IMG_0010.png")
          << QStringLiteral("IMG_0009.png") << QStringLiteral("b.Png") << QStringLiteral("scan.jpg")
          << QStringLiteral("scan-2.jpg") << QStringLiteral("scan 2.jpg") << QStringLiteral("scan_2.jpg")
          << QStringLiteral("Scan.jpg") << QStringLiteral("a.b.jpg") << QStringLiteral("a-b.jpg")
          << QStringLiteral("IMG_0011.JPG") << QStringLiteral("img_0012.jpg") << QStringLiteral("SCAN.jpg")
          << QStringLiteral("_a.jpg") << QStringLiteral("Z.jpg");
    QStringList byBaseName = names;
    std::sort(byBaseName.begin(), byBaseName.end(), [](const QString &a, const QString &b) {
        const QString baseA = a.section(QLatin1Char('.'), 0, 0), baseB = b.section(QLatin1Char('.'), 0, 0);
        if (const int c = QString::compare(baseA, baseB, Qt::CaseInsensitive))
            return c < 0;
        if (const int c = QString::compare(a.mid(baseA.size()), b.mid(baseB.size()), Qt::CaseInsensitive))
            return c < 0;
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    EXPECT_EQ(sorted(names), byBaseName);
}

// Any two different names have one order, whichever comes first, also
// names that differ only in leading zeros or in their ending; a name is
// equal to itself alone. The order is transitive over a mixed set.
TEST(FileNameOrder, DifferentNamesAlwaysHaveOneOrder)
{
    const QStringList names = {"1.jpg",   "01.jpg",   "001.jpg",  "1.png",     "1",         "1.",      "scan1.jpg",
                               "scan01.jpg", "scan1b.jpg", "scan1.JPG", "Scan1.jpg", "scan.jpg", "scan 1.jpg",
                               "2024.12.16 1.jpg", "2024.12.16 01.jpg", "2024.1.16 1.jpg", "a0b0.jpg", "a00b0.jpg",
                               "a0b00.jpg", "考生1.jpg", "考生10.jpg", "考生9.jpg", "x\xc3\xa9.jpg", ".jpg", ""};
    for (const QString &a : names)
        for (const QString &b : names) {
            const int ab = platform::compareFileNames(a, b);
            const int ba = platform::compareFileNames(b, a);
            if (a == b) {
                EXPECT_EQ(ab, 0) << a.toStdString();
                continue;
            }
            EXPECT_NE(ab, 0) << a.toStdString() << " / " << b.toStdString();
            EXPECT_EQ(ab < 0, ba > 0) << a.toStdString() << " / " << b.toStdString();
        }
    const QStringList inOrder = sorted(names);
    for (int i = 0; i < inOrder.size(); ++i)
        for (int j = i + 1; j < inOrder.size(); ++j)
            EXPECT_LT(platform::compareFileNames(inOrder.at(i), inOrder.at(j)), 0)
                << inOrder.at(i).toStdString() << " / " << inOrder.at(j).toStdString();
    EXPECT_LT(platform::compareFileNames(QStringLiteral("考生9.jpg"), QStringLiteral("考生10.jpg")), 0);
}

} // namespace
