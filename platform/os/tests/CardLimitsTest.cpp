/*
 * Checks the refusals that keep absurd page sizes and card regions out, each given as a text that
 * is empty when the value is accepted. Tables pair sizes and regions with the expected verdict,
 * and the reason is printed when one fails. The pixel bound comes from limits shared by the whole
 * process, so the page test saves them, lowers them and puts them back.
 */
#include "os/CardLimits.h"
#include "os/ImageFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(CardLimits, PagesOfNoSheetAreRefused)
{
    struct Case
    {
        const char *what;
        qint64 width, height;
        bool refused;
    };
    const Case cases[] = {
        {"A4 at 200 dpi", 1654, 2339, false},
        {"A3 at 600 dpi", 7016, 9921, false},
        {"A3 landscape at 600 dpi", 9921, 7016, false},
        {"a page whose image could not be measured", 0, 0, false},
        {"1,654,000 x 2,339,000", 1654000, 2339000, true},
        {"a strip 20000 long", 20000, 1000, true},
        {"12000 x 12000 (144 Mpx)", 12000, 12000, true},
        {"a negative width", -1654, 2339, true},
        {"the largest int", std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), true},
    };
    for (const Case &c : cases) {
        const QString why = platform::cardPageRefusal(c.width, c.height);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.what << ": " << why.toStdString();
    }
    // The pixel bound follows the image limits of the process.
    const platform::ImageLimits saved = platform::imageLimits();
    platform::ImageLimits limits;
    // 1654 x 2339 is 3,868,706 pixels, so the A4 page accepted in the table above is now over the
    // bound.
    limits.maxPixels = 3000000;
    platform::setImageLimits(limits);
    EXPECT_FALSE(platform::cardPageRefusal(1654, 2339).isEmpty());
    platform::setImageLimits(saved);
    // Records that mark an unknown size by -1 pass the size check.
    EXPECT_TRUE(platform::cardPageSizeRefusal(-1, -1).isEmpty());
    // One unknown side does not excuse the other: 20000 is refused on its own.
    EXPECT_FALSE(platform::cardPageSizeRefusal(-1, 20000).isEmpty());
}

TEST(CardLimits, RegionsBeyondAnyPageAreRefused)
{
    // NaN compares false with any bound, so a plain "greater than" check would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *what;
        double x, y, w, h;
        bool refused;
    };
    // A negative size runs back from its corner: 400 - 300 = 100 and 280 - 80 = 200, the corner of
    // the barcode above.
    const Case cases[] = {
        {"a barcode", 100, 200, 300, 80, false},
        {"negated sizes of a card's size", 400, 280, -300, -80, false},
        {"at the far corner of A3 at 600 dpi", 9800, 7000, 100, 16, false},
        {"x of 3e9", 3e9, 0, 10, 10, true},
        {"width of the largest int", 0, 0, 2147483647.0, 10, true},
        {"height of minus 2e9", 0, 0, 10, -2e9, true},
        {"not a number", nan, 0, 10, 10, true},
    };
    for (const Case &c : cases) {
        const QString why = platform::cardRegionRefusal(c.x, c.y, c.w, c.h);
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.what << ": " << why.toStdString();
    }
}

} // namespace
