/*
 * Turns two kinds of server JSON, an answer-card template and an exam-subject reply, into plain
 * records. Both entry points parse the text, refuse a top level that is not an object, then walk
 * the tree from the outside in, with a function for each nested record that returns it by value.
 * Field values pass through small readers that put 0, empty text or an empty container in place of
 * a missing or wrongly typed value, so one bad field does not stop the rest. No state is kept
 * between calls.
 */
#include "QLNJsonHelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// A JSON number with a whole value in int range gives that value; anything
// else gives 0.
int integer(const QJsonValue& v)
{
    // 12 and 12.0 give 12, while 12.5, the text "12" and a missing key give 0, so callers cannot
    // tell an unreadable value from a stored 0.
    return v.toInt(0);
}

// Converts to the platform's local 8-bit encoding, so the bytes are not necessarily UTF-8. A JSON
// number is not turned into text; it gives an empty string.
std::string text(const QJsonValue& v)
{
    return v.isString() ? v.toString().toLocal8Bit().toStdString() : std::string();
}

QJsonObject object(const QJsonValue& v)
{
    return v.toObject();
}

QJsonArray list(const QJsonValue& v)
{
    return v.toArray();
}

// A 64-bit id given as a number or as text holding a decimal integer; its
// decimal text, "0" when it is neither. Numbers are taken through the
// variant so that every digit of a 64-bit integer survives.
std::string id(const QJsonValue& v)
{
    qint64 value = 0;
    if (v.isDouble()) {
        const QVariant var = v.toVariant();
        // The variant's type tells whether the number was kept as an integer. An id above 2^53,
        // such as 9007199254740993, would be rounded if it were read as a double.
        if (var.type() == QVariant::LongLong || var.type() == QVariant::Int || var.type() == QVariant::ULongLong) {
            value = var.toLongLong();
        } else {
            const double d = v.toDouble();
            // The bounds lie just inside the qint64 range (about 9.22e18), because converting a
            // double outside that range is undefined. A fraction is cut off: 12.7 gives 12.
            if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18)
                value = qint64(d);
        }
    } else if (v.isString()) {
        bool ok = false;
        // Surrounding blanks are allowed, other characters are not: " 42 " gives 42, while "42a"
        // and a number too large for 64 bits give 0.
        const qint64 parsed = v.toString().trimmed().toLongLong(&ok);
        value = ok ? parsed : 0;
    }
    return std::to_string(value);
}

// Tests only that the keys exist, not what they hold: an "x" of null counts as present and is then
// read as 0.
bool hasAllCoordinates(const QJsonObject& o)
{
    return o.contains("x") && o.contains("y") && o.contains("width") && o.contains("height");
}

// With checked set, a region that lacks one of its four coordinate keys gets whetherCutImg 0,
// whatever the JSON says, while the coordinates present are still read. Without it the flag is
// taken as it stands.
QLNFPosInfo region(const QJsonValue& value, bool checked = false)
{
    const QJsonObject o = object(value);
    QLNFPosInfo p;
    p.whetherCutImg = integer(o["whetherCutImg"]);
    p.x = integer(o["x"]);
    p.y = integer(o["y"]);
    p.width = integer(o["width"]);
    p.height = integer(o["height"]);
    if (checked && !hasAllCoordinates(o))
        p.whetherCutImg = 0;
    return p;
}

// Each array entry yields one item in the same order. An entry that is no object yields an item
// with an empty name and zero region instead of being skipped, so indexes match the JSON array.
std::vector<QLNFOneItemInfo> items(const QJsonValue& value)
{
    std::vector<QLNFOneItemInfo> out;
    for (const QJsonValue& e : list(value)) {
        const QJsonObject o = object(e);
        QLNFOneItemInfo item;
        item.itemName = text(o["itemName"]);
        item.itemPos = region(o["itemPos"]);
        out.push_back(item);
    }
    return out;
}

// Shared by the three id grids of a page, which have the same shape but name their position and
// input objects differently; the caller passes both key names.
QLNFOneIDInfo idGrid(const QJsonValue& value, const char* posKey, const char* inputKey)
{
    const QJsonObject o = object(value);
    QLNFOneIDInfo g;
    g.idPos = region(o[posKey]);
    for (const QJsonValue& e : list(object(o[inputKey])["oneRowColInfo"])) {
        const QJsonObject r = object(e);
        QLNFOneRowColInfo row;
        row.oneRowColNum = integer(r["oneRowColNum"]);
        row.oneRowColInput = items(r["oneRowColInput"]);
        g.idRows.push_back(row);
    }
    return g;
}

// Accepts only text, unlike the integer fields: "0.5" gives 0.5, while the JSON number 0.5 gives
// 0, as does text that is no number.
float reps(const QJsonValue& v)
{
    if (!v.isString())
        return 0.0f;
    bool ok = false;
    const float f = v.toString().toFloat(&ok);
    return ok ? f : 0.0f;
}

QLNFScoreGrid scoreGrid(const QJsonValue& value)
{
    const QJsonObject o = object(value);
    QLNFScoreGrid g;
    g.whetherCutImg = hasAllCoordinates(o) ? integer(o["whetherCutImg"]) : 0;
    // The position passes through integer() before it becomes a float, so a fractional 10.5 reads
    // as 0, not as 10.5 or 10.
    g.x = float(integer(o["x"]));
    g.y = float(integer(o["y"]));
    g.width = float(integer(o["width"]));
    g.height = float(integer(o["height"]));
    g.cellWidth = integer(o["cellWidth"]);
    g.cellHeight = integer(o["cellHeight"]);
    for (const QJsonValue& e : list(o["cells"])) {
        const QJsonObject c = object(e);
        QLNFScoreCell cell;
        cell.group = integer(c["group"]);
        cell.reps = reps(c["reps"]);
        cell.number = text(c["number"]);
        g.cells.push_back(cell);
    }
    return g;
}

QLNFOneSubjective subjective(const QJsonValue& value)
{
    const QJsonObject o = object(value);
    QLNFOneSubjective s;
    s.questionNum = integer(o["questionNum"]);
    s.markType = integer(o["markType"]);
    s.visibility = integer(o["visibility"]);
    s.subjectivePos = region(o["subjectivePos"]);
    // The same JSON object is read twice: here as a grid with cells, and next as a plain region.
    // Both apply the coordinate check, so the two copies agree on whetherCutImg.
    s.scoreGrid = scoreGrid(o["subjectiveScorePos"]);
    s.subjectiveScorePos = region(o["subjectiveScorePos"], true);
    s.isAdditionalQuestion = integer(o["isAdditionalQuestion"]);
    s.needAnalyze = integer(o["needAnalyze"]);
    s.additionalQuestionWholeItemPos = region(o["additionalQuestionWholeItemPos"], true);
    s.itemInfo = items(o["itemInfo"]);
    return s;
}

QLNFOneQuestionBlock block(const QJsonValue& value)
{
    const QJsonObject o = object(value);
    QLNFOneQuestionBlock b;
    b.questionBlockNum = integer(o["questionBlockNum"]);
    b.questionBlockPos = region(o["questionBlockPos"]);
    for (const QJsonValue& e : list(object(o["objectivePart"])["oneObjective"])) {
        const QJsonObject q = object(e);
        QLNFOneObjective objective;
        objective.questionNum = integer(q["questionNum"]);
        objective.objectivePos = region(q["objectivePos"]);
        objective.itemInfo = items(q["itemInfo"]);
        b.objectives.push_back(objective);
    }
    for (const QJsonValue& e : list(object(o["subjectivePart"])["oneSubjective"]))
        b.subjectives.push_back(subjective(e));
    return b;
}

// Flattens nested objects into one page record. An absent region reads as all zeros, so users of
// the record cannot tell it from one written with zeros.
QLNFOnePageInfo page(const QJsonValue& value)
{
    const QJsonObject o = object(value);
    QLNFOnePageInfo p;
    const QJsonObject examinee = object(o["cardExamineeInfo"]);
    p.studentNamePos = region(examinee["studentNamePos"]);
    p.examinationType = integer(examinee["examinationType"]);
    const QJsonObject omr = object(examinee["OMR"]);
    p.examineeIDInfo = idGrid(omr["examineeIDInfo"], "examineeIDPos", "examineeIDInputInfo");
    p.examRoomIDInfo = idGrid(omr["examRoomIDInfo"], "examRoomIDPos", "examRoomIDInputInfo");
    p.seatIDInfo = idGrid(omr["seatIDInfo"], "seatIDPos", "seatIDInputInfo");
    const QJsonObject barCode = object(examinee["barCode"]);
    p.barCodeRule = text(barCode["rule"]);
    p.barCodePos = region(barCode["barCodePos"]);
    p.paperCodePos = region(o["paperCodePos"]);
    p.subjectIDPos = region(o["subjectIDPos"]);
    p.absentPos = region(object(o["teacherInputPart"])["absentPos"]);
    p.pageNum = integer(o["pageNum"]);
    const QJsonObject location = object(o["locationPart"]);
    p.locationImageURL = text(location["locationImageURL"]);
    for (const QJsonValue& e : list(location["locationInfo"])) {
        const QJsonObject l = object(e);
        QLNFOneLocation loc;
        loc.locationNum = integer(l["locationNum"]);
        loc.locationPos = region(l["locationPos"]);
        p.locationInfo.push_back(loc);
    }
    for (const QJsonValue& e : list(o["questionBlock"]))
        p.questionBlocks.push_back(block(e));
    return p;
}

}  // namespace

bool QLNJsonHelper::JsonToMarkCardStruct(const QString& json, QLNFMarkCardStruct& card)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();

    // Filled apart from card and moved into it at the end, so values of an earlier read, such as
    // old surfaces, cannot mix with the new ones.
    QLNFMarkCardStruct read;
    read.sequenceNumberString = text(object(root["extendInfo"])["sequenceNumberString"]);
    read.markCardVersion = text(root["markCardVersion"]);
    read.paperID = id(root["paperID"]);
    read.subjectID = id(root["subjectID"]);
    read.markCardStyleType = integer(root["markCardStyleType"]);
    // The key "markType" is read in two forms. A number such as 2 sets markType and leaves
    // questionSteps empty; an array leaves markType 0 and fills questionSteps, one entry per
    // element.
    read.markType = integer(root["markType"]);
    for (const QJsonValue& e : list(root["markType"])) {
        const QJsonObject o = object(e);
        QLNFQuestionStep step;
        step.questionNum = integer(o["questionNum"]);
        step.stepBlockNum = text(o["stepBlockNum"]);
        read.questionSteps.push_back(step);
    }
    read.sheetType = text(root["sheetType"]);
    const QJsonObject sheet = object(root["sheetSize"]);
    read.sheetWidth = integer(sheet["width"]);
    read.sheetHeight = integer(sheet["height"]);
    for (const QJsonValue& e : list(root["oneSurfaceInfo"])) {
        const QJsonObject o = object(e);
        QLNFOneSurfaceInfo surface;
        surface.surfaceNum = integer(o["surfaceNum"]);
        surface.sheetType = text(o["sheetType"]);
        const QJsonObject size = object(o["sheetSize"]);
        surface.width = integer(size["width"]);
        surface.height = integer(size["height"]);
        for (const QJsonValue& p : list(o["onePageInfo"]))
            surface.pages.push_back(page(p));
        read.surfaces.push_back(surface);
    }
    card = std::move(read);
    return true;
}

namespace {

// Keeps the text as a QString, without the local 8-bit conversion that text() makes, so no
// character is lost.
QString qtext(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString();
}

pm::ExamSubjectStudent subjectStudent(const QJsonObject& o)
{
    pm::ExamSubjectStudent s;
    s.examineeID = qtext(o["examineeID"]);
    s.name = qtext(o["name"]);
    s.examSeatNo = qtext(o["examSeatNo"]);
    return s;
}

pm::ExamSubjectClass subjectClass(const QJsonObject& o)
{
    pm::ExamSubjectClass c;
    c.classID = qtext(o["classID"]);
    c.className = qtext(o["className"]);
    for (const QJsonValue& e : list(o["studentInfo"]))
        c.students.append(subjectStudent(object(e)));
    return c;
}

pm::ExamSubjectUnit subjectUnit(const QJsonObject& o)
{
    pm::ExamSubjectUnit u;
    u.unitID = qtext(o["unitID"]);
    u.unitName = qtext(o["unitName"]);
    u.isUploadFinished = integer(o["isUploadFinished"]);
    for (const QJsonValue& e : list(o["classInfo"]))
        u.classes.append(subjectClass(object(e)));
    return u;
}

pm::ExamSubjectDistrict subjectDistrict(const QJsonObject& o)
{
    pm::ExamSubjectDistrict d;
    d.districtCode = qtext(o["districtCode"]);
    d.districtName = qtext(o["districtName"]);
    for (const QJsonValue& e : list(o["unitInfo"]))
        d.units.append(subjectUnit(object(e)));
    return d;
}

pm::ExamSubjectCity subjectCity(const QJsonObject& o)
{
    pm::ExamSubjectCity c;
    c.cityCode = qtext(o["cityCode"]);
    c.cityName = qtext(o["cityName"]);
    for (const QJsonValue& e : list(o["districtInfo"]))
        c.districts.append(subjectDistrict(object(e)));
    return c;
}

// Top of a chain of nested lists: province, city, district, unit, class, student. Each function
// reads its own fields and calls the next one down for its list, so an entry whose list is missing
// is kept without children.
pm::ExamSubjectProvince subjectProvince(const QJsonObject& o)
{
    pm::ExamSubjectProvince p;
    p.provinceCode = qtext(o["provinceCode"]);
    p.provinceName = qtext(o["provinceName"]);
    for (const QJsonValue& e : list(o["cityInfo"]))
        p.cities.append(subjectCity(object(e)));
    return p;
}

}  // namespace

bool QLNJsonHelper::JsonToExamSubjectInfo(const QString& reply, pm::ExamSubjectInfo& info)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    // Only the JSON boolean true passes; 1, "true" and a missing status are refused before
    // anything is written to info.
    if (root["status"].toBool(false) != true || !root["status"].isBool())
        return false;

    const QJsonObject result = object(root["result"]);
    const int studentIDType = integer(result["studentIDType"]);
    const int examRoomArrangement = integer(result["examRoomArrangement"]);
    const QString schemaVersion = qtext(result["schema_version"]);
    const QString classSubjectCode = qtext(result["classSubjectCode"]);
    // Has to be a string that itself holds the template's JSON text; an object nested directly in
    // the reply would read as empty.
    const QString markCardInfo = qtext(result["markCardInfo"]);
    info.studentIDType = studentIDType;
    info.examRoomArrangement = examRoomArrangement;
    info.schema_version = schemaVersion;
    info.classSubjectCode = classSubjectCode;
    info.markCardInfo = markCardInfo;

    // Reading two replies of 3 provinces each into one record leaves 6, so a caller that wants
    // only the new ones passes an empty record.
    for (const QJsonValue& e : list(result["provinceInfo"]))
        info.provinces.append(subjectProvince(object(e)));
    return true;
}
