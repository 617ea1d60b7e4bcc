/*
 * Turns the page result of a parse into what is kept for a surface: status bits with the student
 * number, a JSON document, result rows and, for a turned page, a replaced image file. Regions are
 * told apart by numeric type codes, and their element ids are translated through a lookup built
 * from the template, which setSchema must supply before questions can be matched. The JSON holds
 * the results twice, once as the engine gave them and once regrouped by question for cutting
 * images and reading answers. An outcome of another kind is left alone by the handler's methods.
 */
#include "result/ThirdCardResultHandler.h"

#include "result/PageResult.h"
#include "result/SurfaceStatus.h"
#include "os/WholeFile.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace pm {

namespace mr = marlet::result;

namespace {

// The engine's strings are read in the local 8-bit encoding. The length is passed along, so the
// conversion does not depend on a terminator.
QString localText(const std::string &s) { return QString::fromLocal8Bit(s.data(), int(s.size())); }

// The transform keys, merged into an object.
void putTransform(QJsonObject &o, const mr::CorrectedImageTransform &t)
{
    QJsonArray rows;
    // The matrix is stored flat, row after row, and is written as three rows of three: row 1 takes
    // elements 3, 4 and 5.
    for (int r = 0; r < 3; ++r)
        rows.append(QJsonArray{t.perspectiveTransformMat[r * 3], t.perspectiveTransformMat[r * 3 + 1],
                               t.perspectiveTransformMat[r * 3 + 2]});
    o.insert("dest_width", t.dest_width);
    o.insert("dest_height", t.dest_height);
    o.insert("perspectiveTransformMat", rows);
}

// Used where the transform is an object of its own. The cut and mosaic areas call putTransform
// directly, since there the same keys lie beside the area's other keys.
QJsonObject transformToJson(const mr::CorrectedImageTransform &t)
{
    QJsonObject o;
    putTransform(o, t);
    return o;
}

void putCorrected(QJsonObject &o, const mr::RegionResult &r)
{
    o.insert("corrected_x", r.corrected_x);
    o.insert("corrected_y", r.corrected_y);
    o.insert("corrected_width", r.corrected_width);
    o.insert("corrected_height", r.corrected_height);
}

QJsonObject regionFields(const mr::RegionResult &r)
{
    QJsonObject o{{"schema_obj_id", r.schema_obj_id},
                  {"schema_obj_type", r.schema_obj_type},
                  {"schema_obj_name", localText(r.schema_obj_name)},
                  {"result_type", r.result_type},
                  {"x", r.x},
                  {"y", r.y},
                  {"width", r.width},
                  {"height", r.height}};
    putCorrected(o, r);
    return o;
}

QJsonObject optionToJson(const mr::OptionResult &op)
{
    QJsonObject o = regionFields(op);
    o.insert("is_selected", op.is_selected);
    o.insert("option_name", localText(op.option_name));
    return o;
}

QJsonArray optionsToJson(const std::vector<mr::OptionResult> &options)
{
    QJsonArray a;
    for (const mr::OptionResult &op : options)
        a.append(optionToJson(op));
    return a;
}

// The selected ids and the selected text are copied as the engine gave them; they are not worked
// out again from the is_selected flags of the options.
void putOptionSet(QJsonObject &o, const mr::SchemaOptionalResult &g)
{
    o.insert("options_result", optionsToJson(g.options_result));
    QJsonArray ids;
    for (int id : g.selected_obj_ids)
        ids.append(id);
    o.insert("selected_obj_ids", ids);
    o.insert("selected_options", localText(g.selected_options));
}

QJsonObject groupToJson(const mr::SchemaOptionalResult &g)
{
    QJsonObject o = regionFields(g);
    putOptionSet(o, g);
    return o;
}

// Two result classes carry groups, and the caller holds just the base class, so the real class is
// found by dynamic_cast. Null means the region has no groups at all, which is different from an
// empty list.
const std::vector<mr::SchemaOptionalResult> *groupsOf(const mr::RegionResult &r)
{
    if (const auto *o = dynamic_cast<const mr::ObjectiveResult *>(&r))
        return &o->group_results;
    if (const auto *e = dynamic_cast<const mr::OmrExamNumberResult *>(&r))
        return &e->group_results;
    return nullptr;
}

QJsonArray groupsToJson(const mr::RegionResult &r)
{
    QJsonArray a;
    if (const auto *groups = groupsOf(r))
        for (const mr::SchemaOptionalResult &g : *groups)
            a.append(groupToJson(g));
    return a;
}

// The type code decides which keys are written, and the class is checked separately by
// dynamic_cast. When the two do not agree the keys are still there with empty or zero values, so a
// reader can rely on the shape for a given code.
QJsonObject regionResultToJson(const mr::RegionResult &r)
{
    switch (r.result_type) {
    case 20002:
    case 20004:
    case 20005:
    case 20014:
    case 20016:
        return regionFields(r);
    case 20006: {
        QJsonObject o = regionFields(r);
        o.insert("group_results", groupsToJson(r));
        const auto *e = dynamic_cast<const mr::OmrExamNumberResult *>(&r);
        o.insert("result", e ? localText(e->result) : QString());
        return o;
    }
    case 20009: {
        QJsonObject o = regionFields(r);
        const auto *b = dynamic_cast<const mr::BarcodeExamNumberResult *>(&r);
        o.insert("orientation", b ? b->orientation : 0);
        o.insert("result", b ? localText(b->result) : QString());
        return o;
    }
    case 20010: {
        QJsonObject o = regionFields(r);
        const auto *b = dynamic_cast<const mr::BarcodeExamNumberResult *>(&r);
        o.insert("result", b ? localText(b->result) : QString());
        return o;
    }
    case 20011: {
        QJsonObject o = regionFields(r);
        const auto *a = dynamic_cast<const mr::AbsenResult *>(&r);
        o.insert("is_selected", a ? a->is_selected : false);
        o.insert("option_name", a ? localText(a->option_name) : QString());
        return o;
    }
    case 20012:
    case 30008: {
        QJsonObject o = regionFields(r);
        o.insert("group_results", groupsToJson(r));
        return o;
    }
    case 20013:
    case 30007: {
        QJsonObject o = regionFields(r);
        // A region of another class is written with a default option set, so options_result,
        // selected_obj_ids and selected_options are present in both cases.
        if (const auto *g = dynamic_cast<const mr::SchemaOptionalResult *>(&r))
            putOptionSet(o, *g);
        else
            putOptionSet(o, mr::SchemaOptionalResult());
        return o;
    }
    case 20015: {
        QJsonObject o = regionFields(r);
        const auto *g = dynamic_cast<const mr::SchemaGridScoreResult *>(&r);
        o.insert("score", g ? localText(g->score) : QString());
        return o;
    }
    default:
        // An unknown type becomes an empty object, not a gap, so the positions in the written
        // array stay those of the engine's list.
        return QJsonObject();
    }
}

// What is gathered for one virtualMcsn while the regions are walked. Several regions can add to
// the same entry; one made just by an optional choice keeps isObjective at 0 and an empty
// recognitionItem.
struct VirtualEntry
{
    int isObjective = 0;
    QString recognitionItem;
    QString additional;
};

} // namespace

// Works in two passes over the page's regions: the first copies them as they are into
// surface_parse_result, the second looks them up in the template to build the cut areas, the
// mosaic areas and the results per virtualMcsn. A region the lookup does not know stays in the
// first part and is left out of the second.
QString buildThirdCardSurfaceJson(const ThirdCardLookup &lookup, const ThirdCardParseOutcome &outcome)
{
    // Stands in for a missing page result, so the document still gets its full set of keys with
    // default values. It is static because page is a reference and must not refer to a temporary.
    static const mr::PageResult kEmpty;
    const mr::PageResult &page = outcome.pageResult ? *outcome.pageResult : kEmpty;

    QJsonObject doc{{"batch", outcome.batchNo},
                    {"imgpath", outcome.imagePath},
                    {"surface_id", outcome.surfaceId},
                    {"batch_id", outcome.batchNo},
                    {"batch_sheet_no", outcome.batchSheetNo},
                    {"batch_surface_no", outcome.batchSurfaceNo},
                    {"surface_num", outcome.matchedSurface}};

    QJsonArray objResult;
    for (const auto &r : page.objResult)
        objResult.append(r ? regionResultToJson(*r) : QJsonObject());
    doc.insert("surface_parse_result",
               QJsonObject{{"schema_obj_id", page.schema_obj_id},
                           {"schema_obj_type", page.schema_obj_type},
                           {"schema_obj_name", localText(page.schema_obj_name)},
                           {"result_type", page.result_type},
                           {"corrected_img_width", page.corrected_img_width},
                           {"corrected_img_height", page.corrected_img_height},
                           {"image_orientation", page.image_orientation},
                           {"match_surface_num", page.match_surface_num},
                           {"parse_success", page.parse_success},
                           {"corrected_img_transform", transformToJson(page.corrected_img_transform)},
                           {"objResult", objResult}});

    // An ordered map, so virtual_mcsn_results comes out by ascending virtualMcsn whatever the
    // order of the regions: 12 met before 3 is still written after it.
    std::map<int, VirtualEntry> entries;
    // Optional choices are collected apart and merged after the loop, so an optional area may come
    // before or after the region of the question it belongs to.
    std::map<int, QStringList> additional;
    QJsonArray cutAreas, mosaicAreas;
    for (const auto &rp : page.objResult) {
        if (!rp)
            continue;
        const mr::RegionResult &r = *rp;
        // Results carry element ids while the areas and questions are filed under template object
        // ids, so this step comes first. The mosaic case does not use it and works for an element
        // the lookup lacks.
        const auto objectIt = lookup.objectIdByElementId.find(r.schema_obj_id);
        switch (r.result_type) {
        case 20012: {
            if (objectIt == lookup.objectIdByElementId.end())
                break;
            const auto *groups = groupsOf(r);
            if (!groups)
                break;
            for (size_t k = 0; k < groups->size(); ++k) {
                // Items are numbered from 1 in the key and groups from 0 in the list: the group at
                // index 0 is looked up as item 1. A group without a question is skipped without
                // shifting the numbers of those after it.
                const auto item = lookup.objectiveItems.find(objectiveItemKey(objectIt.value(), int(k) + 1));
                if (item == lookup.objectiveItems.end())
                    continue;
                const ThirdCardQuestionRef &q = item.value();
                const mr::SchemaOptionalResult &g = (*groups)[k];
                // If two groups lead to the same virtualMcsn, the later one replaces the
                // recognised text, while each still adds its own cut area.
                VirtualEntry &e = entries[q.virtualMcsn];
                e.isObjective = 1;
                e.recognitionItem = localText(g.selected_options);
                QJsonObject area;
                putTransform(area, g.corrected_img_transform);
                area.insert("virtualMcsns", QJsonArray{q.virtualMcsn});
                area.insert("mcsns", QJsonArray{q.mcsn});
                area.insert("partial", 0);
                // Question code 5 with mcsn 12 gives q5_12.jpg.
                area.insert("imgName", QStringLiteral("q%1_%2.jpg").arg(q.question_code).arg(q.mcsn));
                area.insert("surfaces", QJsonArray{outcome.matchedSurface});
                area.insert("surfaceNum", outcome.matchedSurface);
                area.insert("options_result", optionsToJson(g.options_result));
                putCorrected(area, g);
                cutAreas.append(area);
            }
            break;
        }
        case 20013: {
            if (objectIt == lookup.objectIdByElementId.end())
                break;
            const auto areaIt = lookup.optionalAreas.find(objectIt.value());
            const auto *opt = dynamic_cast<const mr::SchemaOptionalResult *>(&r);
            if (areaIt == lookup.optionalAreas.end() || !opt)
                break;
            // Options and choices are matched by position, and the loop ends at the first selected
            // option: with the second and third both selected, just choices.at(1) is used.
            for (size_t i = 0; i < opt->options_result.size(); ++i) {
                if (!opt->options_result[i].is_selected)
                    continue;
                // An option without a choice in the template counts as none.
                if (int(i) < areaIt->choices.size())
                    for (const ThirdCardQuestionRef &q : areaIt->choices.at(int(i)))
                        additional[q.virtualMcsn] << QString::number(q.mcsn);
                break;
            }
            break;
        }
        case 20014: {
            if (objectIt == lookup.objectIdByElementId.end())
                break;
            const auto areaIt = lookup.subjectiveAreas.find(objectIt.value());
            if (areaIt == lookup.subjectiveAreas.end())
                break;
            const ThirdCardSubjectiveAreaRef &a = areaIt.value();
            QJsonArray virtualMcsns, mcsns, surfaces;
            for (int v : a.virtualMcsns) {
                // Creates the entry even though there is no text to recognise, so the question
                // appears in the results. A text already stored there is kept; just the flag is
                // set.
                entries[v].isObjective = 0;
                virtualMcsns.append(v);
            }
            for (int m : a.mcsns)
                mcsns.append(m);
            for (int s : a.surfaceNums)
                surfaces.append(s);
            // A group spread over several answer areas needs a file name for each part: area 2 of
            // group 3 gives group3_2.jpg, while a group with a single area gives group3.jpg.
            const bool partial = a.groupAreaCount > 1;
            QJsonObject area;
            putTransform(area, r.corrected_img_transform);
            area.insert("virtualMcsns", virtualMcsns);
            area.insert("mcsns", mcsns);
            area.insert("partial", partial ? 1 : 0);
            area.insert("imgName", partial ? QStringLiteral("group%1_%2.jpg").arg(a.groupIndex).arg(a.answerAreaNum)
                                           : QStringLiteral("group%1.jpg").arg(a.groupIndex));
            area.insert("subjective_group_no", a.groupIndex);
            area.insert("subjective_group_part_no", a.answerAreaNum);
            area.insert("subjective_group_surface_nums", surfaces);
            area.insert("surfaceNum", outcome.matchedSurface);
            putCorrected(area, r);
            cutAreas.append(area);
            break;
        }
        case 20016: {
            QJsonObject area;
            putTransform(area, r.corrected_img_transform);
            QJsonArray vertices;
            for (const cv::Point2f &p : r.vertexsOnOrgImg)
                vertices.append(QJsonObject{{"x", double(p.x)}, {"y", double(p.y)}});
            area.insert("vertexsOnOrgImg", vertices);
            mosaicAreas.append(area);
            break;
        }
        default:
            break;
        }
    }
    // The index operator adds an entry when no other region named this virtualMcsn, so a choice is
    // not lost when its question has no region on this page. Choices 4 and 7 are joined as "4,7".
    for (const auto &a : additional)
        entries[a.first].additional = a.second.join(QLatin1Char(','));

    QJsonArray virtualResults;
    for (const auto &e : entries)
        virtualResults.append(QJsonObject{{"virtualMcsn", e.first},
                                          {"isObjective", e.second.isObjective},
                                          {"recognitionItem", e.second.recognitionItem},
                                          {"additionalQuestionRecognitionItem", e.second.additional}});

    doc.insert("surface_cut_info",
               QJsonObject{{"surfaceCorrectInfo",
                            QJsonObject{{"corrected_img_width", page.corrected_img_width},
                                        {"corrected_img_height", page.corrected_img_height},
                                        {"corrected_img_transform_info",
                                         transformToJson(page.corrected_img_transform)}}},
                           {"surfaceCutAreas", cutAreas},
                           {"surfaceMosaicAreas", mosaicAreas},
                           {"surfaceNum", outcome.matchedSurface}});
    doc.insert("virtual_mcsn_results", virtualResults);
    return QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact));
}

// Starts with an empty lookup instead of a null pointer, because resultJson and resultRows
// dereference it without a check and may be called before a template is set.
ThirdCardResultHandler::ThirdCardResultHandler(QSharedPointer<ExamDao> dao)
    : ResultHandlerBase(std::move(dao))
    , m_lookup(QSharedPointer<const ThirdCardLookup>::create())
{
}

ThirdCardResultHandler::~ThirdCardResultHandler() = default;

// A null template puts an empty lookup in place, so questions of the previous template can no
// longer be matched.
void ThirdCardResultHandler::setSchema(QSharedPointer<const SchemaBase> schema)
{
    ResultHandlerBase::setSchema(schema);
    m_lookup = schema ? thirdCardLookupOf(*schema) : QSharedPointer<const ThirdCardLookup>::create();
}

namespace {

// The kind field decides the cast, as static_cast makes no check of its own. Null is returned for
// a missing outcome and for one of another kind, and the callers stop there.
const ThirdCardParseOutcome *thirdCard(const QSharedPointer<ParseOutcome> &outcome)
{
    return outcome && outcome->kind == 1 ? static_cast<const ThirdCardParseOutcome *>(outcome.data()) : nullptr;
}

} // namespace

// Adds bits to status and clears none, so bits set by the caller remain. An outcome of another
// kind leaves both status and examNumber as they were.
void ThirdCardResultHandler::readStudent(QSharedPointer<ParseOutcome> &outcome, const QSqlDatabase &, int &status,
                                         QString &examNumber)
{
    const ThirdCardParseOutcome *o = thirdCard(outcome);
    if (!o)
        return;
    if (o->matchedSurface < 1)
        status |= PRASE_FAIL;
    if (o->blank)
        status |= DONT_MARK;
    // Cleared before the next return, so an unmatched page does not keep a number passed in from
    // outside.
    examNumber = QString();
    if (o->matchedSurface <= 0 || !o->pageResult)
        return;
    bool absent = false;
    const mr::RegionResult *identity = nullptr;
    // This search goes by schema_obj_type, whereas the JSON and the rows go by result_type. An
    // absence mark that is not selected does not end the search, so a later selected one still
    // counts.
    for (const auto &r : o->pageResult->objResult) {
        if (!r)
            continue;
        if (!absent && r->schema_obj_type == 20011) {
            const auto *a = dynamic_cast<const mr::AbsenResult *>(r.get());
            if (a && a->is_selected)
                absent = true;
        }
        // The first identity region in list order wins, even when its number is empty: a barcode
        // that follows an unread number grid is not consulted.
        if (!identity && (r->schema_obj_type == 20006 || r->schema_obj_type == 20009))
            identity = r.get();
    }
    if (absent)
        status |= ABSENT;
    if (identity) {
        // The bit says that the page has an identity region, not that a number was read from it;
        // it is set with an empty examNumber too.
        status |= ID_PAGE;
        if (const auto *e = dynamic_cast<const mr::OmrExamNumberResult *>(identity))
            examNumber = localText(e->result);
        else if (const auto *b = dynamic_cast<const mr::BarcodeExamNumberResult *>(identity))
            examNumber = localText(b->result);
    }
}

// An unmatched page gives an empty string, not a document of default values.
QString ThirdCardResultHandler::resultJson(QSharedPointer<ParseOutcome> &outcome)
{
    const ThirdCardParseOutcome *o = thirdCard(outcome);
    if (!o || o->matchedSurface <= 0)
        return QString();
    return buildThirdCardSurfaceJson(*m_lookup, *o);
}

// Replaces the page file with the engine's upright image. A failed parse and orientation 1 leave
// the file as it is. A failed write is logged and not reported to the caller, since the method
// returns nothing.
void ThirdCardResultHandler::writeSurfaceImage(QSharedPointer<ParseOutcome> &outcome)
{
    const ThirdCardParseOutcome *o = thirdCard(outcome);
    if (!o || !o->pageResult || !o->pageResult->parse_success || o->pageResult->image_orientation == 1)
        return;
    const std::vector<unsigned char> &bytes = o->pageResult->upright_jpeg;
    if (bytes.empty()) // nothing to replace the page with: keep it as scanned
        return;
    // The file is the batch's working copy of the scan; it is replaced whole
    // or not at all.
    QString why;
    if (!platform::writeWholeFile(o->imagePath,
                                  QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())), &why))
        qWarning().noquote() << "the upright page image could not be written to" << o->imagePath << why;
}

// Appends to rows and keeps what is already in it. Regions without a case here, such as the
// subjective areas of type 20014, give no row and appear just in the JSON.
void ThirdCardResultHandler::resultRows(QSharedPointer<ParseOutcome> &outcome, QVector<SurfaceResultRow> &rows)
{
    const ThirdCardParseOutcome *o = thirdCard(outcome);
    if (!o || !o->pageResult)
        return;
    const ThirdCardLookup &lookup = *m_lookup;
    // Rows differ in type, identifier and value; the surface id and the zero status are the same
    // for all rows of the page.
    auto row = [&](const QString &type, const QString &identifier, const QString &value1) {
        SurfaceResultRow r;
        r.surface_id = o->surfaceId;
        r.type = type;
        r.identifier = identifier;
        r.value1 = value1;
        r.result_status = 0;
        rows.append(r);
    };
    for (const auto &rp : o->pageResult->objResult) {
        if (!rp)
            continue;
        const mr::RegionResult &r = *rp;
        const QString id = QString::number(r.schema_obj_id);
        switch (r.result_type) {
        case 20015: {
            const auto *g = dynamic_cast<const mr::SchemaGridScoreResult *>(&r);
            // A row is written even when the score is empty, so an unread region still leaves its
            // trace under its element id. The number and code cases below do the same.
            row(QStringLiteral("gridscore_result"), id, g ? localText(g->score) : QString());
            break;
        }
        case 20006: {
            const auto *e = dynamic_cast<const mr::OmrExamNumberResult *>(&r);
            row(QStringLiteral("omrexamnumber_result"), id, e ? localText(e->result) : QString());
            break;
        }
        case 20009:
        case 20010: {
            const auto *b = dynamic_cast<const mr::BarcodeExamNumberResult *>(&r);
            row(r.result_type == 20009 ? QStringLiteral("barcode_result") : QStringLiteral("qrcode_result"), id,
                b ? localText(b->result) : QString());
            break;
        }
        case 20012: {
            const auto objectIt = lookup.objectIdByElementId.find(r.schema_obj_id);
            const auto *groups = groupsOf(r);
            if (objectIt == lookup.objectIdByElementId.end() || !groups)
                break;
            for (size_t k = 0; k < groups->size(); ++k) {
                // Uses the same key as the JSON, items counted from 1, so both name the same
                // question for a group.
                const auto item = lookup.objectiveItems.find(objectiveItemKey(objectIt.value(), int(k) + 1));
                if (item == lookup.objectiveItems.end())
                    continue;
                const mr::SchemaOptionalResult &g = (*groups)[k];
                row(QStringLiteral("objective_group_result"),
                    QString::number(g.schema_obj_id) + QLatin1Char('_') + item->question_code,
                    localText(g.selected_options));
            }
            break;
        }
        case 20013: {
            const auto objectIt = lookup.objectIdByElementId.find(r.schema_obj_id);
            if (objectIt == lookup.objectIdByElementId.end())
                break;
            const auto areaIt = lookup.optionalAreas.find(objectIt.value());
            if (areaIt == lookup.optionalAreas.end())
                break;
            QStringList perOption;
            if (const auto *opt = dynamic_cast<const mr::SchemaOptionalResult *>(&r))
                for (const mr::OptionResult &op : opt->options_result) {
                    if (!op.is_selected)
                        continue;
                    QStringList numbers;
                    for (const ThirdCardQuestionRef &q : areaIt->questions) {
                        const QString n = QString::number(q.virtualMcsn);
                        // Questions can share a virtualMcsn, and it is listed once: 5, 5 and 6
                        // become "5,6".
                        if (!numbers.contains(n))
                            numbers << n;
                    }
                    perOption << numbers.join(QLatin1Char(','));
                }
            // Selected options are separated by semicolons and the numbers within one by commas.
            // With nothing selected the row is still written, with an empty value. The identifier
            // is the area's template object id, not the element id the simpler cases use.
            row(QStringLiteral("option_group"), QString::number(areaIt->objectId), perOption.join(QLatin1Char(';')));
            break;
        }
        default:
            break;
        }
    }
}

} // namespace pm
