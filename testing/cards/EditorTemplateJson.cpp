#include "cards/EditorTemplateJson.h"

#include "cards/CardDrawing.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tallmark::test {
namespace {

QJsonObject rectJson(const cv::Rect2f& r)
{
    return QJsonObject{{"x", px(r.x)}, {"y", px(r.y)}, {"width", px(r.width)}, {"height", px(r.height)}};
}

QJsonObject question(int mcsn, int sn, int objective, int isoption, int optionno, int optionCount,
                     const QString& code)
{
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

QString joined(const std::vector<int>& values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

} // namespace

QString EditorTemplate::text() const
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

namespace {

// The editor's page id: a time stamp and 32 hex digits.
std::string surfaceIdOf(int surfaceNum)
{
    return "20240601120000_" + std::string(31, '0') + std::to_string(surfaceNum % 10);
}

} // namespace

std::string editorImageObjectName(const std::string& examId, const std::string& examSubjectId, int surfaceNum)
{
    const std::string surfaceId = surfaceIdOf(surfaceNum);
    return "schema/" + examId + "/" + examSubjectId + "/schema" + surfaceId + "_20240601120000_" +
           std::string(31, 'a') + std::to_string(surfaceNum % 10) + "_rotated.png";
}

EditorTemplate makeEditorTemplate(const std::vector<EditorTemplatePage>& pages)
{
    EditorTemplate out;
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
        auto element = [&](int type, const cv::Rect2f& r) {
            QJsonObject e = rectJson(r);
            e["objectId"] = ++objectId;
            e["type"] = type;
            return e;
        };

        if (card.layout.locateMarks) {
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
            QJsonObject e = element(type, m.rect);
            const size_t boxes = m.groups.empty() ? 0 : m.groups[0].boxes.size();
            const bool rowsAreGroups = m.kind != MarkElementKind::ExamNumber;
            e["orientation"] = rowsAreGroups ? 1 : 0;
            e["rows"] = int(rowsAreGroups ? m.groups.size() : boxes);
            e["cols"] = int(rowsAreGroups ? boxes : m.groups.size());
            if (!m.groups.empty() && !m.groups[0].boxes.empty()) {
                e["option_width"] = px(m.groups[0].boxes[0].rect.width);
                e["option_height"] = px(m.groups[0].boxes[0].rect.height);
            }
            e["question_type"] = 0;
            e["isoption"] = type == 9 ? 1 : 0;
            if (type == 5) {
                e["studentIDType"] = 2;
                if (!idTypeSeen) {
                    studentIDType = 2;
                    idTypeSeen = true;
                }
            }
            if (type == 7) {
                for (const MarkGroup& g : m.groups) {
                    mcsns.push_back(++mcsn);
                    objectiveQuestions.append(question(mcsn, mcsn, 0, 0, 0, int(g.boxes.size()),
                                                       QString::number(mcsn)));
                }
            } else if (type == 9) {
                ++optionalNo;
                const int sn = mcsn + 1;
                for (size_t b = 0; b < boxes; ++b) {
                    mcsns.push_back(++mcsn);
                    optionalQuestions.append(question(mcsn, sn, 1, 1, optionalNo, 0, QString::number(mcsn)));
                }
            }
            QJsonArray groups;
            for (const MarkGroup& g : m.groups) {
                QJsonObject go = rectJson(g.rect);
                QJsonArray options;
                for (size_t b = 0; b < g.boxes.size(); ++b) {
                    QJsonObject oo = rectJson(g.boxes[b].rect);
                    // Optional marks are named by their question numbers, as the editor does.
                    oo["option_name"] = type == 9 ? QString::number(mcsns.at(b)) : QString::fromStdString(g.boxes[b].name);
                    options.append(oo);
                }
                go["options"] = options;
                groups.append(go);
            }
            e["groups"] = groups;
            if (type == 7 || type == 9) {
                e["question_mcsns"] = intList(mcsns);
                e["questionsText"] = joined(mcsns);
            }
            elements.append(e);
            markIds.push_back(objectId);
            markMcsns.push_back(mcsns);
        }

        std::vector<int> symbolIds;
        for (size_t s = 0; s < card.symbols.size(); ++s) {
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
                e["questionsText"] = QString::number(mcsn);
                e["question_type"] = 0;
                e["answerAreaNum"] = ++areaNum;
                elements.append(e);
                areaIds.push_back(objectId);
            } else if (a.kind == AreaKind::Mosaic) {
                elements.append(element(10, a.rect));
                areaIds.push_back(objectId);
            } else {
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

    auto section = [](const QString& name, const QJsonArray& questions) {
        QJsonObject s = question(0, 0, 0, 0, 0, 0, name);
        s.remove(QStringLiteral("subquestions"));
        s["questions"] = questions;
        return s;
    };
    QJsonArray sections;
    if (!objectiveQuestions.isEmpty())
        sections.append(section(QStringLiteral("选择题"), objectiveQuestions));
    if (!subjectiveQuestions.isEmpty())
        sections.append(section(QStringLiteral("解答题"), subjectiveQuestions));
    if (!optionalQuestions.isEmpty())
        sections.append(section(QStringLiteral("选做题"), optionalQuestions));

    out.json = QJsonObject{{"version", "1.0"},
                           {"schema_type", "thirdcardschema"},
                           {"surfaces", surfaces},
                           {"studentIDType", studentIDType},
                           {"questions", sections},
                           {"schema_lastobjid", objectId},
                           {"struct_md5", "0123456789abcdef0123456789abcdef"}};
    return out;
}

} // namespace tallmark::test
