// Template JSON of a complete template of 20 pages with 50 regions each
// (locating marks, objective blocks, subjective areas, optional-question
// marks, an exam-number grid, seal and verification areas): the writer with
// its completeness check and surface relations, the unsaved-change test that
// the leave check runs, and the reader. Goal for the writer: 50 ms.
//
// Usage: bench_template_json [repetitions]   (default 15). Figures are
// medians of the thread's CPU time per call.
#include "SchemaEditWidget.h"
#include "ToolArguments.h"

#include "ThreadCpuTime.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardItem>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using M = SchemaModel;
using tallmark::test::medianThreadCpuMs;
// A lambda rather than a function, so it hands whatever callable it gets straight on to
// medianThreadCpuMs.
constexpr auto medianMs = [](int reps, auto &&run) { return medianThreadCpuMs(reps, run); };

// Each page gets 4 + 1 + 1 + 1 + 1 + 20 + 20 + 2 = 50 regions, so the template holds 1000.
constexpr int Pages = 20;
// The 5 is written out again in buildTemplate, in the numbering, the listed questions and
// ObjectRows; change them together.
constexpr int ObjectiveBlocks = 20; // per page, 5 questions each
constexpr int SubjectiveAreas = 20; // per page, one question each

// Builds one region row and appends it to the page's elements cell, which then owns the items. The
// cells argument adds what only some types need.
void addRegion(QStandardItem *elements, int id, int type, QRect r, std::initializer_list<std::pair<int, QVariant>> cells)
{
    QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
    row[M::ObjectId]->setData(id, Qt::EditRole);
    row[M::ObjectType]->setData(type, Qt::EditRole);
    row[M::ObjectX]->setData(r.x(), Qt::EditRole);
    row[M::ObjectY]->setData(r.y(), Qt::EditRole);
    row[M::ObjectWidth]->setData(r.width(), Qt::EditRole);
    row[M::ObjectHeight]->setData(r.height(), Qt::EditRole);
    // Runs after the common cells, so an entry can replace one of them: the first objective block
    // passes ObjectX again as 100.6, which overwrites the 100 taken from the rectangle.
    for (const auto &[cell, value] : cells)
        row[cell]->setData(value, Qt::EditRole);
    elements->appendRow(row);
}

// Sets the question structure first, then the pages whose regions refer to it. Both halves compute
// question numbers from the page index with the same formulas; if one changes alone, regions name
// questions the structure lacks.
void buildTemplate(SchemaModel &m)
{
    // Objective questions 1..2000, subjective 3001..3400 (the first two of
    // each page optional).
    QJsonArray objective;
    QJsonArray subjective;
    for (int p = 0; p < Pages; ++p) {
        for (int i = 0; i < ObjectiveBlocks * 5; ++i) {
            // Page index 1 starts at 1 * 20 * 5 + 0 + 1 = 101 and ends at 200.
            const int n = p * ObjectiveBlocks * 5 + i + 1;
            objective.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 0}, {"optionCount", 4}});
        }
        for (int i = 0; i < SubjectiveAreas; ++i) {
            const int n = 3001 + p * SubjectiveAreas + i;
            // The optional pair of a page shares one optionNo: on page index 3, questions 3061 and
            // 3062 both carry 4.
            subjective.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 1},
                                          {"isOption", i < 2 ? 1 : 0}, {"optionNo", i < 2 ? p + 1 : 0}});
        }
    }
    m.setPaperStruct(QJsonObject{{"struct_md5", "bench"},
                                 {"structs", QJsonArray{QJsonObject{{"structName", "客观题"}, {"questions", objective}},
                                                        QJsonObject{{"structName", "主观题"}, {"questions", subjective}}}}});

    // Incremented before each use, so the first region is 10001 and the last of the 1000 is 11000.
    int id = 10000;
    for (int p = 0; p < Pages; ++p) {
        QList<QStandardItem *> page = SchemaModel::newRow(M::SurfaceCellCount);
        // The page index is padded with zeros to 32 digits, which keeps the ids distinct and
        // equally long.
        page[M::SurfaceId]->setData(QStringLiteral("20261213093000_%1").arg(p, 32, 10, QLatin1Char('0')), Qt::EditRole);
        page[M::SurfaceNum]->setData(p + 1, Qt::EditRole);
        page[M::SurfaceWidth]->setData(1653, Qt::EditRole);
        page[M::SurfaceHeight]->setData(2338, Qt::EditRole);
        page[M::SurfaceRotatedImage]->setData(QByteArray(200000, 'j'), Qt::EditRole); // never written
        // The column number is part of the name, so the three names of a page differ.
        for (int cell : {int(M::SurfaceOrgImageName), int(M::SurfaceRotatedImageName), int(M::SurfaceRotated0ImageName)})
            page[cell]->setData(QStringLiteral("schema/1/2/schema%1_%2.png").arg(p).arg(cell), Qt::EditRole);
        // The page row is filled while it is still outside the model, so the model signals one
        // inserted page instead of fifty regions.
        QStandardItem *e = page[M::SurfaceElements];
        for (int k = 0; k < 4; ++k)
            addRegion(e, ++id, 1, QRect(60 + k * 400, 60, 40, 40), {});
        addRegion(e, ++id, 10, QRect(20, 300, 40, 1700), {});
        addRegion(e, ++id, 11, QRect(500, 2250, 600, 50), {});
        addRegion(e, ++id, 4, QRect(1400, 60, 30, 20), {{M::ObjectRows, 1}, {M::ObjectCols, 1}, {M::ObjectOptionWidth, 30},
                                                         {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 1}});
        // The first page takes type 5 and the others type 6, one region either way, so the count
        // per page stays the same.
        if (p == 0) {
            addRegion(e, ++id, 5, QRect(1100, 150, 400, 500), {{M::ObjectRows, 10}, {M::ObjectCols, 8}, {M::ObjectOptionWidth, 30},
                                                               {M::ObjectOptionHeight, 20}, {M::ObjectStudentIdType, 2}});
        } else {
            addRegion(e, ++id, 6, QRect(1100, 150, 400, 120), {{M::ObjectStudentIdType, 2}});
        }
        for (int b = 0; b < ObjectiveBlocks; ++b) {
            QVariantList listed;
            // Block 2 on page index 1 lists 111 to 115, and its text becomes "111-115".
            for (int i = 0; i < 5; ++i)
                listed << p * ObjectiveBlocks * 5 + b * 5 + i + 1;
            // Moved blocks hold doubles.
            addRegion(e, ++id, 7, QRect(100 + (b % 4) * 250, 700 + (b / 4) * 130, 190, 120),
                      {{M::ObjectX, 100.6 + (b % 4) * 250}, {M::ObjectRows, 5}, {M::ObjectCols, 4}, {M::ObjectOptionWidth, 30},
                       {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 1}, {M::ObjectQuestionMcsns, listed},
                       {M::ObjectQuestionsText, QStringLiteral("%1-%2").arg(listed.first().toInt()).arg(listed.last().toInt())}});
        }
        for (int a = 0; a < SubjectiveAreas; ++a) {
            const int n = 3001 + p * SubjectiveAreas + a;
            addRegion(e, ++id, 8, QRect(100, 1400 + a * 40, 1400, 35),
                      {{M::ObjectQuestionMcsns, QVariantList{n}}, {M::ObjectQuestionsText, QString::number(n)},
                       {M::ObjectAnswerAreaNum, 1}, {M::ObjectIsOption, a < 2 ? 1 : 0}});
        }
        // Both regions list the same two optional questions, one column for each, and lie level
        // with the first two subjective areas.
        for (int o = 0; o < 2; ++o) {
            const int first = 3001 + p * SubjectiveAreas;
            addRegion(e, ++id, 9, QRect(1300, 1400 + o * 40, 100, 20),
                      {{M::ObjectRows, 1}, {M::ObjectCols, 2}, {M::ObjectOptionWidth, 30}, {M::ObjectOptionHeight, 20},
                       {M::ObjectOrientation, 1}, {M::ObjectQuestionMcsns, QVariantList{first, first + 1}},
                       {M::ObjectIsOption, 1}});
        }
        m.surfacesItem()->appendRow(page);
    }
    // Holds the highest id in use, 11000, not the next free one.
    m.item(0, M::RootLastObjectId)->setData(id, Qt::EditRole);
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 15;
    static const char usage[] = "usage: bench_template_json [repetitions]   (default 15)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_template_json", usage);
    // A negative answer means carry on; any other is the exit code.
    if (answered >= 0)
        return answered;
    // Must precede QApplication, which picks its platform plugin when constructed. A value already
    // set is replaced.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes after QApplication, because on Unix its constructor adopts the user's locale, which
    // could print decimal commas.
    std::setlocale(LC_NUMERIC, "C");

    SchemaEditWidget editor;
    buildTemplate(*editor.schemaModel());
    QString message;
    const int code = editor.checkSchema(message);
    const QString text = editor.toSchemaJson();
    // Parsed once, outside the timed calls, so the buildSurfaceRelations figure leaves out the
    // parsing.
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
    int regions = 0;
    for (const QJsonValue &p : root.value(QStringLiteral("surfaces")).toArray())
        regions += p.toObject().value(QStringLiteral("elements")).toArray().size();
    std::printf("template: %d pages, %d regions, check %d, %d objective relations, %d subjective groups, %d bytes\n",
                root.value(QStringLiteral("surfaces")).toArray().size(), regions, code,
                root.value(QStringLiteral("objectiveSurfaceRelations")).toArray().size(),
                root.value(QStringLiteral("subjectiveSurfaceRelations")).toArray().size(), int(text.toUtf8().size()));
    // Stops before any timing, so the figures always belong to a template that passed the check.
    if (code != 0) {
        std::printf("the template is not complete: %s\n", qPrintable(message));
        return 1;
    }
    // The remembered text is the writer's own output for this model, so isSchemaChanged is timed
    // on a template left unaltered.
    editor.setRememberedSchemaJson(text);

    // Gathers a value from every timed call and is read at the return, so no result goes unused.
    int sink = 0;
    const double check = medianMs(reps, [&] { sink += editor.checkSchema(message); });
    const double write = medianMs(reps, [&] { sink += editor.toSchemaJson().size(); });
    const double changed = medianMs(reps, [&] { sink += editor.isSchemaChanged() ? 1 : 0; });
    const double relations = medianMs(reps, [&] { sink += SchemaEditWidget::buildSurfaceRelations(root).objective.size(); });
    // A second editor leaves the measured template alone. It is reused, so from the second run on
    // it reads into an editor already filled.
    SchemaEditWidget reader;
    const double read = medianMs(reps, [&] { sink += reader.fromSchemaJson(text).size(); });

    std::printf("median thread CPU time over %d runs (goal for the writer: 50 ms)\n", reps);
    std::printf("  completeness check         %8.2f ms\n", check);
    std::printf("  toSchemaJson (writer)      %8.2f ms\n", write);
    std::printf("  isSchemaChanged            %8.2f ms\n", changed);
    std::printf("  buildSurfaceRelations      %8.2f ms\n", relations);
    std::printf("  fromSchemaJson (reader)    %8.2f ms\n", read);
    // The goal is only printed: slow figures do not change the exit code.
    return sink == -1 ? 1 : 0;
}
