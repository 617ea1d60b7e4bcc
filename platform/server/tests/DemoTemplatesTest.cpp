// The templates the server serves with --demo, as the editor must find
// them: every one with its subject's question structure, the questions of
// an optional group each under a number of its own, and seal areas over the
// student's written lines of the card, clear of the exam-number grid and the
// barcode.

#include "DemoData.h"
#include "ScanStatusRoutes.h"

#include "cards/OtherLayoutCard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRect>

#include <opencv2/core.hpp>

namespace demotemplatestest {

QRect regionRect(const QJsonObject &e)
{
    return QRect(e.value(QLatin1String("x")).toInt(), e.value(QLatin1String("y")).toInt(),
                 e.value(QLatin1String("width")).toInt(), e.value(QLatin1String("height")).toInt());
}

// Each question of the structure by its number: its shown number, its
// optional group.
struct StructQuestion
{
    int sn = 0;
    int optionNo = 0;
    int isOption = 0;
};

QMap<int, StructQuestion> structQuestions(const QJsonObject &structure)
{
    QMap<int, StructQuestion> out;
    for (const QJsonValue &s : structure.value(QLatin1String("structs")).toArray())
        for (const QJsonValue &qv : s.toObject().value(QLatin1String("questions")).toArray()) {
            const QJsonObject q = qv.toObject();
            out.insert(q.value(QLatin1String("mcsn")).toInt(),
                       {q.value(QLatin1String("sn")).toInt(), q.value(QLatin1String("optionNo")).toInt(),
                        q.value(QLatin1String("isOption")).toInt()});
        }
    return out;
}

} // namespace demotemplatestest

TEST(ServedDemoTemplates, EveryTemplateHasItsStructureAndEachOptionalQuestionItsOwnNumber)
{
    using namespace demotemplatestest;
    const standin::ExamDataSet data = standin::demo::makeServedDemoData(QString());
    ASSERT_GE(data.templates.size(), 47);
    EXPECT_TRUE(data.templates.contains(QString::fromLatin1(standin::demo::kRosterRoomSubjectId)));
    EXPECT_TRUE(data.templates.contains(QString::fromLatin1(standin::demo::kRosterClassSubjectId)));
    for (auto it = data.templates.cbegin(); it != data.templates.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(data.paperStructs.contains(it.key())) << "the editor could not open it";
        const QJsonObject structure = data.paperStructs.value(it.key());
        const QJsonObject templ = QJsonDocument::fromJson(it.value().toUtf8()).object();
        EXPECT_EQ(structure.value(QLatin1String("struct_md5")), templ.value(QLatin1String("struct_md5")));

        // The structure's questions are the template's, under the same
        // shown numbers and codes.
        const QMap<int, StructQuestion> questions = structQuestions(structure);
        int listed = 0;
        for (const QJsonValue &s : templ.value(QLatin1String("questions")).toArray())
            for (const QJsonValue &qv : s.toObject().value(QLatin1String("questions")).toArray()) {
                const QJsonObject q = qv.toObject();
                const int mcsn = q.value(QLatin1String("mcsn")).toInt();
                ASSERT_TRUE(questions.contains(mcsn)) << mcsn;
                EXPECT_EQ(questions.value(mcsn).sn, q.value(QLatin1String("sn")).toInt()) << mcsn;
                EXPECT_EQ(q.value(QLatin1String("question_code")).toString(), QString::number(questions.value(mcsn).sn))
                    << mcsn;
                ++listed;
            }
        EXPECT_EQ(listed, questions.size());

        // An optional group offers its questions under different numbers.
        QMap<int, QList<int>> shownByGroup;
        for (const StructQuestion &q : questions)
            if (q.isOption == 1)
                shownByGroup[q.optionNo] << q.sn;
        EXPECT_EQ(shownByGroup.size(), 2);
        for (auto g = shownByGroup.cbegin(); g != shownByGroup.cend(); ++g) {
            EXPECT_EQ(g.value().size(), 3) << g.key();
            EXPECT_EQ(QSet<int>(g.value().begin(), g.value().end()).size(), g.value().size())
                << "group " << g.key() << " shows one number for several questions";
        }
    }
}

// A seal area lies over what names the student on the card (the written
// lines at its head), never over the exam-number grid or the barcode, which
// the scanning side masks itself: there it would cover them in the editor.
TEST(ServedDemoTemplates, SealAreasLieOverTheStudentsLinesApartFromTheNumberRegions)
{
    using namespace demotemplatestest;
    const standin::ExamDataSet data = standin::demo::makeServedDemoData(QString());
    for (auto it = data.templates.cbegin(); it != data.templates.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QJsonObject templ = QJsonDocument::fromJson(it.value().toUtf8()).object();
        for (const QJsonValue &pv : templ.value(QLatin1String("surfaces")).toArray()) {
            QList<QRect> seals, numbers;
            for (const QJsonValue &ev : pv.toObject().value(QLatin1String("elements")).toArray()) {
                const int type = ev.toObject().value(QLatin1String("type")).toInt();
                if (type == 10)
                    seals << regionRect(ev.toObject());
                else if (type == 5 || type == 6)
                    numbers << regionRect(ev.toObject());
            }
            EXPECT_EQ(seals.size(), 3);
            EXPECT_FALSE(numbers.isEmpty());
            for (const QRect &seal : seals)
                for (const QRect &number : numbers)
                    EXPECT_FALSE(seal.intersects(number)) << seal.x() << "," << seal.y() << " over " << number.x()
                                                          << "," << number.y();
        }
    }

    // On the card, each seal area covers a written line of the student.
    const tallmark::test::EditorTemplatePage page = standin::demo::thirdCardPage();
    const cv::Mat image = tallmark::test::renderOtherLayoutCard(page.card);
    const QJsonObject templ =
        QJsonDocument::fromJson(data.templates.value(QString::fromLatin1(standin::demo::kThirdCardSubjectId)).toUtf8())
            .object();
    for (const QJsonValue &ev : templ.value(QLatin1String("surfaces")).toArray().at(0).toObject().value(QLatin1String("elements")).toArray()) {
        if (ev.toObject().value(QLatin1String("type")).toInt() != 10)
            continue;
        const QRect r = regionRect(ev.toObject());
        const cv::Mat inside = image(cv::Rect(r.x(), r.y(), r.width(), r.height()));
        EXPECT_GT(cv::countNonZero(inside < 128), r.width()) << "nothing to mask at " << r.x() << "," << r.y();
    }
}

// What --demo serves: each exam of the subject list under an id of its own,
// each exam subject in one exam; every template the server keeps is on the
// template list under its exam and subject as the subject list names them;
// the roster subject with students uploaded is listed as scanned, the other
// one, with nothing uploaded, may still be replaced.
TEST(ServedDemoTemplates, EachExamHasAnIdOfItsOwnAndEveryTemplateIsListed)
{
    const standin::ExamDataSet data = standin::demo::makeServedDemoData(QString());
    QMap<QString, QString> examNameOfId;
    QMap<QString, QPair<QString, QString>> subjectOfId; // exam-subject id -> exam id, subject name
    for (const QJsonValue &ev : data.exams) {
        const QJsonObject exam = ev.toObject();
        const QString examId = exam.value(QLatin1String("examID")).toVariant().toString();
        const QString name = exam.value(QLatin1String("examName")).toString();
        EXPECT_FALSE(examNameOfId.contains(examId))
            << "examID " << examId.toStdString() << " names " << examNameOfId.value(examId).toStdString() << " and "
            << name.toStdString();
        examNameOfId.insert(examId, name);
        for (const QJsonValue &sv : exam.value(QLatin1String("subjectListInfo")).toArray()) {
            const QJsonObject subject = sv.toObject();
            const QString id = subject.value(QLatin1String("examSubjectID")).toVariant().toString();
            EXPECT_FALSE(subjectOfId.contains(id)) << "exam subject " << id.toStdString() << " in two exams";
            subjectOfId.insert(id, {examId, subject.value(QLatin1String("subjectName")).toString()});
        }
    }

    QMap<QString, standin::TemplateRecord> listed;
    for (const standin::TemplateRecord &r : data.templateList)
        listed.insert(QString::number(r.examSubjectID), r);
    for (auto it = data.templates.cbegin(); it != data.templates.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(listed.contains(it.key())) << "a template the list does not show";
        const standin::TemplateRecord r = listed.value(it.key());
        if (!subjectOfId.contains(it.key()))
            continue; // an exam of the template list only
        const auto subject = subjectOfId.value(it.key());
        EXPECT_EQ(QString::number(r.examID), subject.first);
        EXPECT_EQ(r.examName, examNameOfId.value(subject.first));
        EXPECT_EQ(r.subjectName, subject.second);
        EXPECT_EQ(r.pagecount, QJsonDocument::fromJson(it.value().toUtf8())
                                   .object()
                                   .value(QLatin1String("surfaces"))
                                   .toArray()
                                   .size());
        // Scanned when the server lists students of it as uploaded.
        if (!data.submitted.value(it.key()).value(QLatin1String("studentList")).toArray().isEmpty()) {
            EXPECT_NE(r.scanStatus, 0);
        }
    }
    EXPECT_NE(listed.value(QString::fromLatin1(standin::demo::kRosterRoomSubjectId)).scanStatus, 0);
    EXPECT_EQ(listed.value(QString::fromLatin1(standin::demo::kRosterClassSubjectId)).scanStatus, 0);
}
