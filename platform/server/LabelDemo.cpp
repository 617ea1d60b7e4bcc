// The run command's label data: the demo exams and the demo exam's schools,
// classes and students.
#include "DemoData.h"
#include "LabelRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace standin::demo {

namespace {

// A class of the first school for labels only (no scans): a long class name
// and long student names, as some schools have them.
QJsonObject longNamesClass()
{
    static const char *const kNames[] = {"欧阳娜娜", "大班学生17", "大班学生18", "司马相如长孙无忌",
                                         "慕容上官皇甫诸葛明月", "端木蓉蓉"};
    QJsonArray stus;
    for (int i = 0; i < 6; ++i) {
        const QString name = QString::fromUtf8(kNames[i]);
        // The three numbers run in step with i: the first student gets 3900001, 20249001 and
        // 20249101, the last one 3900006, 20249006 and 20249106.
        stus.append(QJsonObject{{"norvelID", QString::number(3900001 + i)}, {"name", name}, {"studentNameStr", name},
                                {"userCode", QString::number(20249001 + i)},
                                {"examCode", QStringLiteral("20249%1").arg(101 + i)}});
    }
    // "studentNum" is written by hand, as is the loop bound above, so both have to follow the
    // number of entries in kNames.
    return QJsonObject{{"classID", 6999},
                       {"className", QStringLiteral("第一实验中学初中部八年级(12)班")},
                       {"classNum", 12},
                       {"studentNum", 6},
                       {"students", QJsonArray{QJsonObject{{"sortStr", QStringLiteral("第一组")}, {"stus", stus}}}}};
}

} // namespace

// Cuts the given exams down to the members the label replies carry, collecting the subject ids on
// the way, then builds schools and classes from demoStudents(). Every subject gets the same
// schools and classes; only the map keys differ.
LabelDataSet makeLabelDemoData(const QJsonArray &subjectExams)
{
    LabelDataSet data;
    QStringList subjects;
    for (const QJsonValue &value : subjectExams) {
        const QJsonObject exam = value.toObject();
        QJsonArray list;
        for (const QJsonValue &s : exam.value(QStringLiteral("subjectListInfo")).toArray()) {
            const QJsonObject subject = s.toObject();
            const QJsonValue idValue = subject.value(QStringLiteral("examSubjectID"));
            // Brings the id to decimal text whether it came as a string or a number, because the
            // same text is sent to the client and used as the key of data.units and data.classes.
            const QString id = idValue.isString() ? idValue.toString()
                                                  : QString::number(idValue.toVariant().toLongLong());
            list.append(QJsonObject{{"subjectName", subject.value(QStringLiteral("subjectName"))}, {"examSubjectID", id}});
            subjects.append(id);
        }
        data.exams.append(QJsonObject{{"examName", exam.value(QStringLiteral("examName"))}, {"subjectListInfo", list}});
    }

    // Schools and classes in the order of the demo students.
    const QList<Student> students = demoStudents();
    // Lists hold the ids in order of first appearance; the keys of a QMap would come out sorted
    // instead. The order matters because names and class numbers below are given by position.
    QStringList unitIds;
    QMap<QString, QStringList> classIds;
    QMap<QString, QList<Student>> classStudents;
    for (const Student &s : students) {
        if (!unitIds.contains(s.unitID))
            unitIds.append(s.unitID);
        if (!classIds[s.unitID].contains(s.classID))
            classIds[s.unitID].append(s.classID);
        // Keyed by the class id alone, so class ids have to differ between schools, or the
        // students of both classes would be pooled.
        classStudents[s.classID].append(s);
    }
    QJsonArray units;
    for (int u = 0; u < unitIds.size(); ++u)
        units.append(QJsonObject{{"unitName", u == 0 ? QStringLiteral("第一实验中学") : QStringLiteral("育才中学")},
                                 {"unitID", unitIds.at(u).toLongLong()}});
    for (const QString &subject : qAsConst(subjects)) {
        data.units.insert(subject, units);
        for (const QString &unit : qAsConst(unitIds)) {
            QJsonArray classes;
            const QStringList ids = classIds.value(unit);
            for (int c = 0; c < ids.size(); ++c) {
                const QList<Student> members = classStudents.value(ids.at(c));
                QJsonArray groups;
                // Rounded up so that the first group takes the odd student: 7 members give a half
                // of 4, groups of 4 and 3. With a single member the second group is still listed,
                // but empty.
                const int half = (members.size() + 1) / 2;
                for (int g = 0; g < 2; ++g) {
                    QJsonArray stus;
                    for (int i = g * half; i < qMin(members.size(), (g + 1) * half); ++i) {
                        const Student &s = members.at(i);
                        stus.append(QJsonObject{{"norvelID", s.norvelID}, {"name", s.name}, {"studentNameStr", s.name},
                                                {"userCode", s.userCode}, {"examCode", s.examCode}});
                    }
                    groups.append(QJsonObject{{"sortStr", g == 0 ? QStringLiteral("第一组") : QStringLiteral("第二组")},
                                              {"stus", stus}});
                }
                // Name and number come from the position in the school, not from the class id: the
                // first class seen is number 1.
                classes.append(QJsonObject{{"classID", ids.at(c).toInt()},
                                           {"className", QStringLiteral("八年级%1班").arg(c + 1)},
                                           {"classNum", c + 1},
                                           {"studentNum", members.size()},
                                           {"students", groups}});
            }
            // Added after the numbered classes, so it doesn't shift their numbers. It appears in
            // the first school for each subject.
            if (unit == unitIds.first())
                classes.append(longNamesClass());
            // The class route looks up this same "subject/unit" key. The unit part is the id's
            // text while the school list sends it as a number, so the text must be plain decimal
            // without leading zeros for the two to agree.
            data.classes.insert(subject + QLatin1Char('/') + unit, classes);
        }
    }
    return data;
}

} // namespace standin::demo
