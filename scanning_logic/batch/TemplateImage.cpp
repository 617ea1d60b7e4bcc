// The regions of a template page drawn over a transparent image of the page.
#include "batch/BatchEngine.h"

#include "batch/BatchExam.h"
#include "result/SchemaAccess.h"
#include "template/SchemaLoader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QVector>

#include <exception>

namespace pm {

namespace {

// Own-card templates are laid out at 115 dpi; the drawing is at 200 dpi.
constexpr int kOwnScaleNum = 200;
constexpr int kOwnScaleDen = 115;

// Going through QVariant also accepts a number written as a string, so "12" gives 12 where
// QJsonValue::toInt would give 0. A missing key gives 0.
int jsonInt(const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toVariant().toInt(); }

QRect jsonBox(const QJsonObject &o)
{
    return QRect(QPoint(jsonInt(o, "x"), jsonInt(o, "y")),
                 QSize(jsonInt(o, "width"), jsonInt(o, "height")));
}

// Multiplies before dividing, because 200 / 115 in whole numbers would be 1 and nothing would be
// scaled. Fractions are cut off: 10 becomes 2000 / 115 = 17, and 115 becomes exactly 200.
QRect scaledBox(int x, int y, int w, int h)
{
    return QRect(x * kOwnScaleNum / kOwnScaleDen, y * kOwnScaleNum / kOwnScaleDen,
                 w * kOwnScaleNum / kOwnScaleDen, h * kOwnScaleNum / kOwnScaleDen);
}

QRect scaledBox(const QLNFPosInfo &p) { return scaledBox(p.x, p.y, p.width, p.height); }

// Fills the boxes first and outlines them in a second pass, so no fill covers an outline. The fill
// is translucent and blends, so an option inside a group inside an element shows stronger than the
// element alone.
QImage paintBoxes(QImage image, const QVector<QRect> &boxes)
{
    QPainter painter(&image);
    const QColor fill(43, 212, 141, 56);
    for (const QRect &box : boxes)
        painter.fillRect(box, fill);
    painter.setPen(QPen(QBrush(QColor(43, 212, 141, 178), Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRects(boxes);
    // The painter still refers to this image, so painting has to end before the image is moved out
    // to the caller.
    painter.end();
    return image;
}

// Returns a null image for a size that is not positive or that cannot be allocated; both card
// functions test for that before they collect boxes.
QImage blankPage(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // A new QImage has uninitialised pixels, so the fill is what makes the page transparent.
    image.fill(QColor(255, 255, 255, 0));
    return image;
}

// Draws the first surface with the given number, taking sizes and boxes from the JSON as pixels
// without scaling. JSON that cannot be parsed gives an empty object, so the loop does not run and
// the result is a null image.
QImage thirdCardImage(const QString &json, int surfaceNum)
{
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    for (const QJsonValue &sv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject surface = sv.toObject();
        if (jsonInt(surface, "surfaceNum") != surfaceNum)
            continue;
        QImage image = blankPage(jsonInt(surface, "width"), jsonInt(surface, "height"));
        if (image.isNull())
            return {};
        QVector<QRect> boxes;
        for (const QJsonValue &ev : surface.value(QStringLiteral("elements")).toArray()) {
            const QJsonObject element = ev.toObject();
            switch (jsonInt(element, "type")) {
            case 1: case 6: case 8: case 10:
                boxes << jsonBox(element);
                break;
            // These types add the boxes of their options and groups besides their own. An element
            // with 2 groups of 4 options gives 8 + 2 + 1 = 11 boxes.
            case 4: case 5: case 7: case 9:
                for (const QJsonValue &gv : element.value(QStringLiteral("groups")).toArray()) {
                    const QJsonObject group = gv.toObject();
                    for (const QJsonValue &ov : group.value(QStringLiteral("options")).toArray())
                        boxes << jsonBox(ov.toObject());
                    boxes << jsonBox(group);
                }
                boxes << jsonBox(element);
                break;
            // An element without a type reads as 0 and ends here too, so it is left out of the
            // drawing.
            default:
                break;
            }
        }
        return paintBoxes(image, boxes);
    }
    return {};
}

// Walks the card's structures instead of JSON. The page size and the boxes go through the same 200
// / 115 scaling, which keeps them aligned.
QImage ownCardImage(const QLNFMarkCardStruct &card, int surfaceNum)
{
    for (const QLNFOneSurfaceInfo &surface : card.surfaces) {
        if (surface.surfaceNum != surfaceNum)
            continue;
        // A surface 1150 wide becomes an image 2000 wide.
        QImage image = blankPage(surface.width * kOwnScaleNum / kOwnScaleDen,
                                 surface.height * kOwnScaleNum / kOwnScaleDen);
        if (image.isNull())
            return {};
        QVector<QRect> boxes;
        for (const QLNFOnePageInfo &page : surface.pages) {
            for (const QLNFOneLocation &l : page.locationInfo)
                boxes << scaledBox(l.locationPos);
            // The examination type decides which identification area is drawn: the bar code for 1,
            // the number field with its single cells for 2, neither for other values.
            if (page.examinationType == 1) {
                boxes << scaledBox(page.barCodePos);
            } else if (page.examinationType == 2) {
                boxes << scaledBox(page.examineeIDInfo.idPos);
                for (const QLNFOneRowColInfo &row : page.examineeIDInfo.idRows)
                    for (const QLNFOneItemInfo &item : row.oneRowColInput)
                        boxes << scaledBox(item.itemPos);
            }
            boxes << scaledBox(page.absentPos);
            for (const QLNFOneQuestionBlock &block : page.questionBlocks) {
                for (const QLNFOneObjective &o : block.objectives) {
                    boxes << scaledBox(o.objectivePos);
                    for (const QLNFOneItemInfo &item : o.itemInfo)
                        boxes << scaledBox(item.itemPos);
                }
                for (const QLNFOneSubjective &s : block.subjectives) {
                    boxes << scaledBox(s.subjectivePos);
                    // A score area is added only for a visible question, and its shape follows
                    // markType; the question's own box above is drawn either way.
                    if (s.visibility == 1) {
                        if (s.markType == 2)
                            boxes << scaledBox(s.subjectiveScorePos);
                        else if (s.markType == 3)
                            boxes << scaledBox(int(s.scoreGrid.x), int(s.scoreGrid.y), int(s.scoreGrid.width),
                                               int(s.scoreGrid.height));
                    }
                    // Both flags must be set before the additional question's whole area and its
                    // items are drawn.
                    if (s.isAdditionalQuestion == 1 && s.needAnalyze == 1) {
                        boxes << scaledBox(s.additionalQuestionWholeItemPos);
                        for (const QLNFOneItemInfo &item : s.itemInfo)
                            boxes << scaledBox(item.itemPos);
                    }
                }
            }
        }
        return paintBoxes(image, boxes);
    }
    return {};
}

} // namespace

// Picks the drawing function by the template's kind. A null image is the answer to a missing exam,
// loader or template, another kind, an unknown surface number or an exception, so callers must
// test for it.
QImage BatchEngine::GetTemplateImage(int surfaceNum)
{
    try {
        const QSharedPointer<SchemaLoader> loader = m_exam ? m_exam->getSchemaLoader() : nullptr;
        // This local pointer shares ownership of the template, so it stays alive until the drawing
        // is done.
        const QSharedPointer<const SchemaBase> schema = loader ? loader->schema() : nullptr;
        if (!schema)
            return {};
        if (schema->kind == 1)
            return thirdCardImage(schema->templateJson, surfaceNum);
        if (schema->kind == 0)
            return ownCardImage(norvelCardOf(*schema), surfaceNum);
    } catch (const std::exception &e) {
        qCritical("BatchEngine: template image of page %d failed: %s", surfaceNum, e.what());
    } catch (...) {
        qCritical("BatchEngine: template image of page %d failed", surfaceNum);
    }
    return {};
}

} // namespace pm
