// The template image of a surface: which boxes are drawn for each region
// type, their size and colours (fills add up where boxes overlap), the
// own-card scale from 115 to 200 dpi, and the pages that give no image.
#include "BatchTestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace pm;

namespace {

// Alpha of n translucent fills laid on each other.
int fillAlpha(int n)
{
    double a = 0;
    for (int i = 0; i < n; ++i)
        a = 56 / 255.0 + a * (1 - 56 / 255.0);
    return int(a * 255 + 0.5);
}

void expectFill(const QImage &img, int x, int y, int fills)
{
    const QColor c = img.pixelColor(x, y);
    EXPECT_NEAR(c.alpha(), fillAlpha(fills), 2) << x << "," << y;
    if (fills > 0) {
        // Colours round through premultiplied blending.
        EXPECT_NEAR(c.red(), 43, 4) << x << "," << y;
        EXPECT_NEAR(c.green(), 212, 4) << x << "," << y;
        EXPECT_NEAR(c.blue(), 141, 4) << x << "," << y;
    }
}

void expectOutline(const QImage &img, int x, int y)
{
    const QColor c = img.pixelColor(x, y);
    EXPECT_GE(c.alpha(), 178) << x << "," << y;
    EXPECT_NEAR(c.green(), 212, 3) << x << "," << y;
}

QJsonObject box(int x, int y, int w, int h)
{
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

QJsonObject element(int type, QJsonObject b, QJsonArray groups = {})
{
    b.insert("type", type);
    if (!groups.isEmpty())
        b.insert("groups", groups);
    return b;
}

// Two rows of four options at top, each row a group.
QJsonArray twoRows(int left, int top)
{
    QJsonArray groups;
    for (int g = 0; g < 2; ++g) {
        QJsonObject group = box(left + 10, top + 10 + 80 * g, 280, 40);
        QJsonArray options;
        for (int k = 0; k < 4; ++k)
            options.append(box(left + 20 + 60 * k, top + 15 + 80 * g, 40, 30));
        group.insert("options", options);
        groups.append(group);
    }
    return groups;
}

QString templateText(const QJsonArray &elements, int surfaceNum = 1, int w = 400, int h = 300)
{
    QJsonObject page{{"surfaceNum", surfaceNum}, {"width", w}, {"height", h}, {"elements", elements}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"surfaces", QJsonArray{page}}}).toJson());
}

class TemplateImage : public ::testing::Test
{
protected:
    void useThirdCard(const QString &json)
    {
        auto s = QSharedPointer<ThirdCardSchema>::create();
        s->templateJson = json;
        exam->loader->current = s;
    }
    void useOwnCard(const QLNFMarkCardStruct &card)
    {
        auto s = QSharedPointer<NorvelSchema>::create();
        s->card = card;
        exam->loader->current = s;
    }

    QTemporaryDir root;
    rtest::ExamDb db{{}, {1}};
    QSharedPointer<btest::TestExam> exam = QSharedPointer<btest::TestExam>::create(db.dao, nullptr);
    QSharedPointer<BatchEngine> batch = btest::makeBatch(exam, root.path());
};

TEST_F(TemplateImage, OptionGroupAndElementEachFilledOnce)
{
    for (int type : {4, 5, 7, 9}) {
        useThirdCard(templateText({element(type, box(10, 10, 300, 200), twoRows(10, 10))}));
        const QImage img = batch->GetTemplateImage(1);
        ASSERT_FALSE(img.isNull()) << type;
        EXPECT_EQ(img.size(), QSize(400, 300));
        EXPECT_TRUE(img.hasAlphaChannel());
        // Every option of both rows: option, group and element.
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                expectFill(img, 30 + 60 * k + 20, 25 + 80 * g + 15, 3);
        expectFill(img, 30 + 40 + 10, 40, 2); // in the group between two options
        expectFill(img, 150, 80, 1);           // in the element between the groups
        expectFill(img, 350, 250, 0);          // outside
        expectOutline(img, 10, 150);           // the element's left edge
        expectOutline(img, 309, 150);          // its right edge (x + width - 1)
        expectOutline(img, 30, 40);            // an option's left edge
        expectOutline(img, 69, 40);            // and its right edge
    }
}

TEST_F(TemplateImage, RegionTypesDrawnAsWholeBoxesOrNotAtAll)
{
    QJsonArray elements;
    const std::vector<int> whole = {1, 6, 8, 10};
    for (size_t i = 0; i < whole.size(); ++i)
        elements.append(element(whole[i], box(10 + 90 * int(i), 10, 60, 60), twoRows(0, 0)));
    for (int type : {2, 3, 11, 12, 0})
        elements.append(element(type, box(10, 150, 300, 100), twoRows(10, 150)));
    useThirdCard(templateText(elements));
    const QImage img = batch->GetTemplateImage(1);
    ASSERT_FALSE(img.isNull());
    for (size_t i = 0; i < whole.size(); ++i)
        expectFill(img, 40 + 90 * int(i), 40, 1); // the element only, not its groups
    for (int y = 140; y < 300; y += 3)
        for (int x = 0; x < 400; x += 3)
            ASSERT_EQ(img.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

TEST_F(TemplateImage, OnlyUndrawnTypesGiveATransparentPage)
{
    useThirdCard(templateText({element(2, box(10, 10, 50, 50)), element(3, box(70, 10, 50, 50)),
                               element(11, box(130, 10, 50, 50))},
                              3, 120, 90));
    const QImage img = batch->GetTemplateImage(3);
    ASSERT_EQ(img.size(), QSize(120, 90));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_EQ(img.pixelColor(x, y).alpha(), 0);
}

TEST_F(TemplateImage, NoImageWithoutThePageOrATemplate)
{
    EXPECT_TRUE(batch->GetTemplateImage(1).isNull()); // no template
    useThirdCard(templateText({element(1, box(1, 1, 5, 5))}, 1));
    EXPECT_TRUE(batch->GetTemplateImage(2).isNull());
    useThirdCard(QStringLiteral("not json"));
    EXPECT_TRUE(batch->GetTemplateImage(1).isNull());
    useThirdCard(templateText({}, 1, 0, 10)); // a page without size
    EXPECT_TRUE(batch->GetTemplateImage(1).isNull());
    auto kind2 = QSharedPointer<SchemaBase>::create();
    kind2->kind = 2;
    exam->loader->current = kind2;
    EXPECT_TRUE(batch->GetTemplateImage(1).isNull());
    useOwnCard({});
    EXPECT_TRUE(batch->GetTemplateImage(1).isNull());
}

QLNFPosInfo pos(int x, int y, int w, int h)
{
    QLNFPosInfo p;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    return p;
}

TEST_F(TemplateImage, OwnCardBoxesScaledFrom115To200Dpi)
{
    QLNFMarkCardStruct card;
    QLNFOneSurfaceInfo surface;
    surface.surfaceNum = 2;
    surface.width = 1150;
    surface.height = 1610;
    QLNFOnePageInfo page;
    page.locationInfo.push_back({1, pos(115, 230, 115, 57)});
    page.examinationType = 2;
    page.examineeIDInfo.idPos = pos(460, 115, 230, 230);
    QLNFOneRowColInfo row;
    row.oneRowColInput.push_back({"0", pos(480, 130, 23, 23)});
    page.examineeIDInfo.idRows.push_back(row);
    page.barCodePos = pos(800, 100, 100, 100); // not drawn with a bubble grid
    QLNFOneQuestionBlock block;
    QLNFOneSubjective sub;
    sub.subjectivePos = pos(115, 690, 575, 115);
    sub.visibility = 1;
    sub.markType = 3;
    sub.scoreGrid.x = 805.9f;
    sub.scoreGrid.y = 690.7f;
    sub.scoreGrid.width = 115.9f;
    sub.scoreGrid.height = 57.9f;
    block.subjectives.push_back(sub);
    page.questionBlocks.push_back(block);
    surface.pages.push_back(page);
    card.surfaces.push_back(surface);
    useOwnCard(card);

    EXPECT_TRUE(batch->GetTemplateImage(1).isNull());
    const QImage img = batch->GetTemplateImage(2);
    ASSERT_EQ(img.size(), QSize(2000, 2800));
    // (115, 230, 115, 57) -> (200, 400, 200, 99): rows 400..498.
    expectFill(img, 300, 450, 1);
    expectOutline(img, 200, 450);
    expectOutline(img, 399, 450);
    expectOutline(img, 300, 498);
    expectFill(img, 300, 503, 0);
    // The exam-number grid and its bubble: two fills inside the bubble.
    expectFill(img, 480 * 200 / 115 + 20, 130 * 200 / 115 + 20, 2);
    expectFill(img, 460 * 200 / 115 + 150, 115 * 200 / 115 + 150, 1);
    // The bar-code box is not drawn for a bubble grid.
    expectFill(img, 850 * 200 / 115, 150 * 200 / 115, 0);
    // The floating score box, truncated: (805, 690, 115, 57) scaled.
    expectFill(img, 805 * 200 / 115 + 100, 690 * 200 / 115 + 50, 1);
    expectFill(img, 300, 690 * 200 / 115 + 100, 1); // the answer area
}

} // namespace
