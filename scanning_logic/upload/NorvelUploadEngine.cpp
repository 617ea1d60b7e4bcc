// Result body of the platform's own answer cards.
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

// Merges the surfaces of one paper into a single JSON text. The first pass walks surfaces and
// pages in arrival order, fills the page lists and groups the recognition results by question
// number; the second joins the parts of each question, which may run over several pages. The
// groups keep image addresses as they came: remoteImageUrl() is applied when a stitch part or the
// final question is written, so none of them is converted twice.
QString NorvelUploadEngine::buildResultJson(QString absent, QString studentKey, const QStringList &surfaceResults)
{
    QJsonArray pageImages, questionBlocks, recognition, pageCutInfos, stitchInfos, corrections;
    // An ordered map, so questions and their stitch entries come out by rising question number
    // whatever the order of the pages.
    std::map<int, std::vector<QJsonObject>> questions; // question number -> parts in arrival order

    for (const QString &text : surfaceResults) {
        // A text that is no JSON object becomes an empty one: it still adds an entry to
        // surfaceCorrectInfos, but no pages.
        const QJsonObject surface = QJsonDocument::fromJson(text.toUtf8()).object();

        QJsonObject correction = surface.value(QStringLiteral("correctedImgInfo")).toObject();
        correction.insert(QStringLiteral("orgImageURL"),
                          remoteImageUrl(toText(correction.value(QStringLiteral("orgImageURL")))));
        corrections.append(correction);

        const QJsonArray pages = surface.value(QStringLiteral("pageList")).toArray();
        for (const QJsonValue &pageValue : pages) {
            const QJsonObject page = pageValue.toObject();
            // Only the first entry of onePageImage is used. With an empty array, at(0) gives an
            // undefined value and `first` is an empty object, so the page is still listed rather
            // than dropped.
            const QJsonObject first = page.value(QStringLiteral("onePageImage")).toArray().at(0).toObject();
            const int pageNum = toInt(first.value(QStringLiteral("pageNum")));

            QJsonObject pageImage;
            pageImage.insert(QStringLiteral("imageURL"), remoteImageUrl(toText(first.value(QStringLiteral("imageURL")))));
            pageImage.insert(QStringLiteral("isParseSuccess"), toInt(first.value(QStringLiteral("isParseSuccess"))));
            pageImage.insert(QStringLiteral("orgImageURL"),
                             remoteImageUrl(toText(first.value(QStringLiteral("orgImageURL")))));
            pageImage.insert(QStringLiteral("pageNum"), pageNum);
            pageImages.append(pageImage);

            QJsonObject cut = page.value(QStringLiteral("onePageCutInfo")).toObject();
            // The cut keeps its own imgURL and gets the remote address beside it; the original
            // image comes from the page's entry, not from the cut.
            cut.insert(QStringLiteral("imgNetworkURL"), remoteImageUrl(toText(cut.value(QStringLiteral("imgURL")))));
            cut.insert(QStringLiteral("orgImgURL"), remoteImageUrl(toText(first.value(QStringLiteral("orgImageURL")))));
            if (cut.contains(QStringLiteral("blockInfos"))) {
                QJsonArray blocks = cut.value(QStringLiteral("blockInfos")).toArray();
                for (int i = 0; i < blocks.size(); ++i) {
                    QJsonObject block = blocks.at(i).toObject();
                    block.insert(QStringLiteral("imgNetworkURL"),
                                 remoteImageUrl(toText(block.value(QStringLiteral("imgURL")))));
                    // `block` and `blocks` are copies, so the changed block goes back into the
                    // array here and the array into the cut after the loop; without either step
                    // the remote addresses would be lost.
                    blocks.replace(i, block);
                    // A block of type 5 is listed in questionBlockImage as well as staying in
                    // blockInfos.
                    if (toInt(block.value(QStringLiteral("blockType"))) == 5) {
                        QJsonObject qb;
                        qb.insert(QStringLiteral("imageURL"), remoteImageUrl(toText(block.value(QStringLiteral("imgURL")))));
                        qb.insert(QStringLiteral("questionBlockNum"), toInt(block.value(QStringLiteral("questionBlockNum"))));
                        questionBlocks.append(qb);
                    }
                }
                cut.insert(QStringLiteral("blockInfos"), blocks);
            }
            pageCutInfos.append(cut);

            const QJsonArray results = page.value(QStringLiteral("recognitionResult")).toArray();
            for (const QJsonValue &r : results) {
                QJsonObject result = r.toObject();
                // Grouping by question loses the page a result came from, so the number is stored
                // in the result; the sort and the stitch parts read it later.
                result.insert(QStringLiteral("pageNum"), pageNum);
                questions[toInt(result.value(QStringLiteral("questionNum")))].push_back(result);
            }
        }
    }

    // A later part may overwrite these fields only with text of its own. With score "5" on page 1
    // and an empty score on page 2, the merged score stays "5"; with "3" on page 2 it becomes "3",
    // not a sum.
    static const char *const kCopiedWhenSet[] = {"score", "scoreimgURL", "recognitionItem",
                                                  "additionalQuestionRecognitionItem"};
    for (auto &entry : questions) {
        std::vector<QJsonObject> &list = entry.second;
        QJsonObject merged;
        if (list.size() == 1) {
            // A question in one part needs no stitching: it is used as it is and adds nothing to
            // stitchInfos.
            merged = list.front();
        } else {
            for (const char *key : {"questionNum", "isObjective", "imageURL", "score", "scoreimgURL",
                                    "recognitionItem", "additionalQuestionRecognitionItem"})
                merged.insert(QLatin1String(key), QString());
            // Page order decides which part gives the main image and which one wins a field, so it
            // must be settled before the merge. The sort is stable: two parts on the same page
            // keep their arrival order.
            std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
                return toInt(a.value(QStringLiteral("pageNum"))) < toInt(b.value(QStringLiteral("pageNum")));
            });
            QJsonArray parts;
            QJsonObject stitch;
            for (size_t i = 0; i < list.size(); ++i) {
                const QJsonObject &element = list[i];
                QJsonObject part;
                // The name depends on the question alone: both halves of question 12 are called
                // q12.jpg.
                part.insert(QStringLiteral("imgName"), QStringLiteral("q%1.jpg").arg(entry.first));
                part.insert(QStringLiteral("imgURL"), remoteImageUrl(toText(element.value(QStringLiteral("imageURL")))));
                part.insert(QStringLiteral("pageNum"), toInt(element.value(QStringLiteral("pageNum"))));
                part.insert(QStringLiteral("questionNum"), toInt(element.value(QStringLiteral("questionNum"))));
                parts.append(part);
                // The first part after the sort gives the image for the whole question, both in
                // the stitch entry and in the merged result.
                if (i == 0) {
                    stitch.insert(QStringLiteral("imgURL"), part.value(QStringLiteral("imgURL")));
                    stitch.insert(QStringLiteral("questionNum"), part.value(QStringLiteral("questionNum")));
                    merged.insert(QStringLiteral("imageURL"), element.value(QStringLiteral("imageURL")));
                }
                merged.insert(QStringLiteral("questionNum"), element.value(QStringLiteral("questionNum")));
                merged.insert(QStringLiteral("isObjective"), element.value(QStringLiteral("isObjective")));
                for (const char *key : kCopiedWhenSet)
                    if (!toText(element.value(QLatin1String(key))).isEmpty())
                        merged.insert(QLatin1String(key), element.value(QLatin1String(key)));
            }
            stitch.insert(QStringLiteral("questions"), parts);
            stitchInfos.append(stitch);
        }
        QJsonObject question;
        question.insert(QStringLiteral("additionalQuestionRecognitionItem"),
                        toText(merged.value(QStringLiteral("additionalQuestionRecognitionItem"))));
        question.insert(QStringLiteral("imageURL"), remoteImageUrl(toText(merged.value(QStringLiteral("imageURL")))));
        question.insert(QStringLiteral("isObjective"), toInt(merged.value(QStringLiteral("isObjective"))));
        question.insert(QStringLiteral("questionNum"), toInt(merged.value(QStringLiteral("questionNum"))));
        question.insert(QStringLiteral("recognitionItem"), toText(merged.value(QStringLiteral("recognitionItem"))));
        question.insert(QStringLiteral("score"), toText(merged.value(QStringLiteral("score"))));
        question.insert(QStringLiteral("scoreimgURL"), remoteImageUrl(toText(merged.value(QStringLiteral("scoreimgURL")))));
        recognition.append(question);
    }

    QJsonObject cutInfo;
    cutInfo.insert(QStringLiteral("pageCutInfos"), pageCutInfos);
    cutInfo.insert(QStringLiteral("stitchInfos"), stitchInfos);
    cutInfo.insert(QStringLiteral("surfaceCorrectInfos"), corrections);

    QJsonObject paper;
    paper.insert(QStringLiteral("absent"), absent);
    // The same studentKey fills examinationNum and norvelID. ResultUploadTask::run follows this
    // path through ParseResultList to find the number it logs.
    paper.insert(QStringLiteral("examinationNumInfo"),
                 QJsonObject{{QStringLiteral("examinationImageURL"), QString()},
                             {QStringLiteral("examinationNum"), studentKey}});
    paper.insert(QStringLiteral("norvelIDInfo"), QJsonObject{{QStringLiteral("norvelID"), studentKey},
                                                             {QStringLiteral("norvelIDImageURL"), QString()}});
    paper.insert(QStringLiteral("onePageImage"), pageImages);
    paper.insert(QStringLiteral("questionBlockImage"), questionBlocks);
    paper.insert(QStringLiteral("recognitionResult"), recognition);
    paper.insert(QStringLiteral("seatNumInfo"),
                 QJsonObject{{QStringLiteral("seatImageURL"), QString()}, {QStringLiteral("seatNum"), QString()}});
    paper.insert(QStringLiteral("studCutInfo"), cutInfo);
    paper.insert(QStringLiteral("studentNameImageURL"), QString());

    QJsonObject root;
    root.insert(QStringLiteral("ParseResultList"), QJsonArray{paper});
    // QJsonObject keeps its keys sorted, so the order of the inserts above does not show in the
    // text. ResultUploadTask::resultKey hashes the exact bytes of a body, so a change of layout
    // here would change the key too.
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace pm
