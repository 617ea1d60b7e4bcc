/*
 * Builds the exam data the server answers from, in memory, and writes one page image to object
 * storage. The list from demoStudents() is the common base: studentTrees() reaches each student by
 * a flat index of school, class and seat, so both follow the same three counts. makeDemoData()
 * draws, stores and frames the other-layout subject from a single page object, makes the own-card
 * subject from ownCardTruth(), and files both under their subject ids. makeServedDemoData() calls
 * it first, then lets three further builders add to the same set while it gathers the start-up
 * lines.
 */
#include "DemoData.h"

#include "ObjectStorage.h"
#include "ScanStatusRoutes.h"

#include "cards/EditorTemplateJson.h"
#include "cards/OtherLayoutCard.h"
#include "cards/TemplatePages.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QJsonDocument>
#include <QSaveFile>

namespace standin::demo {

namespace {

// These three counts fix the length of demoStudents() (2 * 2 * 15 = 60) and the index sums in
// studentTrees(). The school names there, the identical exam-code range in the summary text and
// the ids do not all follow from them, so a change here means checking those places too.
const int kSchools = 2;
const int kClassesPerSchool = 2;
const int kStudentsPerClass = 15;

// The surname changes with every i and the given name moves on by one more at each round of 15
// surnames. i = 0 gives 王伟 and i = 15 gives 王静 (given name (1 + 15) % 12 = 4). Names repeat after
// 45 students: i = 45 is 王伟 again (48 % 12 = 0), so tell students apart by their ids, not by name.
QString nameOf(int i)
{
    static const QString surnames = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡");
    static const QStringList given = {QStringLiteral("伟"), QStringLiteral("芳"), QStringLiteral("娜"),
                                      QStringLiteral("敏"), QStringLiteral("静"), QStringLiteral("磊"),
                                      QStringLiteral("洋"), QStringLiteral("艳"), QStringLiteral("子涵"),
                                      QStringLiteral("浩然"), QStringLiteral("欣怡"), QStringLiteral("宇轩")};
    return surnames.mid(i % surnames.size(), 1) + given.at((i / surnames.size() + i) % given.size());
}

// Returns false when the object name maps to no path, the folder cannot be made, or the write
// falls short. QSaveFile writes to a temporary file and puts it in place only at commit(), so a
// failed write leaves an earlier object as it was.
bool storeObject(const QString &dataDir, const QString &objectName, const QByteArray &bytes)
{
    const QString path = ObjectStorage::filePath(dataDir, objectName);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

QJsonObject subjectEntry(const QString &name, const QString &id, const QString &typeName)
{
    return QJsonObject{{"subjectName", name}, {"examSubjectID", id}, {"examSubjectTypeName", typeName},
                       {"courseName", name}};
}

// The two trees of places, schools, classes and students: the exam-subject
// information's and the student information's.
void studentTrees(QJsonArray *subjectTree, QJsonArray *studentTree)
{
    // Both trees are filled in one pass from this one list, so a student has the same name and
    // exam code in each of them.
    const QList<Student> students = demoStudents();
    QJsonArray units9, units10;
    for (int u = 0; u < kSchools; ++u) {
        QJsonArray classes9, classes10;
        for (int c = 0; c < kClassesPerSchool; ++c) {
            QJsonArray students9, students10;
            for (int s = 0; s < kStudentsPerClass; ++s) {
                // Position in the flat list, in the order demoStudents() lays it out: the third
                // student (s = 2) of the first class (c = 0) of the second school (u = 1) is (1 *
                // 2 + 0) * 15 + 2 = 32.
                const int index = (u * kClassesPerSchool + c) * kStudentsPerClass + s;
                const Student &st = students.at(index);
                // Two digits with a leading zero, "01" to "15". The student tree sends the same
                // seat as a plain number in "examSiteNum".
                const QString seat = QStringLiteral("%1").arg(s + 1, 2, 10, QLatin1Char('0'));
                students9.append(QJsonObject{{"examineeID", st.examCode}, {"name", st.name}, {"examSeatNo", seat}});
                students10.append(QJsonObject{{"name", st.name},
                                              {"nameStr", st.name},
                                              {"studentIDType", 1},
                                              {"norvelID", st.norvelID},
                                              {"userCode", st.userCode},
                                              {"examCode", st.examCode},
                                              {"examSiteNo", QStringLiteral("第%1考场").arg(u * kClassesPerSchool + c + 1)},
                                              {"examSiteNum", s + 1}});
            }
            // Any student of the class would do, as all fifteen carry the same classID. The id is
            // what separates classes: the class name counts from 1 again in each school, so both
            // schools have a 八年级1班.
            const Student &first = students.at((u * kClassesPerSchool + c) * kStudentsPerClass);
            const QString className = QStringLiteral("八年级%1班").arg(c + 1);
            classes9.append(QJsonObject{{"classID", first.classID}, {"className", className}, {"studentInfo", students9}});
            classes10.append(QJsonObject{{"classID", first.classID}, {"className", className}, {"studentInfo", students10}});
        }
        const QString unitID = students.at(u * kClassesPerSchool * kStudentsPerClass).unitID;
        const QString unitName = u == 0 ? QStringLiteral("第一实验中学") : QStringLiteral("育才中学");
        units9.append(QJsonObject{{"unitID", unitID}, {"unitName", unitName}, {"isUploadFinished", 0}, {"classInfo", classes9}});
        units10.append(QJsonObject{{"unitID", unitID}, {"unitName", unitName}, {"unitNameStr", unitName}, {"classInfo", classes10}});
    }
    // Wraps a list of schools in one district, one city and one province. Used for both trees, so
    // that their upper levels are the same and only the content of "unitInfo" differs.
    auto tree = [](const QJsonArray &units) {
        const QJsonObject district{{"districtCode", "330106"}, {"districtName", QStringLiteral("西湖区")}, {"unitInfo", units}};
        const QJsonObject city{{"cityCode", "330100"}, {"cityName", QStringLiteral("杭州市")}, {"districtInfo", QJsonArray{district}}};
        return QJsonArray{QJsonObject{{"provinceCode", "330000"}, {"provinceName", QStringLiteral("浙江省")}, {"cityInfo", QJsonArray{city}}}};
    };
    *subjectTree = tree(units9);
    *studentTree = tree(units10);
}

} // namespace

namespace {

// The student's own lines at the head of the demo card (name, class,
// school, written by hand), each under a seal area of the template, as a
// card has them: the marking platform masks what names the student. The
// exam-number grid and the barcode are masked by the scanning side itself,
// and no seal area lies over them, so that each stays reachable with the
// mouse in the editor.
void addInformationLines(tallmark::test::OtherLayoutCard &card)
{
    using tallmark::test::AreaKind;
    using tallmark::test::CardItem;
    // All positions below are in card units and are multiplied by u, so the lines keep their place
    // on the card at whatever scale it is drawn.
    const float u = card.unit();
    static const char *const kFields[] = {"NAME", "CLASS", "SCHOOL"};
    std::vector<cv::Rect2f> lines;
    for (int i = 0; i < 3; ++i) {
        // Tops at 135, 185 and 235. The cover of each line starts 3 units above its top and is 46
        // high, so the first spans 132 to 178 and the next starts at 182: the covers do not
        // overlap, and each takes in its label and the writing rule at top + 32.
        const float top = 135.0f + 50.0f * float(i);
        card.layout.items.push_back(CardItem::label({160 * u, (top + 30) * u}, kFields[i], 0.6 * u, 60));
        card.layout.items.push_back(CardItem::fill({300 * u, (top + 32) * u, 640 * u, 2 * u}, 60));
        lines.emplace_back(145 * u, (top - 3) * u, 810 * u, 46 * u);
    }
    // The card's Mosaic areas are moved onto the lines in the order they stand in card.areas.
    // Areas of other kinds are left alone, and Mosaic areas beyond the third keep their old place.
    size_t line = 0;
    for (tallmark::test::AreaSpec &a : card.areas)
        if (a.kind == AreaKind::Mosaic && line < lines.size())
            a.rect = lines[line++];
}

} // namespace

tallmark::test::EditorTemplatePage thirdCardPage()
{
    using namespace tallmark::test;
    EditorTemplatePage page;
    // The written lines have to be added before the card is rendered, or they would be missing
    // from the drawing. This render is made for the symbol extents only; makeDemoData() renders
    // the same card again to get the picture.
    page.card = referenceCard();
    addInformationLines(page.card);
    page.surfaceNum = 1;
    page.imageObjectName = editorImageObjectName(kExamId, kThirdCardSubjectId, 1);
    renderOtherLayoutCard(page.card, &page.symbolRects);
    return page;
}

namespace {

// A question of the template's "questions" tree as the structure reply
// names its members.
QJsonObject paperQuestion(const QJsonObject &q, bool child)
{
    // The structure reply spells several members differently from the template, for example
    // "optionno" becomes "optionNo" and "objective" becomes "objectiveStem". A member the template
    // lacks reads as 0.
    QJsonObject out{{"mcsn", q.value(QLatin1String("mcsn")).toInt()},
                    {"virtualMcsn", q.value(QLatin1String("virtualMcsn")).toInt()},
                    {"sn", q.value(QLatin1String("sn")).toInt()},
                    {"objectiveStem", q.value(QLatin1String("objective")).toInt()},
                    {"optionNo", q.value(QLatin1String("optionno")).toInt()},
                    {"isOption", q.value(QLatin1String("isoption")).toInt()}};
    // Goes one level deep: a top question collects its sub-questions by calling this function with
    // child set, and a child gets its "subQuestionID" but neither "optionCount" nor "childrens".
    if (child) {
        out.insert(QStringLiteral("subQuestionID"), q.value(QLatin1String("subquestionid")).toInt());
    } else {
        out.insert(QStringLiteral("optionCount"), q.value(QLatin1String("optionCount")).toInt());
        QJsonArray children;
        for (const QJsonValue &c : q.value(QLatin1String("subquestions")).toArray())
            children.append(paperQuestion(c.toObject(), true));
        out.insert(QStringLiteral("childrens"), children);
    }
    return out;
}

// The structure a template was framed against: its sections and questions,
// under the structure reply's names.
QJsonObject paperStructOf(const QString &templateText, bool objectiveOnly)
{
    // Text that does not parse gives an empty object, and so a reply with an empty "struct_md5"
    // and no sections.
    const QJsonObject templ = QJsonDocument::fromJson(templateText.toUtf8()).object();
    QJsonArray structs;
    for (const QJsonValue &sv : templ.value(QLatin1String("questions")).toArray()) {
        const QJsonObject section = sv.toObject();
        QJsonArray questions;
        // In the template, 0 in "objective" marks an objective question. The flag holds while
        // every question seen has 0, so a section with 0, 0, 1 is not objective, while one without
        // questions counts as objective.
        bool objective = true;
        for (const QJsonValue &qv : section.value(QLatin1String("questions")).toArray()) {
            const QJsonObject q = qv.toObject();
            objective = objective && q.value(QLatin1String("objective")).toInt() == 0;
            questions.append(paperQuestion(q, false));
        }
        if (objectiveOnly && !objective)
            continue;
        structs.append(QJsonObject{{"structName", section.value(QLatin1String("question_code")).toString()},
                                   {"questions", questions}});
    }
    return QJsonObject{{"struct_md5", templ.value(QLatin1String("struct_md5")).toString()}, {"structs", structs}};
}

// The demo card's optional questions are answered in an area of their own:
// each row of optional-question marks gets an answer area listing the
// questions of its row (as the subjective dialog's optional kind lists a
// group), in the blank band below the score grid. Without them the
// template lists those questions in no answer area, and the editor would
// refuse to save it.
QJsonObject withOptionalAnswerAreas(QJsonObject root)
{
    QJsonArray surfaces = root.value(QLatin1String("surfaces")).toArray();
    // A template without pages comes back unchanged. Otherwise only the first page is searched for
    // marks and given areas.
    if (surfaces.isEmpty())
        return root;
    QJsonObject page = surfaces.first().toObject();
    QJsonArray elements = page.value(QLatin1String("elements")).toArray();
    // The coordinates below are meant for a page 1654 wide and scale with the real width: on a
    // page 827 wide, u is 0.5 and an area 600 wide becomes 300.
    const double u = page.value(QLatin1String("width")).toDouble() / 1654.0;
    // New elements carry on from the template's last object id, and the raised number is written
    // back at the end, so ids stay unique: with a last id of 40 two areas get 41 and 42, and 42 is
    // stored.
    int lastObjectId = root.value(QLatin1String("schema_lastobjid")).toInt();
    int row = 0;
    // The loop runs over a copy because elements grows inside it; appending to the array being
    // walked would upset its iterators.
    const QJsonArray before = elements;
    for (const QJsonValue &v : before) {
        const QJsonObject marks = v.toObject();
        if (marks.value(QLatin1String("type")).toInt() != 9)
            continue;
        const QJsonArray mcsns = marks.value(QLatin1String("question_mcsns")).toArray();
        std::vector<int> numbers;
        for (const QJsonValue &m : mcsns)
            numbers.push_back(m.toInt());
        // The areas stand side by side: the first row's runs from x = 150 to 750, the second's
        // from 800 to 1400. A third would start at 1450 and end at 2050, past a width of 1654, so
        // this layout has room for two rows.
        elements.append(QJsonObject{{"objectId", ++lastObjectId},
                                    {"type", 8},
                                    {"x", qRound((150 + 650 * row) * u)},
                                    {"y", qRound(1750 * u)},
                                    {"width", qRound(600 * u)},
                                    {"height", qRound(400 * u)},
                                    {"question_mcsns", mcsns},
                                    {"questionsText", tallmark::test::editorQuestionsText(numbers)},
                                    {"question_type", 1},
                                    {"isoption", 1},
                                    {"answerAreaNum", 1}});
        ++row;
    }
    // Qt's JSON objects and arrays are values, and page and surfaces are copies. Each has to be
    // put back into its parent, from the inside out, or the new areas would be lost.
    page.insert(QStringLiteral("elements"), elements);
    surfaces.replace(0, page);
    root.insert(QStringLiteral("surfaces"), surfaces);
    root.insert(QStringLiteral("schema_lastobjid"), lastObjectId);
    return root;
}

// The other-layout subject's template as the editor saved it: framed on the
// demo card, every question in a region, with the relations the editor adds
// to a complete template.
QString thirdCardTemplate(const tallmark::test::EditorTemplatePage &page)
{
    // The answer areas go in before the relations are made, so that withEditorRelations() sees the
    // complete set of elements.
    const QJsonObject root = withOptionalAnswerAreas(tallmark::test::makeEditorTemplate({page}).json);
    return QString::fromUtf8(QJsonDocument(tallmark::test::withEditorRelations(root)).toJson(QJsonDocument::Compact));
}

} // namespace

QJsonObject thirdCardPaperStruct(bool objectiveOnly)
{
    // Reads the template without the optional answer areas. That makes no difference here, since
    // paperStructOf() looks only at "questions" and "struct_md5", which adding the areas does not
    // touch.
    return paperStructOf(tallmark::test::makeEditorTemplate({thirdCardPage()}).text(), objectiveOnly);
}

tallmark::test::owncard::CardTruth ownCardTruth()
{
    // makeDemoData() draws the own-card template from this truth, so changing the arguments
    // changes the template as well as any sheet made to match it.
    return tallmark::test::owncard::randomTruth(7, 12, 2);
}

tallmark::test::owncard::Sheet ownCardSideWithoutMarks(const tallmark::test::owncard::CardTruth &truth,
                                                      int surfacePosition)
{
    namespace oc = tallmark::test::owncard;
    const QLNFMarkCardStruct card = oc::makeFilledCard(truth);
    oc::SheetRequest request;
    request.surfacePosition = surfacePosition;
    request.dpi = 150;
    request.marks = false;
    // Without the sheet generator's clutter: it crosses the exam-number
    // grid, and a template laid by hand a pixel either way would then read a
    // half-covered box as a mark.
    request.filler = false;
    // The shifts are in millimetres: at 150 dpi, 14 mm is about 83 pixels (14 / 25.4 * 150) and -9
    // mm about -53.
    request.distortion.shiftXmm = 14;
    request.distortion.shiftYmm = -9;
    request.distortion.rotationDeg = 3.5;
    // The callback holds card, truth and surfacePosition by reference, so the request must not be
    // kept or used after this function returns.
    request.draw = [&](cv::Mat &upright, double s0) { oc::drawFilledSurface(card, truth, surfacePosition, upright, s0); };
    return oc::renderSheet(card, request);
}

QList<Student> demoStudents()
{
    QList<Student> list;
    const int total = kSchools * kClassesPerSchool * kStudentsPerClass;
    for (int i = 0; i < total; ++i) {
        // Class numbers run on across the schools, so class ids are unique in the whole exam. For
        // i = 32 the school is 32 / 30 = 1 and the class 32 / 15 = 2, giving unit "502" and class
        // "6003".
        const int school = i / (kClassesPerSchool * kStudentsPerClass);
        const int klass = i / kStudentsPerClass;
        // The values follow the order of Student's fields, which are all strings, so a swapped
        // pair would still compile. The exam code is "2024" and a six-digit number: i = 0 gives
        // 2024000101 and i = 59 gives 2024000160.
        list.append({QString::number(3000001 + i), QString::number(20240001 + i),
                     QStringLiteral("2024%1").arg(101 + i, 6, 10, QLatin1Char('0')), nameOf(i),
                     QString::number(501 + school), QString::number(6001 + klass)});
    }
    return list;
}

ExamDataSet makeDemoData(const QString &dataDir, Summary *summary)
{
    using namespace tallmark::test;
    ExamDataSet data;
    const QString examId = QString::fromLatin1(kExamId);
    const QString thirdId = QString::fromLatin1(kThirdCardSubjectId);
    const QString ownId = QString::fromLatin1(kOwnCardSubjectId);

    // The other-layout subject: the reference card, one page, its image in storage.
    const EditorTemplatePage page = thirdCardPage();
    // Rendered from the same page that the template is built from below, so the stored picture and
    // the template's coordinates belong together. The picture goes under the page's own image
    // name.
    const cv::Mat image = renderOtherLayoutCard(page.card);
    const std::vector<unsigned char> png = encodePng(image);
    if (!dataDir.isEmpty())
        storeObject(dataDir, QString::fromStdString(page.imageObjectName),
                    QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size())));
    const QString thirdTemplate = thirdCardTemplate(page);

    // The own-card subject.
    const owncard::CardTruth truth = ownCardTruth();
    const QLNFMarkCardStruct ownCard = owncard::makeFilledCard(truth);
    const QString ownTemplate = QString::fromStdString(owncard::cardToTemplateJson(ownCard));
    // Lets a paper id be traced to its subject. The id comes from the generated card, so it
    // matches the one in the own-card template.
    data.paperSubjects.insert(QString::fromStdString(ownCard.paperID), ownId);

    QJsonArray subjectTree, studentTree;
    studentTrees(&subjectTree, &studentTree);

    data.exams = QJsonArray{QJsonObject{
        {"examName", QString::fromUtf8(kExamName)},
        {"examID", examId},
        {"type", 1},
        {"createDate", "2024-06-01"},
        {"subjectListInfo", QJsonArray{subjectEntry(QStringLiteral("数学"), thirdId, QStringLiteral("三方题卡")),
                                       subjectEntry(QStringLiteral("语文"), ownId, QStringLiteral("自建题卡"))}}}};
    const struct
    {
        QString id;
        QString json;
        QString code;
    } subjects[] = {{thirdId, thirdTemplate, QStringLiteral("0302")}, {ownId, ownTemplate, QStringLiteral("0301")}};
    for (const auto &s : subjects) {
        // Both subjects get the same trees and differ in code and template. The template travels
        // as JSON text inside "markCardInfo", not as a nested object.
        data.subjectInfo.insert(s.id, QJsonObject{{"studentIDType", 1},
                                                  {"examRoomArrangement", 0},
                                                  {"schema_version", "1"},
                                                  {"classSubjectCode", s.code},
                                                  {"markCardInfo", s.json},
                                                  {"provinceInfo", subjectTree}});
        data.studentInfo.insert(s.id, QJsonObject{{"provinceInfo", studentTree}, {"examRoomArrangement", 0}, {"studentVersion", "1"}});
        // These repeat the "schema_version" of the subject information and the "studentVersion" of
        // the student information above; change them together, or the version reply will disagree
        // with the data it describes.
        data.versions.insert(s.id, QJsonObject{{"schema_version", "1"}, {"studentVersion", "1"}});
        data.submitted.insert(s.id, QJsonObject{{"currentTime", 1717200000000.0}, {"studentList", QJsonArray()}});
    }
    // The other-layout template is thus served in two ways, here and as "markCardInfo", from the
    // same string. The own-card subject gets no entry in templates or paperStructs from this
    // function.
    data.templates.insert(thirdId, thirdTemplate);
    data.paperStructs.insert(thirdId, paperStructOf(thirdTemplate, false));

    if (summary) {
        summary->students = demoStudents().size();
        // The question counts and the exam-code range in these lines are fixed text, while the
        // ids, surfaces, students and schools are filled in from the data.
        summary->lines << QStringLiteral("demo exam: %1 (examID %2)").arg(QString::fromUtf8(kExamName), examId)
                       << QStringLiteral("  subject 数学 examSubjectID %1: template of another layout, 1 page; 12 objective, "
                                         "3 subjective and 6 optional questions").arg(thirdId)
                       << QStringLiteral("  subject 语文 examSubjectID %1: own card, %2 surfaces").arg(ownId).arg(truth.pages.size())
                       << QStringLiteral("  %1 students in %2 schools (exam codes 2024000101-2024000160)")
                              .arg(summary->students)
                              .arg(kSchools)
                       << QStringLiteral("  served to every account (the exam endpoints do not check norvelID)");
    }
    return data;
}

ExamDataSet makeServedDemoData(const QString &dataDir, ScanRoutes *scanRoutes, Summary *summary)
{
    ExamDataSet data = makeDemoData(dataDir, summary);
    // Held back here and added to the summary at the very end, so the roster's lines print after
    // those of the scanning exams although the roster is built first.
    QStringList rosterLines;
    addRosterDemo(data, QStringLiteral("demo"), &rosterLines);
    addTemplateListDemo(data);
    if (summary) {
        // Counted after addTemplateListDemo() has filled the list. The set keeps each exam id
        // once, so four records of one exam count as four templates but one exam.
        QSet<qint64> listedExams;
        for (const TemplateRecord &r : qAsConst(data.templateList))
            listedExams.insert(r.examID);
        summary->lines << QStringLiteral("  template list: %1 templates of %2 exams")
                              .arg(data.templateList.size())
                              .arg(listedExams.size());
    }
    // The scan exams write straight into the summary's lines; without a summary they get a null
    // pointer in its place.
    addScanDemoExams(data, QString::fromLatin1(kOwnCardSubjectId), scanRoutes, summary ? &summary->lines : nullptr);
    if (summary)
        summary->lines << rosterLines;
    return data;
}

} // namespace standin::demo
