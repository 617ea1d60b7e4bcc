// The run command's label data: the demo exams and the demo exam's schools,
// classes and students.
#include "DemoData.h"
#include "LabelRoutes.h"

#include <QJsonObject>

namespace standin::demo {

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
            const QString id = idValue.isString() ? idValue.toString()
                                                  : QString::number(idValue.toVariant().toLongLong());
            list.append(QJsonObject{{"subjectName", subject.value(QStringLiteral("subjectName"))}, {"examSubjectID", id}});
            subjects.append(id);
        }
        data.exams.append(QJsonObject{{"examName", exam.value(QStringLiteral("examName"))}, {"subjectListInfo", list}});
    }

    // Schools and classes in the order of the demo students.
    const QList<Student> students = demoStudents();
    QStringList unitIds;
    QMap<QString, QStringList> classIds;
    QMap<QString, QList<Student>> classStudents;
    for (const Student &s : students) {
        if (!unitIds.contains(s.unitID))
            unitIds.append(s.unitID);
        if (!classIds[s.unitID].contains(s.classID))
            classIds[s.unitID].append(s.classID);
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
                classes.append(QJsonObject{{"classID", ids.at(c).toInt()},
                                           {"className", QStringLiteral("八年级%1班").arg(c + 1)},
                                           {"classNum", c + 1},
                                           {"studentNum", members.size()},
                                           {"students", groups}});
            }
            data.classes.insert(subject + QLatin1Char('/') + unit, classes);
        }
    }
    return data;
}

} // namespace standin::demo
