// Result body of answer cards of other layouts.
#include "upload/UploadEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <vector>

namespace pm {

using resultjson::toInt;
using resultjson::toText;

namespace {
void copyIfPresent(QJsonObject &to, const QJsonObject &from, const QString &key)
{
    if (from.contains(key))
        to.insert(key, from.value(key));
}
} // namespace

// Works in two passes: the first reads each stored surface text and collects questions and partial
// areas across the whole paper, the second writes them out ordered by number. Collecting first
// lets areas of one subjective group that lie on different surfaces end up in one stitch entry.
QString ThirdCardUploadEngine::buildResultJson(QString absent, QString studentKey, const QStringList &surfaceResults)
{
    QJsonArray surfaces, cutInfos, recognition, stitchInfos;
    std::map<int, QJsonObject> questions;
    std::map<int, std::vector<QJsonObject>> groups; // subjective group -> partial areas in arrival order

    for (const QString &text : surfaceResults) {
        // Text that isn't a JSON object gives an empty object here. The surface still adds an
        // entry to both surfaces and surfaceCutInfos, so the two arrays stay aligned by index.
        const QJsonObject surface = QJsonDocument::fromJson(text.toUtf8()).object();

        QJsonObject s;
        // The reference depends on m_imageFolders, which uploadNextPaper fills with the paper's
        // batch folders before it calls this method.
        s.insert(QStringLiteral("imgpath"), remoteImageUrl(toText(surface.value(QStringLiteral("imgpath")))));
        if (surface.contains(QStringLiteral("surface_num")))
            s.insert(QStringLiteral("surfaceNum"), surface.value(QStringLiteral("surface_num")));
        surfaces.append(s);

        const QJsonArray results = surface.value(QStringLiteral("virtual_mcsn_results")).toArray();
        for (const QJsonValue &v : results) {
            const QJsonObject element = v.toObject();
            // A number stored as a string, such as "7", or a missing one reads as 0, so such
            // elements share key 0.
            const int number = toInt(element.value(QStringLiteral("virtualMcsn")));
            QJsonObject entry;
            entry.insert(QStringLiteral("questionNum"), number);
            // The server reads the flag inverted: a stored 1 is sent as 0.
            if (toInt(element.value(QStringLiteral("isObjective"))) == 1) {
                entry.insert(QStringLiteral("isObjective"), 0);
                entry.insert(QStringLiteral("recognitionItem"), toText(element.value(QStringLiteral("recognitionItem"))));
                entry.insert(QStringLiteral("score"), QString());
                entry.insert(QStringLiteral("additionalQuestionRecognitionItem"), QString());
            } else {
                // Any flag other than 1, a missing one included, takes this branch: the score is
                // sent and recognitionItem is left empty.
                entry.insert(QStringLiteral("isObjective"), 1);
                entry.insert(QStringLiteral("recognitionItem"), QString());
                entry.insert(QStringLiteral("score"), toText(element.value(QStringLiteral("score"))));
                entry.insert(QStringLiteral("additionalQuestionRecognitionItem"),
                             toText(element.value(QStringLiteral("additionalQuestionRecognitionItem"))));
            }
            // A repeated question number replaces the whole earlier entry; nothing is merged, so
            // the last surface listing it wins.
            questions[number] = entry;
        }

        const QJsonObject cut = surface.value(QStringLiteral("surface_cut_info")).toObject();
        cutInfos.append(cut);
        const QJsonArray areas = cut.value(QStringLiteral("surfaceCutAreas")).toArray();
        for (const QJsonValue &a : areas) {
            const QJsonObject area = a.toObject();
            // Partial areas are gathered for stitching in addition to staying in their surface's
            // cut info appended above. An area without a group number falls into group 0.
            if (toInt(area.value(QStringLiteral("partial"))) == 1)
                groups[toInt(area.value(QStringLiteral("subjective_group_no")))].push_back(area);
        }
    }

    // The map yields ascending question numbers whatever surface they came from: 12 on the first
    // and 3 on the second are sent as 3, 12.
    for (const auto &entry : questions) {
        const QJsonObject &e = entry.second;
        QJsonObject question;
        question.insert(QStringLiteral("additionalQuestionRecognitionItem"),
                        toText(e.value(QStringLiteral("additionalQuestionRecognitionItem"))));
        question.insert(QStringLiteral("imageURL"), QString());
        question.insert(QStringLiteral("isObjective"), toInt(e.value(QStringLiteral("isObjective"))));
        question.insert(QStringLiteral("questionNum"), toInt(e.value(QStringLiteral("questionNum"))));
        question.insert(QStringLiteral("recognitionItem"), toText(e.value(QStringLiteral("recognitionItem"))));
        question.insert(QStringLiteral("score"), toText(e.value(QStringLiteral("score"))));
        question.insert(QStringLiteral("scoreimgURL"), QString());
        recognition.append(question);
    }

    for (auto &group : groups) {
        std::vector<QJsonObject> &list = group.second;
        // Parts arriving as 2, 1 become 1, 2. Equal part numbers keep their arrival order, and a
        // missing one counts as 0 and goes first.
        std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return toInt(a.value(QStringLiteral("subjective_group_part_no"))) <
                   toInt(b.value(QStringLiteral("subjective_group_part_no")));
        });
        QJsonArray parts;
        for (const QJsonObject &area : list)
            parts.append(area);
        // A group exists only once an area was pushed into it, so front() is valid. Taken after
        // the sort, it is the part with the lowest number, and its fields describe the whole
        // group.
        const QJsonObject &first = list.front();
        QJsonObject stitch;
        stitch.insert(QStringLiteral("parts"), parts);
        for (const char *key : {"mcsns", "subjective_group_no", "subjective_group_surface_nums", "virtualMcsns"})
            copyIfPresent(stitch, first, QLatin1String(key));
        stitchInfos.append(stitch);
    }

    QJsonObject cutInfo;
    cutInfo.insert(QStringLiteral("stitchInfos"), stitchInfos);
    cutInfo.insert(QStringLiteral("surfaceCutInfos"), cutInfos);

    QJsonObject paper;
    paper.insert(QStringLiteral("absent"), absent);
    // The same studentKey goes here and into norvelIDInfo; uploadNextPaper picks it by
    // studentIDType: 1 gives examCode, 2 userCode, anything else norvelID.
    paper.insert(QStringLiteral("examinationNumInfo"),
                 QJsonObject{{QStringLiteral("examinationImageURL"), QString()},
                             {QStringLiteral("examinationNum"), studentKey}});
    paper.insert(QStringLiteral("markcardType"), QStringLiteral("third_part"));
    paper.insert(QStringLiteral("norvelIDInfo"), QJsonObject{{QStringLiteral("norvelID"), studentKey}});
    paper.insert(QStringLiteral("recognitionResult"), recognition);
    paper.insert(QStringLiteral("studCutInfo"), cutInfo);
    paper.insert(QStringLiteral("surfaces"), surfaces);

    QJsonObject root;
    root.insert(QStringLiteral("ParseResultList"), QJsonArray{paper});
    // The caller passes this exact text to resultKey, so a change in formatting or element order
    // would give an already posted result a different key.
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace pm
