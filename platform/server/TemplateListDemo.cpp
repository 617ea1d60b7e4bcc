// The demo account's template list.

#include "DemoData.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace standin::demo {

namespace {

// The demo card's template with its one page repeated `pages` times. The
// questions are framed on the first page only: a later page keeps the card's
// other regions, each under an object id of its own, so that the template
// holds every question once, as a real card of several pages does, and an
// edit of it can be saved.
QString repeatedTemplate(const QString &onePage, int pages)
{
    QJsonObject root = QJsonDocument::fromJson(onePage.toUtf8()).object();
    const QJsonArray surfaces = root.value(QStringLiteral("surfaces")).toArray();
    if (surfaces.isEmpty())
        return onePage;
    const QJsonObject first = surfaces.first().toObject();
    const QString id = first.value(QStringLiteral("surfaceId")).toString();
    int lastObjectId = root.value(QStringLiteral("schema_lastobjid")).toInt();
    QJsonArray out;
    for (int k = 1; k <= pages; ++k) {
        QJsonObject s = first;
        s.insert(QStringLiteral("surfaceNum"), k);
        s.insert(QStringLiteral("surfaceId"), id.left(id.size() - 1) + QString::number(k % 10));
        if (k > 1) {
            QJsonArray elements;
            for (const QJsonValue &v : first.value(QStringLiteral("elements")).toArray()) {
                QJsonObject e = v.toObject();
                const int type = e.value(QStringLiteral("type")).toInt();
                if (type == 7 || type == 8 || type == 9)
                    continue; // the questions' regions
                e.insert(QStringLiteral("objectId"), ++lastObjectId);
                elements.append(e);
            }
            s.insert(QStringLiteral("elements"), elements);
        }
        out.append(s);
    }
    root.insert(QStringLiteral("surfaces"), out);
    root.insert(QStringLiteral("schema_lastobjid"), lastObjectId);
    // As the editor saved it: with the relations of its pages.
    root = tallmark::test::withEditorRelations(root);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

void addTemplateListDemo(ExamDataSet &data)
{
    const QString demoSubject = QString::fromLatin1(kThirdCardSubjectId);
    const QString onePage = data.templates.value(demoSubject);
    const qint64 newest = 1733036645999; // 2024-12-01 07:04:05.999 UTC

    TemplateRecord demo;
    demo.examID = QByteArray(kExamId).toLongLong();
    demo.examName = QString::fromUtf8(kExamName);
    demo.examSubjectID = demoSubject.toLongLong();
    demo.subjectID = 2;
    demo.subjectName = QStringLiteral("数学");
    demo.examStatus = 7;
    demo.scanStatus = 1;
    demo.pagecount = 1;
    demo.modifyDate = newest;
    data.templateList.append(demo);

    const struct
    {
        const char *name;
        int status;
    } exams[] = {
        {"2024学年第一学期期末考试", 2}, {"高一年级12月月考", 7},       {"九年级第一次模拟考试", 1},
        {"八年级物理竞赛", 8},           {"2024学年第一学期期末考试(补考)", 2}, {"七年级语文单元测验", 7},
        {"高二年级A&B班联考", 2},        {"初三数学周测", 8},           {"高三一模", 7},
        {"高三二模", 1},                 {"2023学年第二学期期末考试", 8},
    };
    const struct
    {
        const char *name;
        qint64 id;
    } subjects[] = {{"语文", 1}, {"数学", 2}, {"英语", 3}, {"物理", 4}};

    int index = 1;
    for (int e = 0; e < int(sizeof exams / sizeof exams[0]); ++e) {
        for (int s = 0; s < 4; ++s, ++index) {
            TemplateRecord r;
            r.examID = 2001 + e;
            r.examName = QString::fromUtf8(exams[e].name);
            // The third record carries an exam subject id no double holds.
            r.examSubjectID = index == 2 ? QByteArray(kBigExamSubjectId).toLongLong() : 200100 + 100 * e + s + 1;
            r.subjectID = subjects[s].id;
            r.subjectName = QString::fromUtf8(subjects[s].name);
            r.examStatus = exams[e].status;
            // Every fourth subject of an open exam has scans already.
            r.scanStatus = s == 3 ? 1 : 0;
            r.pagecount = 1 + index % 3;
            // About three and a quarter hours apart, milliseconds included.
            r.modifyDate = newest - qint64(index) * 11843789;
            data.templateList.append(r);
        }
    }
    for (const TemplateRecord &r : qAsConst(data.templateList)) {
        const QString id = QString::number(r.examSubjectID);
        if (!onePage.isEmpty() && !data.templates.contains(id))
            data.templates.insert(id, repeatedTemplate(onePage, r.pagecount));
        // The pages were framed against the demo subject's questions.
        if (data.paperStructs.contains(demoSubject) && !data.paperStructs.contains(id))
            data.paperStructs.insert(id, data.paperStructs.value(demoSubject));
    }
}

} // namespace standin::demo
