// The exam-subject information reply: a whole reply fills the record tree,
// the success rule, the lenient typing and a second read.

#include "QLNJsonHelper.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// All three values stay JSON text, so a seat number such as "01" keeps its leading zero through
// the reply and back.
QJsonObject student(const QString& id, const QString& name, const QString& seat)
{
    return {{"examineeID", id}, {"name", name}, {"examSeatNo", seat}};
}

// Two provinces; the first with one city, district, two schools, the second school with two classes.
QJsonObject replyObject()
{
    // class1 is placed under both schools below, so its two students occur twice in the reply. The
    // reader has to keep each occurrence under its own school instead of merging equal IDs.
    const QJsonObject class1{{"classID", "6001"}, {"className", QStringLiteral("八年级1班")},
                             {"studentInfo", QJsonArray{student("2024000101", QStringLiteral("王伟"), "01"),
                                                        student("2024000102", QStringLiteral("李芳"), "02")}}};
    const QJsonObject class2{{"classID", "6002"}, {"className", QStringLiteral("八年级2班")},
                             {"studentInfo", QJsonArray{student("2024000116", QStringLiteral("张娜"), "01")}}};
    // The two schools differ in isUploadFinished, 1 here and 0 in unit2. Only the 1 can prove that
    // the field was read, because 0 is also what a missing or mistyped value gives.
    const QJsonObject unit1{{"unitID", "501"}, {"unitName", QStringLiteral("第一实验中学")}, {"isUploadFinished", 1},
                            {"classInfo", QJsonArray{class1}}};
    const QJsonObject unit2{{"unitID", "502"}, {"unitName", QStringLiteral("育才中学")}, {"isUploadFinished", 0},
                            {"classInfo", QJsonArray{class1, class2}}};
    const QJsonObject district{{"districtCode", "330106"}, {"districtName", QStringLiteral("西湖区")},
                               {"unitInfo", QJsonArray{unit1, unit2}}};
    const QJsonObject city{{"cityCode", "330100"}, {"cityName", QStringLiteral("杭州市")},
                           {"districtInfo", QJsonArray{district}}};
    const QJsonObject province1{{"provinceCode", "330000"}, {"provinceName", QStringLiteral("浙江省")},
                                {"cityInfo", QJsonArray{city}}};
    // This province has no cityInfo key at all, which covers the case of a missing list: the
    // record must still be made, with no cities.
    const QJsonObject province2{{"provinceCode", "320000"}, {"provinceName", QStringLiteral("江苏省")}};
    // markCardInfo is a JSON document carried as a string, not as a nested object. The reader
    // hands that string on unparsed, so the expected value is the same text, character for
    // character.
    const QJsonObject result{{"studentIDType", 1},
                             {"examRoomArrangement", 2},
                             {"schema_version", "12"},
                             {"classSubjectCode", "0301"},
                             {"markCardInfo", R"({"schema_type":"thirdcardschema","surfaces":[]})"},
                             {"provinceInfo", QJsonArray{province1, province2}}};
    // status must be the JSON value true for the reply to count as a success. The text "true" or
    // the number 1 will not do, as the case table further down shows.
    return {{"status", true}, {"errmsg", ""}, {"errcode", "0"}, {"result", result}};
}

QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Each call uses a new helper, so whatever carries over from one read to the next is held in the
// info record the caller passes in.
bool readSubjectInfo(const QString& reply, pm::ExamSubjectInfo& info)
{
    return QLNJsonHelper().JsonToExamSubjectInfo(reply, info);
}

} // namespace

TEST(ExamSubjectInfoReply, FillsTheRecordTree)
{
    pm::ExamSubjectInfo info;
    // A fatal check, because the lines below index into lists that stay empty when the read fails.
    ASSERT_TRUE(readSubjectInfo(text(replyObject()), info));
    EXPECT_EQ(info.studentIDType, 1);
    EXPECT_EQ(info.examRoomArrangement, 2);
    EXPECT_EQ(info.schema_version, "12");
    EXPECT_EQ(info.classSubjectCode, "0301");
    EXPECT_EQ(info.markCardInfo, R"({"schema_type":"thirdcardschema","surfaces":[]})");
    // The size is asserted before operator[] is used, since indexing a Qt list past its end is
    // undefined in a release build.
    ASSERT_EQ(info.provinces.size(), 2);
    EXPECT_EQ(info.provinces[0].provinceName, QStringLiteral("浙江省"));
    EXPECT_EQ(info.provinces[1].provinceCode, "320000");
    EXPECT_TRUE(info.provinces[1].cities.isEmpty());
    // The references taken here point into info and hold only while info is neither changed nor
    // read into again.
    const pm::ExamSubjectDistrict& district = info.provinces[0].cities.at(0).districts.at(0);
    EXPECT_EQ(district.districtName, QStringLiteral("西湖区"));
    ASSERT_EQ(district.units.size(), 2);
    EXPECT_EQ(district.units[0].isUploadFinished, 1);
    EXPECT_EQ(district.units[1].unitName, QStringLiteral("育才中学"));
    ASSERT_EQ(district.units[1].classes.size(), 2);
    // This is the second school's copy of class1. Its students are checked here to show that the
    // repeated class was filled in again under unit 502.
    const pm::ExamSubjectClass& c = district.units[1].classes[0];
    EXPECT_EQ(c.className, QStringLiteral("八年级1班"));
    ASSERT_EQ(c.students.size(), 2);
    EXPECT_EQ(c.students[1].examineeID, "2024000102");
    EXPECT_EQ(c.students[1].name, QStringLiteral("李芳"));
    EXPECT_EQ(c.students[1].examSeatNo, "02");
    EXPECT_EQ(district.units[1].classes[1].students.at(0).examineeID, "2024000116");
}

TEST(ExamSubjectInfoReply, OnlyTheJsonValueTrueSucceedsAndFailureTouchesNothing)
{
    // The failing objects carry a result with schema_version "9". A reader that filled the record
    // before it checked status would therefore overwrite the seeded value and be caught.
    const struct
    {
        const char* label;
        QString reply;
        bool ok;
    } cases[] = {
        {"true", R"({"status":true})", true},
        {"false", R"({"status":false,"result":{"schema_version":"9"}})", false},
        {"text true", R"({"status":"true","result":{"schema_version":"9"}})", false},
        {"number 1", R"({"status":1,"result":{"schema_version":"9"}})", false},
        {"missing", R"({"result":{"schema_version":"9"}})", false},
        {"array", R"([{"status":true}])", false},
        {"not json", "<html>gateway</html>", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        pm::ExamSubjectInfo info;
        // The seeds differ both from the defaults and from the "9" in the replies, so "left
        // alone", "reset" and "filled in" can be told apart afterwards.
        info.schema_version = "keep";
        info.studentIDType = 5;
        info.provinces.resize(1);
        EXPECT_EQ(readSubjectInfo(c.reply, info), c.ok) << c.label;
        // A successful reply without a result object still resets the plain fields: "keep" becomes
        // empty and 5 becomes 0. Success means that the old values are gone, even when nothing
        // replaces them.
        if (c.ok) {
            EXPECT_EQ(info.schema_version, "") << c.label;
            EXPECT_EQ(info.studentIDType, 0) << c.label;
        } else {
            EXPECT_EQ(info.schema_version, "keep") << c.label;
            EXPECT_EQ(info.studentIDType, 5) << c.label;
        }
        // The count is 1 in both branches for different reasons. A failure does not touch the
        // list, while a success appends the reply's provinces, here none, to the one already
        // there.
        EXPECT_EQ(info.provinces.size(), 1) << c.label;
    }
}

TEST(ExamSubjectInfoReply, WrongTypesReadAsDefaults)
{
    // Every field here has the wrong JSON type except unitID and the nested lists, which lead down
    // to the student level. The read still succeeds as a whole, and a bad field costs only its own
    // value.
    const QString reply = R"({"status":true,"result":{
        "studentIDType":"1","examRoomArrangement":"2","schema_version":12,"classSubjectCode":null,
        "markCardInfo":{"schema_type":"thirdcardschema"},
        "provinceInfo":[{"provinceCode":330000,"cityInfo":[{"districtInfo":[{"unitInfo":[
            {"unitID":"501","isUploadFinished":1.5,"classInfo":[{"studentInfo":[7,{"examineeID":2024}]}]}]}]}]},
          "not an object"]}})";
    pm::ExamSubjectInfo info;
    ASSERT_TRUE(readSubjectInfo(reply, info));
    // No conversion between text and numbers takes place in either direction: "1" does not become
    // 1, and the number 12 does not become "12".
    EXPECT_EQ(info.studentIDType, 0);
    EXPECT_EQ(info.examRoomArrangement, 0);
    EXPECT_EQ(info.schema_version, "");
    EXPECT_EQ(info.classSubjectCode, "");
    EXPECT_EQ(info.markCardInfo, "");
    // The text "not an object" still takes a place in the list as a record with default values, so
    // positions in the record match positions in the reply.
    ASSERT_EQ(info.provinces.size(), 2);
    EXPECT_EQ(info.provinces[0].provinceCode, "");
    EXPECT_EQ(info.provinces[1].provinceName, "");
    const pm::ExamSubjectUnit& unit = info.provinces[0].cities.at(0).districts.at(0).units.at(0);
    EXPECT_EQ(unit.unitID, "501");
    // 1.5 is a number but not a whole one, so it reads as 0 and is not cut down to 1.
    EXPECT_EQ(unit.isUploadFinished, 0);
    const auto& students = unit.classes.at(0).students;
    // The bare 7 and the student with a numeric ID both count, giving two records with empty IDs.
    ASSERT_EQ(students.size(), 2);
    EXPECT_EQ(students[0].examineeID, "");
    EXPECT_EQ(students[0].name, "");
    EXPECT_EQ(students[1].examineeID, "");
}

TEST(ExamSubjectInfoReply, SecondReadReplacesValuesAndAppendsProvinces)
{
    pm::ExamSubjectInfo info;
    ASSERT_TRUE(readSubjectInfo(text(replyObject()), info));
    // toObject() returns a copy, so the changed result has to be written back into second before
    // it is turned into text.
    QJsonObject second = replyObject();
    QJsonObject result = second["result"].toObject();
    result["schema_version"] = "13";
    second["result"] = result;
    ASSERT_TRUE(readSubjectInfo(text(second), info));
    EXPECT_EQ(info.schema_version, "13");
    // Two provinces from each read make four. A caller who wants only the latest provinces must
    // pass a fresh record or clear the list first.
    EXPECT_EQ(info.provinces.size(), 4);
}
