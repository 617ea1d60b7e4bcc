// Conversion of a template of another layout into the pages of the engine
// for such cards.
#include "template/ImageDownloader.h"
#include "template/SchemaLoader.h"
#include "template/ThirdCardJson.h"

#include "batch/ImageIntake.h"
#include "schema/SchemaRegions.h"

#include "DQLaunchContext.h"
#include "os/CardLimits.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <cstdlib>

namespace pm {

namespace ms = marlet::schema;

namespace {

using thirdcard::jint;


// Text goes into the schema in the system's local 8-bit encoding. ParseThirdCardSchema turns
// object names back with fromLocal8Bit for its refusal messages, so both directions have to use
// the same encoding.
std::string local8(const QString &s)
{
    return s.toLocal8Bit().toStdString();
}

// The JSON gives the top left corner and the size; the centre is derived here and has to follow
// any later change of the rectangle. With x 100 and width 50, center_x becomes 125. Every number
// passes through jint, so fractions are cut off and a missing value counts as 0.
void setRect(ms::SchemaObject &o, const QJsonObject &json)
{
    o.x = static_cast<float>(jint(json.value(QLatin1String("x"))));
    o.y = static_cast<float>(jint(json.value(QLatin1String("y"))));
    o.width = static_cast<float>(jint(json.value(QLatin1String("width"))));
    o.height = static_cast<float>(jint(json.value(QLatin1String("height"))));
    o.center_x = o.x + o.width * 0.5f;
    o.center_y = o.y + o.height * 0.5f;
}

void setHeader(ms::SchemaObject &o, int id, int type, const QString &name)
{
    o.id = id;
    o.type = type;
    o.name = local8(name);
}

// Running ids of one template, from 10001.
struct IdCounter
{
    int next = 10001;
    // Hands out the current id and then advances: 10001, then 10002. Ids start well above 0, which
    // leaves 0 free as the "no element" result of convertElement.
    int take() { return next++; }
};

ms::SchemaOption makeOption(IdCounter &ids, const QJsonObject &json, const QString &name)
{
    ms::SchemaOption option;
    setHeader(option, ids.take(), ms::kTypeOption, name);
    setRect(option, json);
    option.option_name = local8(json.value(QLatin1String("option_name")).toString());
    option.clip_flag = 0;
    return option;
}

// Option groups of a filled exam number (examNumber) or objective element.
std::vector<ms::SchemaOptionGroup> makeGroups(IdCounter &ids, const QJsonObject &element, int elementId, bool examNumber)
{
    // The prefix carries the engine id of the element, not its objectId from the JSON, so names
    // stay distinct between elements of the same kind.
    const QString prefix = (examNumber ? QStringLiteral("填涂考号") : QStringLiteral("客观题")) + QString::number(elementId);
    std::vector<ms::SchemaOptionGroup> groups;
    int j = 0;
    for (const QJsonValue &gv : element.value(QLatin1String("groups")).toArray()) {
        ++j;
        const QJsonObject go = gv.toObject();
        const QString groupWord = examNumber ? QStringLiteral("第%1位考号").arg(j) : QStringLiteral("第%1组").arg(j);
        ms::SchemaOptionGroup group;
        int k = 0;
        // Options are built before their group takes an id, so a group's id follows those of its
        // options. If the next id is 10010 and the group has four options, they get 10010 to 10013
        // and the group gets 10014. The end-to-end test counts back over these ids, so the order
        // matters.
        for (const QJsonValue &ov : go.value(QLatin1String("options")).toArray())
            group.options.push_back(makeOption(ids, ov.toObject(),
                                               prefix + QLatin1Char(',') + groupWord + QStringLiteral(",第%1选项").arg(++k)));
        setHeader(group, ids.take(), ms::kTypeOptionGroup, prefix + groupWord);
        setRect(group, go);
        group.reserved = 0;
        group.label = local8(groupWord);
        groups.push_back(std::move(group));
    }
    return groups;
}

// T has to derive from ms::SchemaObject, since the header and rectangle are set through that base.
// The id is taken once and also ends the name, which ties a name in a message to one element.
template <typename T>
std::shared_ptr<T> makeElement(IdCounter &ids, int type, const QString &namePrefix, const QJsonObject &json)
{
    auto e = std::make_shared<T>();
    const int id = ids.take();
    setHeader(*e, id, type, namePrefix + QString::number(id));
    setRect(*e, json);
    return e;
}

// An element appended to the page's schema objects.
template <typename T>
std::shared_ptr<T> addElement(IdCounter &ids, int type, const QString &namePrefix, const QJsonObject &json,
                              ms::SchemaPage &page)
{
    // The page and the caller share the same object, so convertElement can still fill in groups or
    // option names after the element has been appended.
    auto e = makeElement<T>(ids, type, namePrefix, json);
    page.elements.push_back(e);
    return e;
}

// The elements of one page, in element order; returns the id to record for
// the editor object (the seal area's for exam numbers), 0 for none.
int convertElement(IdCounter &ids, const QJsonObject &eo, ms::SchemaPage &page)
{
    // A missing or non-numeric type is read as 0 and so ends in the default branch.
    switch (jint(eo.value(QLatin1String("type")))) {
    case 1: {
        // Locate points are kept in a list of their own on the page and do not appear among its
        // elements.
        ms::SchemaObject point;
        const int id = ids.take();
        setHeader(point, id, ms::kTypeLocatePoint, QStringLiteral("定位点") + QString::number(id));
        setRect(point, eo);
        page.locate_points.push_back(point);
        return id;
    }
    case 4: {
        auto e = addElement<ms::SchemaAbsentFlag>(ids, ms::kTypeAbsentFlag, QStringLiteral("缺考标记"), eo, page);
        e->option_name = "Q";
        return e->id;
    }
    case 5: {
        // One exam number object becomes two elements over the same rectangle: the number to read
        // and the seal area. The groups must be made between them, because the seal's id comes
        // last. For an exam number with id 10003 and two groups of ten options, the 22 ids 10004
        // to 10025 go to options and groups, and the seal gets 10026, which is returned.
        auto e = addElement<ms::SchemaOmrExamNumber>(ids, ms::kTypeOmrExamNumber, QStringLiteral("填涂考号"), eo, page);
        e->groups = makeGroups(ids, eo, e->id, true);
        return addElement<ms::SchemaMosaic>(ids, ms::kTypeMosaic, QStringLiteral("填涂密封区"), eo, page)->id;
    }
    // As with the filled exam number, the seal area shares the rectangle and its id is the one
    // returned; the barcode element itself has the id just before it.
    case 6:
        addElement<ms::SchemaBarcodeExamNumber>(ids, ms::kTypeBarcodeExamNumber, QStringLiteral("条码"), eo, page);
        return addElement<ms::SchemaMosaic>(ids, ms::kTypeMosaic, QStringLiteral("条码密封区"), eo, page)->id;
    case 7: {
        auto e = addElement<ms::SchemaObjective>(ids, ms::kTypeObjective, QStringLiteral("客观题"), eo, page);
        e->groups = makeGroups(ids, eo, e->id, false);
        return e->id;
    }
    case 8:
        return addElement<ms::SchemaSubjective>(ids, ms::kTypeSubjective, QStringLiteral("主观题"), eo, page)->id;
    case 9: {
        auto e = addElement<ms::SchemaOptional>(ids, ms::kTypeOptional, QStringLiteral("选做题"), eo, page);
        // The groups are flattened into one option list. The group number survives only in the
        // option's name, and no id is taken for a group, unlike in makeGroups.
        int j = 0;
        for (const QJsonValue &gv : eo.value(QLatin1String("groups")).toArray()) {
            ++j;
            int k = 0;
            for (const QJsonValue &ov : gv.toObject().value(QLatin1String("options")).toArray())
                e->options.push_back(makeOption(
                    ids, ov.toObject(),
                    QStringLiteral("选做题%1,第%2组,第%3选项").arg(e->id).arg(j).arg(++k)));
        }
        return e->id;
    }
    case 10:
        return addElement<ms::SchemaMosaic>(ids, ms::kTypeMosaic, QStringLiteral("密封区"), eo, page)->id;
    case 11:
        return addElement<ms::SchemaVerifyArea>(ids, ms::kTypeVerifyArea, QStringLiteral("验证区"), eo, page)->id;
    default:
        // An unknown type adds nothing to the page and takes no id, so the numbering of the
        // elements after it is the same as if it were not there.
        return 0;
    }
}

// Returns false so that a caller can store the reason and leave in one statement. A null failure
// pointer is allowed and drops the reason.
bool refuse(QString *failure, const QString &why)
{
    if (failure)
        *failure = why;
    return false;
}

} // namespace

// Parses the whole text but looks only at schema_type. A missing or non-string value reads as an
// empty string and does not match, so such a template is simply not of this kind.
bool DefaultSchemaLoader::isThirdCardTemplate(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && doc.isObject() &&
           doc.object().value(QLatin1String("schema_type")).toString() == QLatin1String("thirdcardschema");
}

QString DefaultSchemaLoader::pageImageUrl(const QString &objectName)
{
    QString base;
    DQLaunchContext::GetInstance()->GetObjectStorage(base);
    // Exactly one slash is added when the base lacks one. An empty base is left alone, so the
    // result is then the bare object name.
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + objectName;
}

// Picks the resolution whose paper size in pixels is closest to the page, adding the differences
// in width and height. A page of 1654 by 2339 is compared with A4 at 200 dpi, 1653 by 2338, at a
// distance of 2, and gets 200. There is no upper bound on the distance, so an odd size still gets
// one of the three values.
int DefaultSchemaLoader::estimateDpi(int width, int height)
{
    struct Paper
    {
        int widthMm;
        int heightMm;
    };
    // A4, A3 and 8K, portrait then landscape, each at 150, 200 and 250 dpi.
    static const Paper papers[] = {{210, 297}, {297, 210}, {297, 420}, {420, 297}, {270, 390}, {390, 270}};
    static const int resolutions[] = {150, 200, 250};
    int best = 0;
    long long bestDistance = -1;
    for (const Paper &paper : papers) {
        for (int dpi : resolutions) {
            const int w = static_cast<int>(static_cast<float>(paper.widthMm * dpi) / 25.4f);
            const int h = static_cast<int>(static_cast<float>(paper.heightMm * dpi) / 25.4f);
            // The sizes come straight from the JSON and are not yet checked when this runs, so the
            // subtraction is done in 64 bits, where extreme int values cannot overflow.
            const long long distance = std::llabs(static_cast<long long>(width) - w) +
                                       std::llabs(static_cast<long long>(height) - h);
            // A negative bestDistance means nothing has been compared yet, so the first candidate
            // is taken. The strict comparison keeps the earlier entry on a tie, which makes the
            // order of both tables part of the result.
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = dpi;
            }
        }
    }
    return best;
}

// Fills the schema in place: first the question index, then page by page the engine's objects and
// images. A refusal on a later page leaves the earlier results in the schema, so its content
// counts only when true is returned. The reason is set for a bad page, region or image; unreadable
// JSON or another schema_type returns false without touching it.
bool DefaultSchemaLoader::ParseThirdCardSchema(const QString &json, const QSharedPointer<ThirdCardSchema> &schema,
                                               QString *failure)
{
    if (!schema)
        return false;
    // Page images are held to the limits of scanned pages, as the settings
    // give them now.
    loadImageLimits();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("schema_type")).toString() != QLatin1String("thirdcardschema"))
        return false;

    parseThirdCardQuestions(root, schema->questions, schema->virtualQuestions, schema->surfaces,
                            schema->objectiveItems, schema->subjectiveAreas, schema->optionalAreas,
                            schema->answerGroups);

    // One counter serves the whole template, so ids do not repeat between pages. The reverse map
    // built at the end depends on that.
    IdCounter ids;
    int index = 0;
    for (const QJsonValue &sv : root.value(QLatin1String("surfaces")).toArray()) {
        const QJsonObject so = sv.toObject();
        ms::SchemaPage page;
        page.id = ids.take();
        page.type = ms::kTypePage;
        page.surface_num = jint(so.value(QLatin1String("surfaceNum")));
        page.name = local8(QStringLiteral("第%1面").arg(page.surface_num));
        page.index = index++;
        page.width = jint(so.value(QLatin1String("width")));
        page.height = jint(so.value(QLatin1String("height")));
        page.dpi = static_cast<float>(estimateDpi(page.width, page.height));
        const QString pageWord = QStringLiteral("第%1面").arg(page.surface_num);

        // Sizes no card has are refused before anything is fetched or sized
        // from them.
        const QString badPage = platform::cardPageRefusal(page.width, page.height);
        if (!badPage.isEmpty())
            return refuse(failure, QStringLiteral("三方题卡的%1不是题卡的页面(%2)").arg(pageWord, badPage));

        // The locate image takes its id before the elements.
        auto image = std::make_shared<ms::SchemaLocateImage>();
        // On the first surface the page has 10001, this image 10002, and the elements start at
        // 10003.
        image->id = ids.take();
        image->type = ms::kTypeLocateImage;
        image->name = local8(QStringLiteral("图片模板定位") + QString::number(image->id));
        image->reserved1 = 0;
        image->reserved2 = 0;

        for (const QJsonValue &ev : so.value(QLatin1String("elements")).toArray()) {
            const QJsonObject eo = ev.toObject();
            const int id = convertElement(ids, eo, page);
            // Objects without an engine element get no entry, so looking them up with value()
            // gives 0.
            if (id != 0)
                schema->elementIdByObjectId.insert(jint(eo.value(QLatin1String("objectId"))), id);
        }
        QString badRegion;
        ms::forEachRegion(page, [&badRegion](const ms::SchemaObject &o) {
            // The walk visits every region even after a failure; this check keeps the first
            // refusal from being overwritten by later ones. The regions are checked before the
            // image is fetched.
            if (badRegion.isEmpty()) {
                const QString why = platform::cardRegionRefusal(o.x, o.y, o.width, o.height);
                if (!why.isEmpty())
                    badRegion = QString::fromLocal8Bit(o.name.c_str()) + QStringLiteral(":") + why;
            }
        });
        if (!badRegion.isEmpty())
            return refuse(failure, QStringLiteral("三方题卡%1的区域不是题卡的区域(%2)").arg(pageWord, badRegion));

        const QString objectName = so.value(QLatin1String("rotated_img_objname")).toString();
        const QString url = pageImageUrl(objectName);
        QByteArray bytes;
        QString why;
        if (objectName.isEmpty()) {
            why = QStringLiteral("the page has no image name");
        } else {
            ImageDownloader downloader(url);
            // The download has to finish before its outcome or bytes are read.
            downloader.wait();
            if (downloader.success())
                bytes = downloader.bytes();
            else
                why = downloader.error();
        }
        // This covers a missing image name, a failed download and a download that yielded no
        // bytes. One page without an image refuses the whole template.
        if (bytes.isEmpty()) {
            qWarning().noquote() << QStringLiteral("下载模板图片失败!") << url << why;
            return refuse(failure, QStringLiteral("三方题卡的模板图片无法获取(%1: %2)")
                                       .arg(objectName.isEmpty() ? pageWord : objectName, why));
        }
        image->image_data.assign(bytes.constBegin(), bytes.constEnd());
        bytes = QByteArray(); // held once, in the page
        page.page_image = image;

        // Only a page that passed all checks and has its image gets here, so the pages keep the
        // order of the JSON surfaces.
        schema->pages.push_back(std::move(page));
    }

    // Built after the last page, when the forward map is complete. For objects with a seal area,
    // the seal's id is the one that leads back to the objectId.
    for (auto it = schema->elementIdByObjectId.constBegin(); it != schema->elementIdByObjectId.constEnd(); ++it)
        schema->objectIdByElementId.insert(it.value(), it.key());
    return true;
}

} // namespace pm
