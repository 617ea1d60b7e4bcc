/*
 * Converts the template model to its JSON text and back, checks whether a template is complete,
 * and derives which questions lie on which pages. toSchemaJson writes the questions and then the
 * surfaces; both passes also fill one RelationInput, which computeRelations turns into the
 * relation members once checkSchema finds nothing missing. fromSchemaJson rebuilds the pages from
 * such a text and keeps the text itself in remembered_. isSchemaChanged writes the model again and
 * compares it with that text character by character, so member order, number format and rounding
 * in the writer all matter.
 */
#include "SchemaEditWidget.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStandardItem>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <map>

namespace {

using M = SchemaModel;

// Above this many groups and options a region's matrix is not a card's: it is
// written without groups instead of exhausting memory at every leave check.
constexpr qint64 MaxMatrixBoxes = 1000000;

// Narrows a 64-bit sum by saturating, so a box offset beyond the int range sticks at the limit
// instead of wrapping to the other sign.
int clampToInt(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

int cellInt(const QVariant &v)
{
    return SchemaModel::cellInt(v);
}

// An unset cell, or one whose value cannot become a list, reads as an empty list; checkSchema
// relies on this to notice a region without questions.
QVector<int> cellIntList(const QVariant &v)
{
    QVector<int> out;
    if (!v.isValid())
        return out;
    const QVariantList list = v.canConvert<QVariantList>() ? v.value<QVariantList>() : QVariantList();
    out.reserve(list.size());
    for (const QVariant &e : list)
        out.append(cellInt(e));
    return out;
}

// A missing parent or cell gives an invalid QVariant, so the callers below can read a partly
// filled row without testing for the item first.
QVariant childCell(const QStandardItem *parent, int row, int col)
{
    const QStandardItem *it = parent ? parent->child(row, col) : nullptr;
    return it ? it->data(Qt::EditRole) : QVariant();
}

int childInt(const QStandardItem *parent, int row, int col)
{
    return cellInt(childCell(parent, row, col));
}

QString childString(const QStandardItem *parent, int row, int col)
{
    return childCell(parent, row, col).toString();
}

int surfaceNumOf(const QStandardItem *surfaces, int row)
{
    return childInt(surfaces, row, M::SurfaceNum);
}

// ---- writer --------------------------------------------------------------

// Compact JSON text written straight from the model. Members are written in
// ascending UTF-16 order of their keys (the order of the format's tables
// below), numbers are ints, and strings come out exactly as the platform's
// JSON writer gives them, so the text equals that writer's text of the same
// document.
class JsonText
{
public:
    // Complete JSON once the outermost container is closed; until then it is a fragment.
    QByteArray out;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Before a value in an array.
    void item() { comma(); }

    // Writes the separator itself, so no item() goes before a member. The key is copied unescaped
    // and must be plain ASCII without quotes or backslashes.
    void key(const char *k)
    {
        comma();
        out += '"';
        out += k;
        out += "\":";
    }

    void value(int v) { out += QByteArray::number(v); }
    void value(const QString &s) { appendString(s); }
    // Opens an array of its own. Inside another array the caller still has to call item() first.
    void value(const QVector<int> &values)
    {
        beginArray();
        for (int v : values) {
            item();
            value(v);
        }
        endArray();
    }

    void member(const char *k, int v)
    {
        key(k);
        value(v);
    }
    void member(const char *k, const QString &v)
    {
        key(k);
        value(v);
    }
    void member(const char *k, const QVector<int> &v)
    {
        key(k);
        value(v);
    }
    // Embeds text that is already a complete JSON value, such as the result of writeQuestions; it
    // is neither checked nor escaped.
    void raw(const char *k, const QByteArray &text)
    {
        key(k);
        out += text;
    }

private:
    // One flag per open container, true until its first entry is written. The begin and end calls
    // must pair up, since close() pops a flag without looking.
    std::vector<bool> first_;

    void open(char c)
    {
        out += c;
        first_.push_back(true);
    }
    void close(char c)
    {
        out += c;
        first_.pop_back();
    }
    void comma()
    {
        // The outermost value has no container and needs no separator. In an array of 1 and 2, the
        // first item() finds true and writes nothing, the second finds false and writes the comma.
        if (first_.empty())
            return;
        if (!first_.back())
            out += ',';
        first_.back() = false;
    }

    void appendString(const QString &s)
    {
        // The scan lets ordinary text, Chinese characters included, go straight to UTF-8; a
        // control character, quote, backslash, DEL or surrogate sends the whole string through
        // QJsonDocument.
        bool plain = true;
        for (const QChar c : s) {
            const ushort u = c.unicode();
            if (u < 0x20 || u == '"' || u == '\\' || u == 0x7f || c.isSurrogate()) {
                plain = false;
                break;
            }
        }
        if (plain) {
            out += '"';
            out += s.toUtf8();
            out += '"';
            return;
        }
        // Escapes and unpaired surrogates: exactly as the platform writes them.
        const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
        // Strips the brackets of the one-element array, which is needed because a QJsonDocument
        // holds an array or an object but not a bare string.
        out += array.mid(1, array.size() - 2);
    }
};

// What the relations are computed from: the leaf questions and the
// objective and subjective regions of the document, in document order.
struct RelationInput
{
    struct Leaf
    {
        int mcsn;
        int virtualMcsn;
        // Despite the name, 0 marks an objective question and 1 a subjective one, as the tests in
        // checkSchema and computeRelations show.
        int objective;
    };
    struct Region
    {
        // The page's own number, not its row in the model.
        int surface;
        int type;
        int objectId;
        // Order matters for objective regions: a question's position here goes into its relation
        // id.
        QVector<int> mcsns;
    };
    QVector<Leaf> leaves;
    QVector<Region> regions;
};

// Filled by position in questionValues below, so the order of these fields and the order of the
// reads there must change together.
struct QuestionValues
{
    int mcsn, virtualMcsn, sn, subquestionid, objective, optionno, isoption, optionCount;
    QString code;
};

QuestionValues questionValues(const QStandardItem *parent, int row)
{
    return {childInt(parent, row, M::QuestionMcsn), childInt(parent, row, M::QuestionVirtualMcsn),
            childInt(parent, row, M::QuestionSn), childInt(parent, row, M::QuestionSubquestionId),
            childInt(parent, row, M::QuestionObjective), childInt(parent, row, M::QuestionOptionNo),
            childInt(parent, row, M::QuestionIsOption), childInt(parent, row, M::QuestionOptionCount),
            childString(parent, row, M::QuestionCode)};
}

// One level of the question tree: the nine members and the level's own
// array, if any, in its sorted place ("questions" of a section before "sn",
// "subquestions" of a question after "subquestionid").
template <typename Inner>
void writeQuestionObject(JsonText &j, const QuestionValues &v, const char *arrayKey, Inner &&inner)
{
    // strcmp decides where the array belongs: "questions" sorts before "sn", "subquestions" after
    // it because u follows n. A null key means the level has no array, and inner is not called.
    const bool arrayBeforeSn = arrayKey && std::strcmp(arrayKey, "sn") < 0;
    j.beginObject();
    j.member("isoption", v.isoption);
    j.member("mcsn", v.mcsn);
    j.member("objective", v.objective);
    // Capital letters sort before small ones, so optionCount precedes optionno.
    j.member("optionCount", v.optionCount);
    j.member("optionno", v.optionno);
    j.member("question_code", v.code);
    if (arrayKey && arrayBeforeSn) {
        j.key(arrayKey);
        inner();
    }
    j.member("sn", v.sn);
    j.member("subquestionid", v.subquestionid);
    if (arrayKey && !arrayBeforeSn) {
        j.key(arrayKey);
        inner();
    }
    j.member("virtualMcsn", v.virtualMcsn);
    j.endObject();
}

// Child rows hang under the QuestionCode cell of their parent row, three levels deep: sections,
// questions, sub-questions. While writing, the leaves for computeRelations are collected: a
// question without sub-questions counts itself, otherwise its sub-questions stand in for it. A
// question with sub-questions 21 and 22 thus adds two leaves and none of its own.
QByteArray writeQuestions(const SchemaModel &model, RelationInput &relations)
{
    JsonText j;
    j.beginArray();
    const QStandardItem *root = model.questionsItem();
    for (int s = 0; root && s < root->rowCount(); ++s) {
        const QStandardItem *sectionLabel = root->child(s, M::QuestionCode);
        j.item();
        writeQuestionObject(j, questionValues(root, s), "questions", [&] {
            j.beginArray();
            for (int q = 0; sectionLabel && q < sectionLabel->rowCount(); ++q) {
                const QStandardItem *questionLabel = sectionLabel->child(q, M::QuestionCode);
                const QuestionValues qv = questionValues(sectionLabel, q);
                const int subCount = questionLabel ? questionLabel->rowCount() : 0;
                if (subCount == 0)
                    relations.leaves.append({qv.mcsn, qv.virtualMcsn, qv.objective});
                j.item();
                writeQuestionObject(j, qv, "subquestions", [&] {
                    j.beginArray();
                    for (int k = 0; k < subCount; ++k) {
                        const QuestionValues kv = questionValues(questionLabel, k);
                        relations.leaves.append({kv.mcsn, kv.virtualMcsn, kv.objective});
                        j.item();
                        writeQuestionObject(j, kv, nullptr, [] {});
                    }
                    j.endArray();
                });
            }
            j.endArray();
        });
    }
    j.endArray();
    return j.out;
}

// Names of the options along a matrix region's naming direction.
QStringList optionNames(int type, const QVector<int> &mcsns, const QMap<int, QModelIndex> &questionIndex)
{
    // writeGroups matches names to options by position and gives an option past the end of the
    // list an empty name. The digits fit a ten-row grid; an objective group of 27 options leaves
    // the last one unnamed.
    switch (type) {
    case M::Quekao:
        return {QStringLiteral("Q")};
    case M::Tiantu: {
        QStringList names;
        for (int i = 0; i < 10; ++i)
            names.append(QString::number(i));
        return names;
    }
    case M::Keguanti: {
        QStringList names;
        for (char c = 'A'; c <= 'Z'; ++c)
            names.append(QString(QLatin1Char(c)));
        return names;
    }
    case M::Xuanzuoti:
        break;
    default:
        return {};
    }

    // Optional-question marks are named by the questions they choose. The
    // scanning side takes the choices by position, ordered by display number
    // and then sub-question id (list order on ties), so the names follow the
    // same order; with several display numbers there is one name per number,
    // ascending, joining its questions.
    struct Listed
    {
        int mcsn;
        int sn;
        int subId;
    };
    QVector<Listed> listed;
    listed.reserve(mcsns.size());
    for (int mcsn : mcsns) {
        int sn = 0;
        int subId = 0;
        // A listed number that the question index does not have keeps 0 for both values, so it is
        // still named and sorts in front of questions with positive ones.
        const auto it = questionIndex.constFind(mcsn);
        if (it != questionIndex.constEnd() && it->isValid()) {
            sn = cellInt(it->sibling(it->row(), M::QuestionSn).data(Qt::EditRole));
            subId = cellInt(it->sibling(it->row(), M::QuestionSubquestionId).data(Qt::EditRole));
        }
        listed.append({mcsn, sn, subId});
    }
    std::map<int, QVector<int>> bySn;
    for (const Listed &l : listed)
        bySn[l.sn].append(l.mcsn);

    QStringList names;
    // With one display number shared by questions 21 and 22 there are two names, ordered by
    // sub-question id. With 13 and 15 under display number 13 and 16 under 14, the names are
    // "13,15" and "16". An empty list falls into the second branch and yields no names.
    if (bySn.size() == 1) {
        std::stable_sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) {
            return a.sn != b.sn ? a.sn < b.sn : a.subId < b.subId;
        });
        for (const Listed &l : listed)
            names.append(QString::number(l.mcsn));
    } else {
        for (auto &[sn, numbers] : bySn) {
            Q_UNUSED(sn);
            // Within a joined name the question numbers ascend; the sub-question id plays no part
            // here.
            std::sort(numbers.begin(), numbers.end());
            QStringList parts;
            for (int n : numbers)
                parts.append(QString::number(n));
            names.append(parts.join(QLatin1Char(',')));
        }
    }
    return names;
}

// Round half towards positive infinity, exactly (a float is exact in double).
qint64 roundHalfUp(float v)
{
    // This gives 3 for 2.5 and -2 for -2.5, where std::round would give -3.
    const double d = std::floor(double(v) + 0.5);
    if (!std::isfinite(d))
        return 0;
    // Clamped while still a double, because casting a value outside the target range would be
    // undefined.
    return static_cast<qint64>(std::clamp(d, double(INT_MIN), double(INT_MAX)));
}

// Offset of the k-th box of size `size` separated by `gap`, single precision.
int boxAt(int origin, int k, int size, float gap)
{
    // Offsets are computed from k, not by adding up steps, so rounding does not pile up. With
    // origin 100, size 30 and gap 12.5 the boxes start at 100, 143, 185 and 228, from exact
    // offsets 0, 42.5, 85 and 127.5.
    const float step = float(size) + gap;
    return clampToInt(qint64(origin) + roundHalfUp(float(k) * step));
}

float gapOf(int extent, int size, int count)
{
    // A single box has no gap, and the divisor below would be zero.
    if (count < 2)
        return 0.0f;
    // The space left over is shared among the gaps: 4 boxes of 30 in 150 leave 30 for 3 gaps, so
    // 10. When the boxes need more than the extent, the gap is negative and they overlap.
    return float(qint64(extent) - qint64(size) * count) / float(count - 1);
}


// Spreads the option boxes evenly over the region and writes them as groups. Orientation 1 makes a
// group of each row with its options running across; any other value makes a group of each column
// with its options running down. The positions are worked out anew at each write, since the model
// keeps just the counts, the option size and the region's rectangle.
void writeGroups(JsonText &j, int x, int y, int W, int H, int rows, int cols, int ow, int oh, int orientation,
                 const QStringList &names)
{
    j.beginArray();
    // Negative counts become zero first, since two of them would multiply to a positive number of
    // boxes in the test below.
    rows = std::max(rows, 0);
    cols = std::max(cols, 0);
    const qint64 outer = orientation == 1 ? rows : cols;
    // Counts groups plus options, in 64 bits because the product can leave the int range. With
    // orientation 1, 999 rows of 1000 count 999999 and are written, while 1000 rows of 1000 count
    // 1001000 and give an empty array.
    if (outer + qint64(rows) * cols > MaxMatrixBoxes) {
        j.endArray();
        return;
    }
    const float hg = gapOf(W, ow, cols);
    const float vg = gapOf(H, oh, rows);
    auto option = [&](int ox, int oy, int i) {
        j.item();
        j.beginObject();
        j.member("height", oh);
        j.member("option_name", i < names.size() ? names.at(i) : QString());
        j.member("width", ow);
        j.member("x", ox);
        j.member("y", oy);
        j.endObject();
    };
    // The options callable runs between the brackets of the options array, so it must emit whole
    // option objects and leave nothing open.
    auto group = [&](int gx, int gy, int gw, int gh, auto &&options) {
        j.item();
        j.beginObject();
        j.member("height", gh);
        j.key("options");
        j.beginArray();
        options();
        j.endArray();
        j.member("width", gw);
        j.member("x", gx);
        j.member("y", gy);
        j.endObject();
    };
    if (orientation == 1) {
        for (int r = 0; r < rows; ++r) {
            const int gy = boxAt(y, r, oh, vg);
            // A row group spans the region's width but is as high as one option, and its options
            // share its y.
            group(x, gy, W, oh, [&] {
                for (int c = 0; c < cols; ++c)
                    option(boxAt(x, c, ow, hg), gy, c);
            });
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            const int gx = boxAt(x, c, ow, hg);
            // A column group is one option wide and as high as the region, and its options share
            // its x.
            group(gx, y, ow, H, [&] {
                for (int r = 0; r < rows; ++r)
                    option(gx, boxAt(y, r, oh, vg), r);
            });
        }
    }
    j.endArray();
}

void writeRegion(JsonText &j, const QStandardItem *elements, int row, int surface,
                 const QMap<int, QModelIndex> &questionIndex, RelationInput &relations)
{
    auto num = [&](int cell) { return childInt(elements, row, cell); };
    const int type = num(M::ObjectType);
    const int objectId = num(M::ObjectId);
    const int x = num(M::ObjectX);
    const int y = num(M::ObjectY);
    const int width = num(M::ObjectWidth);
    const int height = num(M::ObjectHeight);
    // These three flags overlap without matching: Keguanti and Xuanzuoti have both a grid and
    // questions, Quekao and Tiantu a grid alone, Zhuguanti questions alone.
    const bool matrix = type == M::Quekao || type == M::Tiantu || type == M::Keguanti || type == M::Xuanzuoti;
    const bool listsQuestions = type == M::Keguanti || type == M::Zhuguanti || type == M::Xuanzuoti;
    const bool subjective = type == M::Zhuguanti;
    const QVector<int> mcsns = listsQuestions ? cellIntList(childCell(elements, row, M::ObjectQuestionMcsns)) : QVector<int>();
    // Optional-question regions list numbers too but make no relation, so they are not recorded.
    // Document order must be kept, because computeRelations lets a later region replace an earlier
    // one with the same id.
    if (type == M::Keguanti || subjective)
        relations.regions.append({surface, type, objectId, mcsns});

    const int rows = num(M::ObjectRows);
    const int cols = num(M::ObjectCols);
    const int ow = num(M::ObjectOptionWidth);
    const int oh = num(M::ObjectOptionHeight);
    const int orientation = num(M::ObjectOrientation);

    j.beginObject();
    // The conditional members from here on sit at their sorted place between the fixed ones. A new
    // member must go where its key sorts; question_type, for example, comes before questionsText
    // because the underscore precedes s.
    if (subjective)
        j.member("answerAreaNum", num(M::ObjectAnswerAreaNum));
    if (matrix) {
        j.member("cols", cols);
        j.key("groups");
        writeGroups(j, x, y, width, height, rows, cols, ow, oh, orientation, optionNames(type, mcsns, questionIndex));
    }
    j.member("height", height);
    // The subjective area also keeps its optional flag and question kind,
    // which the subjective dialog sets and would otherwise lose at every
    // save and reload.
    if (matrix || subjective)
        j.member("isoption", num(M::ObjectIsOption));
    j.member("objectId", objectId);
    if (matrix) {
        j.member("option_height", oh);
        j.member("option_width", ow);
        j.member("orientation", orientation);
    }
    if (listsQuestions)
        j.member("question_mcsns", mcsns);
    if (matrix || subjective)
        j.member("question_type", num(M::ObjectQuestionType));
    if (listsQuestions)
        j.member("questionsText", childString(elements, row, M::ObjectQuestionsText));
    if (matrix)
        j.member("rows", rows);
    if (type == M::Tiantu || type == M::Tiaoma)
        j.member("studentIDType", num(M::ObjectStudentIdType));
    j.member("type", type);
    j.member("width", width);
    j.member("x", x);
    j.member("y", y);
    j.endObject();
}

QByteArray writeSurfaces(const SchemaModel &model, RelationInput &relations)
{
    // Built once for all pages; optionNames uses it to look up the display numbers of optional
    // questions.
    const QMap<int, QModelIndex> questionIndex = model.questionIndexMap();
    const QStandardItem *surfaces = model.surfacesItem();
    JsonText j;
    j.beginArray();
    for (int p = 0; surfaces && p < surfaces->rowCount(); ++p) {
        const int surfaceNum = childInt(surfaces, p, M::SurfaceNum);
        j.item();
        j.beginObject();
        j.key("elements");
        j.beginArray();
        // A page without an elements cell still gets an empty array.
        if (const QStandardItem *elements = surfaces->child(p, M::SurfaceElements)) {
            for (int r = 0; r < elements->rowCount(); ++r) {
                j.item();
                writeRegion(j, elements, r, surfaceNum, questionIndex, relations);
            }
        }
        j.endArray();
        j.member("height", childInt(surfaces, p, M::SurfaceHeight));
        j.member("org_img_objname", childString(surfaces, p, M::SurfaceOrgImageName));
        // This goes before rotated_img_objname because the digit 0 sorts before the underscore.
        j.member("rotated0_img_objname", childString(surfaces, p, M::SurfaceRotated0ImageName));
        j.member("rotated_img_objname", childString(surfaces, p, M::SurfaceRotatedImageName));
        j.member("surfaceId", childString(surfaces, p, M::SurfaceId));
        j.member("surfaceNum", surfaceNum);
        j.member("width", childInt(surfaces, p, M::SurfaceWidth));
        j.endObject();
    }
    j.endArray();
    return j.out;
}

// Writes one of the two relation lists. toSchemaJson embeds the text as it is, while objectiveJson
// and subjectiveJson parse it back into an array, so both uses share one form.
QByteArray relationsText(const SurfaceRelations &relations, bool objective)
{
    JsonText j;
    j.beginArray();
    if (objective) {
        for (const ObjectiveSurfaceRelation &r : relations.objective) {
            j.item();
            j.beginObject();
            j.member("mcsn", r.mcsn);
            j.member("omr_group_id", r.omrGroupId);
            j.member("surface", r.surface);
            j.endObject();
        }
    } else {
        for (const SubjectiveSurfaceGroup &g : relations.subjective) {
            j.item();
            j.beginObject();
            j.member("mcsns", g.mcsns);
            j.member("subjective_group_no", g.groupNo);
            j.member("surfaces", g.surfaces);
            j.member("virtualMcsns", g.virtualMcsns);
            j.endObject();
        }
    }
    j.endArray();
    return j.out;
}

// ---- reader --------------------------------------------------------------

void setCell(const QList<QStandardItem *> &row, int cell, const QVariant &value)
{
    // EditRole is the role childCell reads, so loaded values are found again at the next write.
    row.at(cell)->setData(value, Qt::EditRole);
}

// Fills a fresh row from one element object. Which cells are set depends on the type, and cells
// that do not apply keep what newRow gave them. The element's groups are not read, because
// writeGroups derives them again from the counts and sizes.
QList<QStandardItem *> readRegion(const QJsonObject &e)
{
    QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
    // toInt() gives 0 for a missing member, for text and for a number with a fraction, so 12.5 is
    // read as 0.
    auto num = [&e](const char *key) { return e.value(QLatin1String(key)).toInt(); };
    const int type = num("type");
    setCell(row, M::ObjectId, num("objectId"));
    setCell(row, M::ObjectType, type);
    setCell(row, M::ObjectX, num("x"));
    setCell(row, M::ObjectY, num("y"));
    setCell(row, M::ObjectWidth, num("width"));
    setCell(row, M::ObjectHeight, num("height"));
    setCell(row, M::ObjectIsOption, num("isoption"));
    if (type == M::Tiantu || type == M::Tiaoma)
        setCell(row, M::ObjectStudentIdType, num("studentIDType"));
    if (type == M::Quekao || type == M::Tiantu || type == M::Keguanti || type == M::Xuanzuoti) {
        setCell(row, M::ObjectOrientation, num("orientation"));
        setCell(row, M::ObjectRows, num("rows"));
        setCell(row, M::ObjectCols, num("cols"));
        setCell(row, M::ObjectOptionWidth, num("option_width"));
        setCell(row, M::ObjectOptionHeight, num("option_height"));
    }
    if (type == M::Keguanti || type == M::Zhuguanti)
        setCell(row, M::ObjectQuestionType, num("question_type"));
    if (type == M::Keguanti || type == M::Zhuguanti || type == M::Xuanzuoti) {
        // Kept as a QVariantList, the form cellIntList converts back. Order and repeats are
        // preserved, since the positions count in the relation ids.
        QVariantList mcsns;
        for (const QJsonValue &v : e.value(QStringLiteral("question_mcsns")).toArray())
            mcsns.append(v.toInt());
        setCell(row, M::ObjectQuestionMcsns, mcsns);
        setCell(row, M::ObjectQuestionsText, e.value(QStringLiteral("questionsText")).toString());
    }
    if (type == M::Zhuguanti)
        setCell(row, M::ObjectAnswerAreaNum, num("answerAreaNum"));
    return row;
}

} // namespace

// ---- relations -----------------------------------------------------------

QJsonArray SurfaceRelations::objectiveJson() const
{
    return QJsonDocument::fromJson(relationsText(*this, true)).array();
}

QJsonArray SurfaceRelations::subjectiveJson() const
{
    return QJsonDocument::fromJson(relationsText(*this, false)).array();
}

namespace {

// The numbered steps build on each other: leaves must be known before region lists can be
// filtered, areas before leaves can link to them, and groups before areas and virtual questions
// can be assigned. The std::map containers run in ascending key order, which fixes the group
// numbers and makes equal input give equal output.
SurfaceRelations computeRelations(const RelationInput &input)
{
    struct Leaf
    {
        int virtualMcsn = 0;
        int objective = 0;
        QVector<int> areas; // objectIds of the subjective areas listing it
        int group = 0;      // 0: none yet
    };
    struct Area
    {
        int surface = 0;
        QVector<int> leaves; // listed numbers that are leaf questions, in list order
    };

    // 1. Leaf questions; a later leaf with the same number replaces the earlier.
    std::map<int, Leaf> leaves;
    for (const RelationInput::Leaf &l : input.leaves) {
        Leaf leaf;
        leaf.virtualMcsn = l.virtualMcsn;
        leaf.objective = l.objective;
        leaves[l.mcsn] = leaf;
    }

    // 2. Virtual questions, their leaves in ascending number.
    std::map<int, QVector<int>> virtuals;
    for (const auto &[mcsn, leaf] : leaves)
        virtuals[leaf.virtualMcsn].append(mcsn);

    // 3. Objective relations and subjective areas, region by region.
    std::map<int, ObjectiveSurfaceRelation> objective;
    std::map<int, Area> areas;
    for (const RelationInput::Region &region : input.regions) {
        if (region.type == SchemaModel::Keguanti) {
            for (int i = 0; i < region.mcsns.size(); ++i) {
                const int mcsn = region.mcsns.at(i);
                if (leaves.find(mcsn) == leaves.end())
                    continue; // not a leaf question: no relation, the position still counts
                // 32-bit arithmetic modulo 2^32, read as signed, as the
                // scanning side computes it.
                const uint32_t id = uint32_t(region.objectId) + 100000000u * uint32_t(i + 1);
                // For region 7, the second question gets 200000007. The 22nd would get 2200000007,
                // which is past the int range and reads as -2094967289; summing unsigned keeps the
                // wrap well defined.
                const int signedId = static_cast<int32_t>(id);
                // Keyed by the id, so a later region with the same object id replaces the relation
                // at the same position. Keys ascend, which puts wrapped negative ids first in the
                // output.
                objective[signedId] = {signedId, mcsn, region.surface};
            }
        } else if (region.type == SchemaModel::Zhuguanti) {
            Area area;
            area.surface = region.surface;
            for (int mcsn : region.mcsns) {
                // Filtering here lets the later steps use leaves[mcsn] without adding empty leaves
                // to the map.
                if (leaves.find(mcsn) != leaves.end())
                    area.leaves.append(mcsn);
            }
            // A later subjective region with the same object id replaces the earlier one, page
            // included.
            areas[region.objectId] = area;
        }
    }

    // 4. Each leaf learns the areas that list it.
    for (const auto &[objectId, area] : areas) {
        for (int mcsn : area.leaves)
            leaves[mcsn].areas.append(objectId);
    }

    // 5. Subjective groups: leaves connected through a virtual question or a
    // subjective area, grown from each subjective leaf not yet grouped.
    struct Group
    {
        QVector<int> mcsns;
        QVector<int> areas;
        QVector<int> virtuals;
        QVector<int> surfaces;
    };
    std::vector<Group> groups;
    for (auto &[mcsn, leaf] : leaves) {
        // An objective leaf does not start a group, though join may still pull one in through a
        // shared virtual question or area.
        if (leaf.objective != 1 || leaf.group != 0)
            continue;
        groups.emplace_back();
        // Group numbers start at 1 because 0 means ungrouped, so the index into groups is the
        // number less one.
        const int no = int(groups.size());
        // The reference stays valid because no further group is added until this one has stopped
        // growing.
        QVector<int> &members = groups.back().mcsns;
        members.append(mcsn);
        leaf.group = no;
        auto join = [&](int other) {
            Leaf &l = leaves[other];
            // Both kinds of link work in either direction, so a leaf reached from here cannot
            // belong to an earlier group; the test skips members already collected.
            if (l.group != no) {
                l.group = no;
                members.append(other);
            }
        };
        // The member list doubles as the work list: join appends to it while the loop runs, so the
        // size is read again each round and access goes by index. If 5 and 6 share a virtual
        // question and an area lists 6 and 7, starting at 5 adds 6, then 6 adds 7, giving one
        // group of three.
        for (int i = 0; i < members.size(); ++i) {
            const Leaf &q = leaves[members.at(i)];
            const QVector<int> sameVirtual = virtuals[q.virtualMcsn];
            for (int other : sameVirtual)
                join(other);
            const QVector<int> qAreas = leaves[members.at(i)].areas;
            for (int areaId : qAreas) {
                for (int other : areas[areaId].leaves)
                    join(other);
            }
        }
    }

    // 6. Areas join the group of their first leaf; an area without a
    // grouped leaf has no group and takes no part.
    for (const auto &[objectId, area] : areas) {
        if (area.leaves.isEmpty())
            continue;
        // The first leaf speaks for the whole area, since step 5 puts the leaves of one area into
        // the same group or leaves them all ungrouped.
        const int no = leaves[area.leaves.first()].group;
        if (no == 0)
            continue;
        QVector<int> &list = groups[size_t(no - 1)].areas;
        if (!list.contains(objectId))
            list.append(objectId);
    }

    // 7. Virtual questions whose first leaf is subjective.
    for (const auto &[virtualMcsn, members] : virtuals) {
        // This is the lowest-numbered leaf of the virtual question. The list cannot be empty,
        // because step 2 creates an entry by appending to it.
        const Leaf &first = leaves[members.first()];
        if (first.objective != 1 || first.group == 0)
            continue;
        QVector<int> &list = groups[size_t(first.group - 1)].virtuals;
        if (!list.contains(virtualMcsn))
            list.append(virtualMcsn);
    }

    // 8. A group's pages, in the order of its areas.
    for (Group &g : groups) {
        for (int areaId : g.areas) {
            // Areas run by ascending object id, so the pages need not ascend: area 3 on page 2 and
            // area 8 on page 1 give the pages 2, 1.
            const int surface = areas[areaId].surface;
            if (!g.surfaces.contains(surface))
                g.surfaces.append(surface);
        }
    }

    SurfaceRelations out;
    out.objective.reserve(int(objective.size()));
    for (const auto &[id, relation] : objective)
        out.objective.append(relation);
    // The number written is the position plus one, the same number the leaves carried in step 5.
    for (size_t i = 0; i < groups.size(); ++i)
        out.subjective.append({int(i + 1), groups[i].mcsns, groups[i].virtuals, groups[i].surfaces});
    return out;
}

} // namespace

// Collects the same input as writeQuestions and writeSurfaces, but from a JSON document instead of
// the model, and hands it to the same computation. The rules for what is a leaf and which regions
// count must stay equal on both roads, or a text and the model it came from would yield different
// relations.
SurfaceRelations SchemaEditWidget::buildSurfaceRelations(const QJsonObject &root)
{
    auto num = [](const QJsonObject &o, const char *key) { return o.value(QLatin1String(key)).toInt(); };
    RelationInput input;
    // The outer array holds the sections; the questions themselves are one level down under the
    // same key.
    for (const QJsonValue &sv : root.value(QStringLiteral("questions")).toArray()) {
        for (const QJsonValue &qv : sv.toObject().value(QStringLiteral("questions")).toArray()) {
            const QJsonObject q = qv.toObject();
            const QJsonArray subs = q.value(QStringLiteral("subquestions")).toArray();
            auto add = [&](const QJsonObject &l) {
                input.leaves.append({num(l, "mcsn"), num(l, "virtualMcsn"), num(l, "objective")});
            };
            if (subs.isEmpty())
                add(q);
            for (const QJsonValue &kv : subs)
                add(kv.toObject());
        }
    }
    for (const QJsonValue &pv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject page = pv.toObject();
        const int surface = num(page, "surfaceNum");
        for (const QJsonValue &ev : page.value(QStringLiteral("elements")).toArray()) {
            const QJsonObject e = ev.toObject();
            const int type = num(e, "type");
            if (type != SchemaModel::Keguanti && type != SchemaModel::Zhuguanti)
                continue;
            QVector<int> mcsns;
            for (const QJsonValue &v : e.value(QStringLiteral("question_mcsns")).toArray())
                mcsns.append(v.toInt());
            input.regions.append({surface, type, num(e, "objectId"), mcsns});
        }
    }
    return computeRelations(input);
}

// ---- the editor's template operations ------------------------------------

int SchemaEditWidget::checkSchema(QString &message) const
{
    // Reports the first gap found as a code and a message for the user; 0 means complete and
    // leaves the message untouched. The order of the tests matters, as later loops rely on what
    // earlier ones have ruled out. Codes 3 and 7 each serve more than one case, so the message is
    // what tells those cases apart.
    const SchemaModel &model = *model_;
    if (model.rowCount() != 1) {
        message = tr("模板未能正常初始化");
        return 1;
    }

    const QStandardItem *sections = model.questionsItem();
    int leafCount = 0;
    if (sections) {
        for (int s = 0; s < sections->rowCount(); ++s) {
            const QStandardItem *sectionLabel = sections->child(s, M::QuestionCode);
            for (int q = 0; sectionLabel && q < sectionLabel->rowCount(); ++q) {
                const QStandardItem *questionLabel = sectionLabel->child(q, M::QuestionCode);
                const int subs = questionLabel ? questionLabel->rowCount() : 0;
                // A question with sub-questions is counted through them: one plain question and
                // one with three sub-questions make four leaves. Sections without questions add
                // nothing, so a tree of bare sections is refused below.
                leafCount += subs > 0 ? subs : 1;
            }
        }
    }
    if (!sections || sections->rowCount() == 0 || leafCount == 0) {
        message = tr("没有试题结构或加载试题结构失败");
        return 2;
    }

    const QStandardItem *surfaces = model.surfacesItem();
    const int pageCount = surfaces ? surfaces->rowCount() : 0;
    if (pageCount == 0) {
        message = tr("模板没有任何题卡，请添加题卡");
        return 3;
    }

    for (int p = 0; p < pageCount; ++p) {
        const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        // The loops further down use the elements cell without a null test, relying on this one
        // having returned for a page that lacks it.
        if (!elements || elements->rowCount() == 0) {
            message = tr("第%1页未框选，请检查!").arg(surfaceNumOf(surfaces, p));
            return 12;
        }
    }

    for (int p = 0; p < pageCount; ++p) {
        for (int cell : {int(M::SurfaceOrgImageName), int(M::SurfaceRotated0ImageName), int(M::SurfaceRotatedImageName)}) {
            // One missing name among the three, on any page, is enough to refuse the template.
            if (childString(surfaces, p, cell).isEmpty()) {
                message = tr("模板图像未上传成功，请确认网络正常后再次尝试!");
                return 3;
            }
        }
    }

    bool hasStudentId = false;
    // One region of either type anywhere in the template is enough.
    for (int p = 0; p < pageCount && !hasStudentId; ++p) {
        const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        for (int r = 0; r < elements->rowCount(); ++r) {
            const int type = childInt(elements, r, M::ObjectType);
            if (type == M::Tiantu || type == M::Tiaoma) {
                hasStudentId = true;
                break;
            }
        }
    }
    if (!hasStudentId) {
        message = tr("题卡没有考号标识");
        return 5;
    }

    QSet<int> framed;   // listed by objective and subjective regions
    QSet<int> optional; // listed by optional-question regions
    for (int p = 0; p < pageCount; ++p) {
        const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        for (int r = 0; r < elements->rowCount(); ++r) {
            const int type = childInt(elements, r, M::ObjectType);
            if (type != M::Keguanti && type != M::Zhuguanti && type != M::Xuanzuoti)
                continue;
            const QVector<int> listed = cellIntList(childCell(elements, r, M::ObjectQuestionMcsns));
            // Pages and rows are walked in order, so the message names the first page that has a
            // region without questions.
            if (listed.isEmpty()) {
                const int page = surfaceNumOf(surfaces, p);
                if (type == M::Xuanzuoti) {
                    message = tr("第%1页有选做题填涂项未选择题目").arg(page);
                    return 10;
                }
                message = tr("第%1页有%2块未选择题目").arg(page).arg(type == M::Keguanti ? tr("客观题") : tr("主观题"));
                return 7;
            }
            QSet<int> &into = type == M::Xuanzuoti ? optional : framed;
            for (int n : listed)
                into.insert(n);
        }
    }

    // The leaves, in tree order: (parent cell, row).
    QVector<QPair<const QStandardItem *, int>> leaves;
    // The parent differs by level: the section's label cell for a plain question, the question's
    // label cell for sub-questions. Keeping the pair lets the two checks below read both kinds
    // alike.
    for (int s = 0; s < sections->rowCount(); ++s) {
        const QStandardItem *sectionLabel = sections->child(s, M::QuestionCode);
        for (int q = 0; sectionLabel && q < sectionLabel->rowCount(); ++q) {
            const QStandardItem *questionLabel = sectionLabel->child(q, M::QuestionCode);
            if (questionLabel && questionLabel->rowCount() > 0) {
                for (int k = 0; k < questionLabel->rowCount(); ++k)
                    leaves.append({questionLabel, k});
            } else {
                leaves.append({sectionLabel, q});
            }
        }
    }
    for (const auto &[parent, row] : leaves) {
        // The first unframed leaf in tree order decides between the two codes. A number listed in
        // an optional-question region alone does not count as framed.
        if (!framed.contains(childInt(parent, row, M::QuestionMcsn))) {
            if (childInt(parent, row, M::QuestionObjective) == 0) {
                message = tr("有客观题未框选");
                return 6;
            }
            message = tr("有主观题未框选");
            return 7;
        }
    }
    for (const auto &[parent, row] : leaves) {
        // An optional question needs two things: a region for its answer, tested above, and a
        // place in an optional-question region.
        if (!optional.contains(childInt(parent, row, M::QuestionMcsn))
            && childInt(parent, row, M::QuestionIsOption) == 1) {
            message = tr("有选做题填涂项未框选");
            return 9;
        }
    }
    return 0;
}

QString SchemaEditWidget::toSchemaJson() const
{
    const SchemaModel &model = *model_;
    // Both writers must run before computeRelations: the first supplies the leaves, the second the
    // regions, and a listed number without a matching leaf makes no relation.
    RelationInput relationInput;
    const QByteArray questions = writeQuestions(model, relationInput);
    const QByteArray surfaces = writeSurfaces(model, relationInput);

    // Taken from the first Tiantu or Tiaoma region in page order; 2 stands when the template has
    // none.
    int studentIdType = 2;
    const QStandardItem *pages = model.surfacesItem();
    bool studentIdFound = false;
    for (int p = 0; pages && p < pages->rowCount() && !studentIdFound; ++p) {
        const QStandardItem *elements = pages->child(p, M::SurfaceElements);
        for (int r = 0; elements && r < elements->rowCount(); ++r) {
            const int type = childInt(elements, r, M::ObjectType);
            if (type == M::Tiantu || type == M::Tiaoma) {
                studentIdType = childInt(elements, r, M::ObjectStudentIdType);
                studentIdFound = true;
                break;
            }
        }
    }

    QString ignored;
    // An incomplete template is still written, but the two relation members are then left out
    // altogether, not written as empty arrays.
    const bool complete = checkSchema(ignored) == 0;
    const SurfaceRelations relations = complete ? computeRelations(relationInput) : SurfaceRelations();

    const QStandardItem *lastId = model.rootCell(M::RootLastObjectId);
    const QStandardItem *md5 = model.rootCell(M::RootStructMd5);
    JsonText j;
    // An estimate that spares reallocations; the buffer still grows if it falls short.
    j.out.reserve(questions.size() + surfaces.size() + 64 * (relations.objective.size() + relations.subjective.size()) + 256);
    j.beginObject();
    if (complete)
        j.raw("objectiveSurfaceRelations", relationsText(relations, true));
    // Raw pieces and plain members alike must follow key order, for example struct_md5 before
    // studentIDType and subjectiveSurfaceRelations before surfaces.
    j.raw("questions", questions);
    j.member("schema_lastobjid", lastId ? cellInt(lastId->data(Qt::EditRole)) : 0);
    j.member("schema_type", QStringLiteral("thirdcardschema"));
    j.member("struct_md5", md5 ? md5->data(Qt::EditRole).toString() : QString());
    j.member("studentIDType", studentIdType);
    if (complete)
        j.raw("subjectiveSurfaceRelations", relationsText(relations, false));
    j.raw("surfaces", surfaces);
    j.member("version", QStringLiteral("1.0"));
    j.endObject();
    return QString::fromUtf8(j.out);
}

QVector<SchemaImageRequest> SchemaEditWidget::fromSchemaJson(const QString &json)
{
    // These three change before anything is parsed, so even a text that cannot be read becomes the
    // one isSchemaChanged compares with.
    fromServer_ = true;
    remembered_ = json;
    ++modelGeneration_;

    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Broken JSON or a top-level array reads as an empty object: the pages are removed, the last
    // id is set from a missing member to 0, and no image is asked for.
    const QJsonObject root = doc.isObject() ? doc.object() : QJsonObject();

    QStandardItem *surfaces = model_->surfacesItem();
    QStandardItem *lastId = model_->rootCell(M::RootLastObjectId);
    if (!surfaces || !lastId)
        return {};
    // The loaded pages replace the present ones instead of being merged. The question tree and the
    // struct md5 are not touched here.
    surfaces->removeRows(0, surfaces->rowCount());
    lastId->setData(root.value(QStringLiteral("schema_lastobjid")).toInt(), Qt::EditRole);

    QVector<SchemaImageRequest> requests;
    for (const QJsonValue &pv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject page = pv.toObject();
        QList<QStandardItem *> row = SchemaModel::newRow(M::SurfaceCellCount);
        // Regions become children of the page row's elements cell, the place writeSurfaces reads
        // them from.
        for (const QJsonValue &ev : page.value(QStringLiteral("elements")).toArray())
            row.at(M::SurfaceElements)->appendRow(readRegion(ev.toObject()));
        const QString surfaceId = page.value(QStringLiteral("surfaceId")).toString();
        const QString rotated = page.value(QStringLiteral("rotated_img_objname")).toString();
        const QString rotated0 = page.value(QStringLiteral("rotated0_img_objname")).toString();
        setCell(row, M::SurfaceId, surfaceId);
        setCell(row, M::SurfaceNum, page.value(QStringLiteral("surfaceNum")).toInt());
        setCell(row, M::SurfaceWidth, page.value(QStringLiteral("width")).toInt());
        setCell(row, M::SurfaceHeight, page.value(QStringLiteral("height")).toInt());
        setCell(row, M::SurfaceOrgImageName, page.value(QStringLiteral("org_img_objname")).toString());
        setCell(row, M::SurfaceRotatedImageName, rotated);
        setCell(row, M::SurfaceRotated0ImageName, rotated0);
        // Two images are asked for per page: kind 1 carries the rotated name, kind 2 the rotated0
        // name. The org image name is stored but not requested.
        requests.append({surfaceId, 1, rotated});
        requests.append({surfaceId, 2, rotated0});
        // Added after its cells are set, so whoever reacts to the model's insertion signal sees a
        // filled page.
        surfaces->appendRow(row);
    }
    // Asked for once every page is in the model, so a receiver that answers
    // at once finds its page.
    for (const SchemaImageRequest &r : requests)
        emit schemaImageRequested(r.surfaceId, r.kind, r.objectName);
    return requests;
}

bool SchemaEditWidget::isSchemaChanged() const
{
    // Writes the whole template anew for an exact comparison, so a remembered text that differs in
    // spacing or member order alone also counts as changed.
    return toSchemaJson() != remembered_;
}
