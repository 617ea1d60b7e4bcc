#pragma once

// The exam-subject information the server sends when an exam subject is
// loaded: its settings, its template as JSON text and the tree of places,
// schools, classes and students taking it.

#include <QList>
#include <QString>
#include <QVector>

namespace pm {

struct ExamSubjectStudent
{
    QString examineeID;
    QString name;
    QList<QString> extra; // left empty by the reply reader
    QString examSeatNo;
    int seatNum = 0;      // not filled by the reply reader
};

struct ExamSubjectClass
{
    QString classID;
    QString className;
    QVector<ExamSubjectStudent> students;
};

// One school.
struct ExamSubjectUnit
{
    QString unitID;
    QString unitName;
    int isUploadFinished = 0;
    QVector<ExamSubjectClass> classes;
};

struct ExamSubjectDistrict
{
    QString districtCode;
    QString districtName;
    QVector<ExamSubjectUnit> units;
};

struct ExamSubjectCity
{
    QString cityCode;
    QString cityName;
    QVector<ExamSubjectDistrict> districts;
};

struct ExamSubjectProvince
{
    QString provinceCode;
    QString provinceName;
    QVector<ExamSubjectCity> cities;
};

struct ExamSubjectInfo
{
    QString markCardInfo; // the template JSON, as text
    int studentIDType = 0;
    int reserved1 = 0;
    int reserved2 = 0;
    int examRoomArrangement = 0;
    QString reservedText1;
    QString schema_version;
    QString reservedText2;
    QString reservedText3;
    QString reservedText4;
    QString reservedText5;
    QString reservedText6;
    QString classSubjectCode;
    QVector<ExamSubjectProvince> provinces;
};

} // namespace pm
