/*
 * Writes generated cards as the template editor's JSON and derives the relation arrays and a plain
 * question structure. makeEditorTemplate walks the pages once with running counters, so the order
 * of pages, marks, symbols and areas decides every object id and question number. matrixFrame and
 * editorMatrixGroups turn printed boxes into the element's frame and computed groups, and
 * editorQuestionsText words the question lists. withEditorRelations works only from the finished
 * JSON, so it has to run after the questions and surfaces are in place.
 */
#include "cards/EditorTemplateJson.h"

#include "cards/CardDrawing.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <map>

namespace tallmark::test {
namespace {

QJsonObject rectJson(const cv::Rect2f& r)
{
    return QJsonObject{{"x", px(r.x)}, {"y", px(r.y)}, {"width", px(r.width)}, {"height", px(r.height)}};
}

QJsonObject question(int mcsn, int sn, int objective, int isoption, int optionno, int optionCount,
                     const QString& code)
{
    // The virtual number equals the question's own, so no two questions made here share one. The
    // empty "subquestions" list makes withEditorRelations treat the question itself as a leaf.
    return QJsonObject{{"mcsn", mcsn},       {"virtualMcsn", mcsn}, {"sn", sn},           {"subquestionid", 0},
                       {"question_code", code}, {"objective", objective}, {"optionno", optionno},
                       {"optionCount", optionCount}, {"isoption", isoption}, {"subquestions", QJsonArray()}};
}

QJsonArray intList(const std::vector<int>& values)
{
    QJsonArray a;
    for (int v : values)
        a.append(v);
    return a;
}

// Rounds half towards positive infinity, as the editor rounds box offsets.
int roundHalfUp(float v)
{
    // Differs from px for negative halves: -2.5 becomes -2 here, while std::lround gives -3.
    return static_cast<int>(std::floor(double(v) + 0.5));
}

// The gap between `count` boxes of `size` spread over `extent`, in single
// precision as the editor computes it.
float gapOf(int extent, int size, int count)
{
    // A single box has no gap, and the test also avoids a division by zero. Four boxes of 20 over
    // an extent of 100 give (100 - 80) / 3, about 6.67.
    return count < 2 ? 0.0f : float(extent - size * count) / float(count - 1);
}

// A matrix element's frame and box size: from its first box to its last, in
// whole pixels of the printed boxes.
struct MatrixFrame
{
    int x = 0, y = 0, width = 0, height = 0, optionWidth = 0, optionHeight = 0;
};

// Takes the union of the rounded boxes, while the box size comes from the first box alone, so the
// boxes of one element are expected to be equal in size. An element without boxes gives a frame of
// zeros.
MatrixFrame matrixFrame(const MarkElement& m)
{
    MatrixFrame f;
    bool first = true;
    int right = 0, bottom = 0;
    for (const MarkGroup& g : m.groups)
        for (const MarkBox& b : g.boxes) {
            const cv::Rect r = toRect(b.rect);
            // The first box has to set the corner itself: starting the minimum from the default 0
            // would pin the frame to the page's origin.
            if (first) {
                f.x = r.x;
                f.y = r.y;
                f.optionWidth = r.width;
                f.optionHeight = r.height;
                right = r.x + r.width;
                bottom = r.y + r.height;
                first = false;
                continue;
            }
            f.x = std::min(f.x, r.x);
            f.y = std::min(f.y, r.y);
            right = std::max(right, r.x + r.width);
            bottom = std::max(bottom, r.y + r.height);
        }
    f.width = right - f.x;
    f.height = bottom - f.y;
    return f;
}

} // namespace

QJsonArray editorMatrixGroups(int x, int y, int width, int height, int rows, int cols, int optionWidth,
                              int optionHeight, int orientation, const QStringList& names)
{
    const float hg = gapOf(width, optionWidth, cols);
    const float vg = gapOf(height, optionHeight, rows);
    // Each offset is computed from the origin instead of being added to the last one, so rounding
    // errors don't pile up. With a width of 100 and four boxes of 20 the offsets are 0, 27, 53 and
    // 80, and the last box ends exactly on the frame's edge.
    auto at = [](int origin, int k, int size, float gap) {
        return origin + roundHalfUp(float(k) * (float(size) + gap));
    };
    // Positions past the end of the name list get an empty name rather than an out-of-range
    // access.
    auto option = [&](int ox, int oy, int i) {
        return QJsonObject{{"x", ox},
                           {"y", oy},
                           {"width", optionWidth},
                           {"height", optionHeight},
                           {"option_name", i < names.size() ? names.at(i) : QString()}};
    };
    QJsonArray groups;
    // Orientation 1 makes a group per row, as wide as the frame; any other value makes a group per
    // column, as high as the frame. Names follow the position inside the group, so they repeat
    // from group to group.
    if (orientation == 1) {
        for (int r = 0; r < rows; ++r) {
            const int gy = at(y, r, optionHeight, vg);
            QJsonArray options;
            for (int c = 0; c < cols; ++c)
                options.append(option(at(x, c, optionWidth, hg), gy, c));
            groups.append(QJsonObject{{"x", x}, {"y", gy}, {"width", width}, {"height", optionHeight}, {"options", options}});
        }
    } else {
        for (int c = 0; c < cols; ++c) {
            const int gx = at(x, c, optionWidth, hg);
            QJsonArray options;
            for (int r = 0; r < rows; ++r)
                options.append(option(gx, at(y, r, optionHeight, vg), r));
            groups.append(QJsonObject{{"x", gx}, {"y", y}, {"width", optionWidth}, {"height", height}, {"options", options}});
        }
    }
    return groups;
}

QString editorQuestionsText(const std::vector<int>& numbers)
{
    QStringList chips;
    // Takes the numbers in the order given, without sorting: 1, 2, 3, 5 becomes "1-3、5题". A
    // repeated or smaller number ends the run, so 3, 3 stays two entries. An empty list gives an
    // empty text without the closing character.
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        chips << (j == i ? QString::number(numbers[i])
                         : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return chips.isEmpty() ? QString() : chips.join(QStringLiteral("、")) + QStringLiteral("题");
}

// Collects the leaf questions, then the elements that list them, and joins questions that are not
// objective into groups linked by a shared virtual number or a shared answer area. The lookups are
// ordered maps, which makes the output order depend on the numbers and not on the order in the
// JSON.
QJsonObject withEditorRelations(QJsonObject root)
{
    auto num = [](const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toInt(); };
    struct Leaf
    {
        int virtualMcsn = 0;
        int objective = 0;
        std::vector<int> areas; // object ids of the answer areas listing it
        // Counted from 1, the index in groups plus one; 0 means the leaf is in no group yet.
        int group = 0;
    };
    std::map<int, Leaf> leaves;
    for (const QJsonValue& sv : root.value(QLatin1String("questions")).toArray())
        for (const QJsonValue& qv : sv.toObject().value(QLatin1String("questions")).toArray()) {
            const QJsonObject q = qv.toObject();
            const QJsonArray subs = q.value(QLatin1String("subquestions")).toArray();
            auto add = [&](const QJsonObject& l) {
                Leaf leaf;
                leaf.virtualMcsn = num(l, "virtualMcsn");
                leaf.objective = num(l, "objective");
                // Keyed by question number, so a number met twice keeps the data of its last
                // occurrence.
                leaves[num(l, "mcsn")] = leaf;
            };
            // A question with subquestions isn't a leaf itself; only its subquestions are entered.
            if (subs.isEmpty())
                add(q);
            for (const QJsonValue& kv : subs)
                add(kv.toObject());
        }
    std::map<int, std::vector<int>> virtuals; // virtual number -> its leaves, ascending
    for (const auto& [mcsn, leaf] : leaves)
        virtuals[leaf.virtualMcsn].push_back(mcsn);

    struct Area
    {
        int surface = 0;
        std::vector<int> mcsns;
    };
    std::map<qint32, std::pair<int, int>> objective; // relation id -> (mcsn, surface)
    std::map<int, Area> areas;
    for (const QJsonValue& pv : root.value(QLatin1String("surfaces")).toArray()) {
        const QJsonObject page = pv.toObject();
        const int surface = num(page, "surfaceNum");
        for (const QJsonValue& ev : page.value(QLatin1String("elements")).toArray()) {
            const QJsonObject e = ev.toObject();
            const QJsonArray listed = e.value(QLatin1String("question_mcsns")).toArray();
            if (num(e, "type") == 7) {
                for (int i = 0; i < listed.size(); ++i) {
                    // The relation id packs the question's position into the element's object id:
                    // object 5, third question, gives 300000005. The sum is done unsigned because
                    // it leaves the signed range from the 22nd question on: position 22 of object
                    // 5 gives 2200000005, stored as -2094967291.
                    const quint32 id = quint32(num(e, "objectId")) + 100000000u * quint32(i + 1);
                    objective[qint32(id)] = {listed.at(i).toInt(), surface};
                }
            } else if (num(e, "type") == 8) {
                Area a;
                a.surface = surface;
                for (const QJsonValue& m : listed)
                    a.mcsns.push_back(m.toInt());
                areas[num(e, "objectId")] = a;
            }
        }
    }
    // Numbers without a leaf are skipped, since the index operator on the map would otherwise
    // create an empty leaf for them.
    for (const auto& [objectId, area] : areas)
        for (int m : area.mcsns)
            if (leaves.count(m))
                leaves[m].areas.push_back(objectId);

    struct Group
    {
        std::vector<int> mcsns, areas, virtuals, surfaces;
    };
    std::vector<Group> groups;
    auto contains = [](const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); };
    for (auto& [mcsn, leaf] : leaves) {
        // "objective" is 0 for bubble questions and 1 for the rest, so only a value of 1 starts a
        // group. Leaves already pulled into an earlier group are passed over, which gives each
        // group one starting question, its lowest such number.
        if (leaf.objective != 1 || leaf.group != 0)
            continue;
        groups.push_back(Group());
        const int no = int(groups.size());
        std::vector<int>& members = groups.back().mcsns;
        members.push_back(mcsn);
        leaf.group = no;
        // Refuses unknown questions and those already in the group, which is what lets the loop
        // below come to an end.
        auto join = [&](int m) {
            if (!leaves.count(m) || contains(members, m))
                return;
            members.push_back(m);
            leaves[m].group = no;
        };
        // The list grows while it is walked, so links are followed to their end: if one area lists
        // 5 and 6 and another lists 6 and 7, starting from 5 collects 5, 6 and 7. The loop has to
        // use an index, because push_back may move the elements and would invalidate iterators.
        for (size_t i = 0; i < members.size(); ++i) {
            const Leaf& q = leaves[members[i]];
            const std::vector<int> sameVirtual = virtuals[q.virtualMcsn];
            for (int m : sameVirtual)
                join(m);
            const std::vector<int> listing = q.areas;
            for (int areaId : listing)
                for (int m : areas[areaId].mcsns)
                    join(m);
        }
    }
    for (const auto& [objectId, area] : areas) {
        if (area.mcsns.empty() || !leaves.count(area.mcsns.front()))
            continue;
        // The first question is enough to find the group, since known questions sharing an area
        // were joined as soon as one of them was in a group. Group 0 means the area lists no
        // question that started or joined a group.
        const int no = leaves[area.mcsns.front()].group;
        if (no > 0 && !contains(groups[size_t(no - 1)].areas, objectId))
            groups[size_t(no - 1)].areas.push_back(objectId);
    }
    // The lowest question with this virtual number speaks for all of them. Virtual numbers are
    // added in ascending order because the map is sorted.
    for (const auto& [virtualMcsn, members] : virtuals) {
        const Leaf& first = leaves[members.front()];
        if (first.objective == 1 && first.group > 0 && !contains(groups[size_t(first.group - 1)].virtuals, virtualMcsn))
            groups[size_t(first.group - 1)].virtuals.push_back(virtualMcsn);
    }
    // Surfaces follow the object ids of the group's areas and appear once each. A group without an
    // answer area ends up with an empty list.
    for (Group& g : groups)
        for (int areaId : g.areas)
            if (!contains(g.surfaces, areas[areaId].surface))
                g.surfaces.push_back(areas[areaId].surface);

    QJsonArray objectiveJson;
    // Entries come out sorted by signed relation id, so ids that wrapped to negative values stand
    // first.
    for (const auto& [id, relation] : objective)
        objectiveJson.append(QJsonObject{{"omr_group_id", id}, {"mcsn", relation.first}, {"surface", relation.second}});
    QJsonArray subjectiveJson;
    for (size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        subjectiveJson.append(QJsonObject{{"subjective_group_no", int(i + 1)},
                                          {"mcsns", intList(g.mcsns)},
                                          {"virtualMcsns", intList(g.virtuals)},
                                          {"surfaces", intList(g.surfaces)}});
    }
    // insert overwrites an existing key, so running this on a template that already has relations
    // recomputes them.
    root.insert(QStringLiteral("objectiveSurfaceRelations"), objectiveJson);
    root.insert(QStringLiteral("subjectiveSurfaceRelations"), subjectiveJson);
    return root;
}

QString EditorTemplate::text() const
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

namespace {

// The editor's page id: a time stamp and 32 hex digits.
std::string surfaceIdOf(int surfaceNum)
{
    // Only the last digit of the surface number enters, which keeps the part after the time stamp
    // at 32 characters; surfaces 1 and 11 therefore get the same id.
    return "20240601120000_" + std::string(31, '0') + std::to_string(surfaceNum % 10);
}

} // namespace

std::string editorImageObjectName(const std::string& examId, const std::string& examSubjectId, int surfaceNum)
{
    const std::string surfaceId = surfaceIdOf(surfaceNum);
    // The time stamps and filler are constant, so the same exam, subject and surface number give
    // the same name on every run.
    return "schema/" + examId + "/" + examSubjectId + "/schema" + surfaceId + "_20240601120000_" +
           std::string(31, 'a') + std::to_string(surfaceNum % 10) + "_rotated.png";
}

EditorTemplate makeEditorTemplate(const std::vector<EditorTemplatePage>& pages)
{
    EditorTemplate out;
    // The counters live outside the page loop: object ids and question numbers run on through all
    // pages and don't restart on the next one.
    int objectId = 0;
    int mcsn = 0;
    int optionalNo = 0;
    QJsonArray objectiveQuestions, subjectiveQuestions, optionalQuestions;
    QJsonArray surfaces;
    int studentIDType = 2;
    bool idTypeSeen = false;

    for (const EditorTemplatePage& page : pages) {
        const OtherLayoutCard& card = page.card;
        QJsonArray elements;
        // Takes the next object id and leaves it in objectId, where the callers read it right
        // afterwards to record it. Another element made in between would make them record the
        // wrong id.
        auto element = [&](int type, const cv::Rect2f& r) {
            QJsonObject e = rectJson(r);
            e["objectId"] = ++objectId;
            e["type"] = type;
            return e;
        };

        if (card.layout.locateMarks) {
            // Side and inset are given for 200 dpi and scaled: at 300 dpi the squares are 45
            // pixels wide and start 120 pixels from the edges. They take the first ids of the
            // page.
            const float side = std::round(30.0f * card.layout.dpi / 200.0f);
            const float inset = std::round(80.0f * card.layout.dpi / 200.0f);
            const float w = float(card.layout.width), h = float(card.layout.height);
            for (cv::Point2f p : {cv::Point2f(inset, inset), cv::Point2f(w - inset - side, inset),
                                  cv::Point2f(inset, h - inset - side), cv::Point2f(w - inset - side, h - inset - side)})
                elements.append(element(1, cv::Rect2f(p.x, p.y, side, side)));
        }

        std::vector<int> markIds;
        std::vector<std::vector<int>> markMcsns;
        for (const MarkElement& m : card.marks) {
            std::vector<int> mcsns;
            int type = 7;
            switch (m.kind) {
            case MarkElementKind::Objective: type = 7; break;
            case MarkElementKind::ExamNumber: type = 5; break;
            case MarkElementKind::Absent: type = 4; break;
            case MarkElementKind::Optional: type = 9; break;
            }
            // The frame is measured from the boxes and not taken from the element's own rectangle,
            // because the groups below are computed from it and have to land on the printed boxes.
            const MatrixFrame f = matrixFrame(m);
            QJsonObject e{{"objectId", ++objectId}, {"type", type}, {"x", f.x}, {"y", f.y}, {"width", f.width},
                          {"height", f.height}};
            // The first group's box count stands for all groups, so the groups of an element need
            // to be equally long.
            const int boxes = m.groups.empty() ? 0 : int(m.groups[0].boxes.size());
            // An exam-number grid holds one group per digit column, so its groups count as columns
            // and its boxes as rows. For the other kinds it is the reverse: three questions of
            // four options give 3 rows and 4 columns.
            const bool rowsAreGroups = m.kind != MarkElementKind::ExamNumber;
            const int orientation = rowsAreGroups ? 1 : 0;
            const int rows = rowsAreGroups ? int(m.groups.size()) : boxes;
            const int cols = rowsAreGroups ? boxes : int(m.groups.size());
            e["orientation"] = orientation;
            e["rows"] = rows;
            e["cols"] = cols;
            e["option_width"] = f.optionWidth;
            e["option_height"] = f.optionHeight;
            e["question_type"] = 0;
            e["isoption"] = type == 9 ? 1 : 0;
            if (type == 5) {
                e["studentIDType"] = 2;
                if (!idTypeSeen) {
                    studentIDType = 2;
                    idTypeSeen = true;
                }
            }
            // The options' names as the editor gives them: by position for
            // the objective letters and the exam-number digits, by question
            // number for the optional marks.
            QStringList names;
            if (type == 7) {
                for (const MarkGroup& g : m.groups) {
                    // Each group, meaning each question of the block, takes one number, in
                    // contrast to optional rows, where each box takes one.
                    mcsns.push_back(++mcsn);
                    objectiveQuestions.append(question(mcsn, mcsn, 0, 0, 0, int(g.boxes.size()),
                                                       QString::number(mcsn)));
                }
                for (char c = 'A'; c <= 'Z'; ++c)
                    names << QString(QLatin1Char(c));
            } else if (type == 9) {
                // One group of optional questions, each with a number of
                // its own: the student marks which one was answered.
                ++optionalNo;
                for (int b = 0; b < boxes; ++b) {
                    mcsns.push_back(++mcsn);
                    // The boxes of a row share optionalNo, which ties them together as
                    // alternatives, while each keeps its own question number and shows it as its
                    // option name.
                    optionalQuestions.append(question(mcsn, mcsn, 1, 1, optionalNo, 0, QString::number(mcsn)));
                    names << QString::number(mcsn);
                }
            } else if (type == 5) {
                for (int d = 0; d < 10; ++d)
                    names << QString::number(d);
            } else {
                names << QStringLiteral("Q");
            }
            e["groups"] = editorMatrixGroups(f.x, f.y, f.width, f.height, rows, cols, f.optionWidth, f.optionHeight,
                                             orientation, names);
            // Exam-number grids and absence boxes belong to no question, so they carry neither
            // key, and their entry in markMcsns stays empty.
            if (type == 7 || type == 9) {
                e["question_mcsns"] = intList(mcsns);
                e["questionsText"] = editorQuestionsText(mcsns);
            }
            elements.append(e);
            markIds.push_back(objectId);
            markMcsns.push_back(mcsns);
        }

        std::vector<int> symbolIds;
        for (size_t s = 0; s < card.symbols.size(); ++s) {
            // A QR code, or a symbol without a drawn rectangle, still pushes a 0, so that the id
            // list keeps the same indices as card.symbols.
            if (card.symbols[s].qr || s >= page.symbolRects.size()) {
                symbolIds.push_back(0);
                continue;
            }
            QJsonObject e = element(6, symbolRegion(page.symbolRects[s], 10 * card.unit()));
            e["studentIDType"] = 2;
            idTypeSeen = true;
            elements.append(e);
            symbolIds.push_back(objectId);
        }

        std::vector<int> areaIds;
        int areaNum = 0;
        for (const AreaSpec& a : card.areas) {
            if (a.kind == AreaKind::Subjective) {
                QJsonObject e = element(8, a.rect);
                ++mcsn;
                subjectiveQuestions.append(question(mcsn, mcsn, 1, 0, 0, 0, QString::number(mcsn)));
                e["question_mcsns"] = QJsonArray{mcsn};
                e["questionsText"] = editorQuestionsText({mcsn});
                // As the subjective dialog saves a required question's area.
                e["question_type"] = 1;
                e["isoption"] = 0;
                // Starts again from 1 on each page, unlike the question number, which runs through
                // the whole template.
                e["answerAreaNum"] = ++areaNum;
                elements.append(e);
                areaIds.push_back(objectId);
            } else if (a.kind == AreaKind::Mosaic) {
                elements.append(element(10, a.rect));
                areaIds.push_back(objectId);
            } else {
                // Area kinds without an editor element hold their place with 0, so areaIds can be
                // indexed like card.areas.
                areaIds.push_back(0);
            }
        }

        QJsonObject surface{{"surfaceId", QString::fromStdString(surfaceIdOf(page.surfaceNum))},
                            {"surfaceNum", page.surfaceNum},
                            {"width", card.layout.width},
                            {"height", card.layout.height},
                            {"org_img_objname", QString::fromStdString(page.imageObjectName)},
                            {"rotated_img_objname", QString::fromStdString(page.imageObjectName)},
                            {"rotated0_img_objname", QString::fromStdString(page.imageObjectName)},
                            {"elements", elements}};
        surfaces.append(surface);
        out.markObjectIds.push_back(markIds);
        out.symbolObjectIds.push_back(symbolIds);
        out.areaObjectIds.push_back(areaIds);
        out.markMcsns.push_back(markMcsns);
    }

    // A section reuses the question layout with zero numbers and its title as the code. Its
    // children go under "questions", the key withEditorRelations descends into, so the
    // "subquestions" list is dropped.
    auto section = [](const QString& name, const QJsonArray& questions) {
        QJsonObject s = question(0, 0, 0, 0, 0, 0, name);
        s.remove(QStringLiteral("subquestions"));
        s["questions"] = questions;
        return s;
    };
    QJsonArray sections;
    // Sections without questions are left out, and the order of the rest is fixed: objective,
    // subjective, optional.
    if (!objectiveQuestions.isEmpty())
        sections.append(section(QStringLiteral("选择题"), objectiveQuestions));
    if (!subjectiveQuestions.isEmpty())
        sections.append(section(QStringLiteral("解答题"), subjectiveQuestions));
    if (!optionalQuestions.isEmpty())
        sections.append(section(QStringLiteral("选做题"), optionalQuestions));

    // Ids are only ever counted up, so the final counter is the highest id in use and can be
    // stored as the last object id.
    out.json = QJsonObject{{"version", "1.0"},
                           {"schema_type", "thirdcardschema"},
                           {"surfaces", surfaces},
                           {"studentIDType", studentIDType},
                           {"questions", sections},
                           {"schema_lastobjid", objectId},
                           {"struct_md5", "0123456789abcdef0123456789abcdef"}};
    return out;
}

// The keys differ from those of the template's questions ("isOption" and "optionNo" here,
// "isoption" and "optionno" there), so the two builders can't share code. A count of 0 gives the
// part with an empty question list.
QJsonObject objectiveQuestionStructure(int count, const QString& structMd5)
{
    QJsonArray questions;
    for (int n = 1; n <= count; ++n)
        questions.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 0},
                                     {"optionCount", 4}, {"isOption", 0}, {"optionNo", 0}});
    return QJsonObject{{"struct_md5", structMd5},
                       {"structs", QJsonArray{QJsonObject{{"structName", QStringLiteral("选择题")},
                                                          {"questions", questions}}}}};
}

} // namespace tallmark::test
