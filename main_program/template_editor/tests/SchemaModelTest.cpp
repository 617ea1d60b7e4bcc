// The template model: its root row, id allocation, index classification,
// the question tree as the structure download builds it and the leaf index.
#include "SchemaModel.h"
#include "SchemaObjectChangeNotifier.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStandardItem>

#include <gtest/gtest.h>

namespace {

// Text that does not parse gives an empty object, so a typing error in a test's JSON shows up as
// an empty structure and not as a parse error.
QJsonObject structReply(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// sn 3 with sub-questions 3.1 (mcsn 31) and 3.2 (mcsn 32), then sn 4 (mcsn 4).
const char *kStruct = R"({"struct_md5":"m","structs":[{"structName":"一",
  "questions":[{"mcsn":30,"virtualMcsn":30,"sn":3,"objectiveStem":1,"optionCount":5,
                "childrens":[{"mcsn":31,"virtualMcsn":30,"sn":3,"subQuestionID":1,"objectiveStem":1},
                             {"mcsn":32,"virtualMcsn":30,"sn":3,"subQuestionID":2,"objectiveStem":0,"isOption":1,"optionNo":2}]},
               {"mcsn":4,"virtualMcsn":4,"sn":4,"objectiveStem":0,"optionCount":4}]}]})";

} // namespace

// The root row and its five items exist before anything is loaded, so callers can reach the page
// list or the counter cell of a new model. The cells hold invalid values, not zeros or empty
// strings.
TEST(SchemaModel, NewModelHasOneRootRowOfFiveEmptyCells)
{
    SchemaModel model;
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_FALSE(model.index(0, c).data(Qt::EditRole).isValid()) << c;
        EXPECT_EQ(model.item(0, c)->rowCount(), 0) << c;
    }
    EXPECT_EQ(model.surfaceCount(), 0);
    EXPECT_TRUE(model.questionIndexMap().isEmpty());
}

// One allocation: the counter before it, how many ids are taken, and both results.
struct IdCase
{
    // An invalid value means the counter cell is left untouched, as in a new model.
    QVariant stored;
    int count;
    // The returned id, the first of the block taken.
    int first;
    // For one or more ids this is also the last id of the block.
    int storedAfter;
};

// A new model is made for each case, so no counter carries over.
class ObjectIds : public ::testing::TestWithParam<IdCase> {};

// A counter below 10000 is first raised to 10000, then the ids follow on. From 10007 three ids are
// 10008 to 10010, so 10008 is returned and 10010 stored. From 12 the first id is 10001.
TEST_P(ObjectIds, ContinueAboveTenThousand)
{
    const IdCase c = GetParam();
    SchemaModel model;
    if (c.stored.isValid())
        model.item(0, SchemaModel::RootLastObjectId)->setData(c.stored, Qt::EditRole);
    EXPECT_EQ(model.takeObjectIds(c.count), c.first);
    EXPECT_EQ(model.index(0, SchemaModel::RootLastObjectId).data().toInt(), c.storedAfter);
}

// With a count of 0 no id is used up. A counter of 12 is still raised, and 10000 is both returned
// and stored.
INSTANTIATE_TEST_SUITE_P(Table, ObjectIds, ::testing::Values(
    IdCase{QVariant(), 1, 10001, 10001},      // a new editor
    IdCase{10007, 1, 10008, 10008},
    IdCase{12, 1, 10001, 10001},              // a template made elsewhere
    IdCase{10007, 3, 10008, 10010},           // several regions in one operation
    IdCase{12, 0, 10000, 10000},              // a write without a region
    IdCase{1000000, 2, 1000001, 1000002}));

// Each call stores its last id, so blocks do not overlap. The call for two takes 10003 and 10004,
// and the next one gets 10005.
TEST(SchemaModel, IdsKeepGrowingAcrossOperations)
{
    SchemaModel model;
    EXPECT_EQ(model.takeObjectIds(), 10001);
    EXPECT_EQ(model.takeObjectIds(), 10002);
    EXPECT_EQ(model.takeObjectIds(2), 10003);
    EXPECT_EQ(model.takeObjectIds(), 10005);
}

// The kind depends on where a row hangs in the tree, not on the column or on the data in it. One
// index of each level is built by hand and classified.
TEST(SchemaModel, ClassifiesEveryKindOfIndex)
{
    SchemaModel model;
    model.setPaperStruct(structReply(kStruct));
    // The region is attached to the page's elements cell before the page is added. Once appended,
    // the items belong to the model and must not be deleted here.
    QList<QStandardItem *> page = SchemaModel::newRow(SchemaModel::SurfaceCellCount);
    page[SchemaModel::SurfaceElements]->appendRow(SchemaModel::newRow(SchemaModel::ObjectCellCount));
    model.surfacesItem()->appendRow(page);

    const QModelIndex root0 = model.index(0, 0);
    const QModelIndex root4 = model.index(0, 4);
    // Sections hang on root cell 0 and pages on root cell 1. Questions hang on cell 4 of their
    // section, and sub-questions on cell 4 of their question.
    const QModelIndex section = model.index(0, 4, root0);
    const QModelIndex question = model.index(0, 0, section);
    const QModelIndex sub = model.index(1, 0, model.index(0, 4, section));
    const QModelIndex pageRow = model.index(0, 3, model.index(0, 1));
    const QModelIndex region = model.index(0, 0, model.index(0, 10, model.index(0, 1)));
    // A sibling has the same parent, so this is another cell of the same region row.
    const QModelIndex regionCell16 = region.sibling(0, 16);
    const QModelIndex underPageCell0 = model.index(0, 0, model.index(0, 0, model.index(0, 1)));

    // An invalid index would also be classified without complaint, as OtherIndex, so the path is
    // checked first.
    ASSERT_TRUE(region.isValid());
    EXPECT_EQ(SchemaModel::indexKind(QModelIndex()), SchemaModel::OtherIndex);
    EXPECT_EQ(SchemaModel::indexKind(root0), SchemaModel::RootIndex);
    EXPECT_EQ(SchemaModel::indexKind(root4), SchemaModel::RootIndex);
    EXPECT_EQ(SchemaModel::indexKind(section), SchemaModel::SectionIndex);
    // Questions and sub-questions have no kind of their own; only sections do.
    EXPECT_EQ(SchemaModel::indexKind(question), SchemaModel::OtherIndex);
    EXPECT_EQ(SchemaModel::indexKind(sub), SchemaModel::OtherIndex);
    EXPECT_EQ(SchemaModel::indexKind(pageRow), SchemaModel::SurfaceIndex);
    EXPECT_EQ(SchemaModel::indexKind(region), SchemaModel::ObjectIndex);
    EXPECT_EQ(SchemaModel::indexKind(regionCell16), SchemaModel::ObjectIndex);
    EXPECT_FALSE(underPageCell0.isValid()); // regions hang only on cell 10
    EXPECT_TRUE(SchemaModel::isObjectIndex(region));
    EXPECT_FALSE(SchemaModel::isSurfaceIndex(region));
}

// The labels are made while loading: the section's name, the question's sn, and for a sub-question
// the sn and its subQuestionID joined by a point, as in "3.1".
TEST(SchemaModel, StructureGivesLabelsAndLeavesAsDownloaded)
{
    SchemaModel model;
    model.setPaperStruct(structReply(kStruct));
    EXPECT_EQ(model.index(0, SchemaModel::RootStructMd5).data().toString(), QStringLiteral("m"));
    const QModelIndex section = model.index(0, 4, model.index(0, 0));
    EXPECT_EQ(section.data().toString(), QStringLiteral("一"));
    const QModelIndex q3 = model.index(0, 4, section);
    EXPECT_EQ(q3.data().toString(), QStringLiteral("3"));
    EXPECT_EQ(model.index(0, 4, q3).data().toString(), QStringLiteral("3.1"));
    EXPECT_EQ(model.index(1, 4, q3).data().toString(), QStringLiteral("3.2"));
    // A sub-question takes its question's option count.
    EXPECT_EQ(model.index(1, SchemaModel::QuestionOptionCount, q3).data().toInt(), 5);
    EXPECT_EQ(model.index(1, SchemaModel::QuestionIsOption, q3).data().toInt(), 1);
    EXPECT_EQ(model.index(1, SchemaModel::QuestionOptionNo, q3).data().toInt(), 2);
    // A question row has no sub-question id of its own.
    EXPECT_FALSE(model.index(0, SchemaModel::QuestionSubquestionId, section).data().isValid());

    // The map leads from a question number to the label cell of its leaf. Its keys come sorted, so
    // 4 is first although 31 and 32 were loaded before it.
    const QMap<int, QModelIndex> map = model.questionIndexMap();
    EXPECT_EQ(map.keys(), (QList<int>{4, 31, 32})); // the question with sub-questions is no leaf
    EXPECT_EQ(map.value(31), model.index(0, 4, q3));
    EXPECT_EQ(map.value(32).data().toString(), QStringLiteral("3.2"));
    EXPECT_EQ(map.value(4).data().toString(), QStringLiteral("4"));

    // A new structure replaces the old one.
    model.setPaperStruct(structReply(R"({"structs":[]})"));
    // The indexes taken into the map above are plain QModelIndex objects and no longer valid after
    // the replacement, so a new map is fetched.
    EXPECT_EQ(model.item(0, 0)->rowCount(), 0);
    EXPECT_TRUE(model.questionIndexMap().isEmpty());
}

// Two sections use the same question number. The map can hold only one entry for it, and the one
// loaded last stays, here the leaf labelled "2".
TEST(SchemaModel, LaterLeafWithTheSameNumberWins)
{
    SchemaModel model;
    model.setPaperStruct(structReply(R"({"structs":[{"structName":"a","questions":[{"mcsn":7,"sn":1}]},
                                                     {"structName":"b","questions":[{"mcsn":7,"sn":2}]}]})"));
    const QMap<int, QModelIndex> map = model.questionIndexMap();
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map.value(7).data().toString(), QStringLiteral("2"));
}

TEST(SchemaModel, MovedRegionReadsRoundedCells)
{
    SchemaModel model;
    // This row is never added to a model, so the test owns its items and deletes them at the end.
    QList<QStandardItem *> region = SchemaModel::newRow(SchemaModel::ObjectCellCount);
    region[SchemaModel::ObjectX]->setData(100.6, Qt::EditRole);
    region[SchemaModel::ObjectY]->setData(40.5, Qt::EditRole);
    EXPECT_EQ(region[SchemaModel::ObjectX]->data(Qt::DisplayRole).toInt(), 101);
    EXPECT_EQ(region[SchemaModel::ObjectY]->data(Qt::DisplayRole).toInt(), 41);
    qDeleteAll(region);
}

// Fixes the names, the argument types and the order of the signals. A changed signature would
// break connections that are made by name only at run time.
TEST(SchemaObjectChangeNotifier, DeclaresItsEightSignalsInOrder)
{
    const QMetaObject &mo = SchemaObjectChangeNotifier::staticMetaObject;
    QStringList signatures;
    // Starting at methodOffset leaves out the methods inherited from QObject.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            signatures << QString::fromLatin1(mo.method(i).methodSignature());
    }
    EXPECT_EQ(signatures, (QStringList{
        QStringLiteral("objectCreate(int,QRectF)"),
        QStringLiteral("objectSelected(QModelIndex,int)"),
        QStringLiteral("objectSelectAgain(QModelIndex,int)"),
        QStringLiteral("objectSelectChanged(QModelIndex,QModelIndex,int)"),
        QStringLiteral("objectLocationChanged(QModelIndex,QRectF,QRectF)"),
        QStringLiteral("objectUnSelected(QModelIndex)"),
        QStringLiteral("objectDeleted(QModelIndex)"),
        QStringLiteral("objectAdjustRequest(QModelIndex)"),
    }));
    SchemaObjectChangeNotifier notifier;
    QSignalSpy spy(&notifier, &SchemaObjectChangeNotifier::objectCreate);
    // The sender and the spy are on the same thread, so the spy records the call directly, without
    // an event loop.
    emit notifier.objectCreate(7, QRectF(1, 2, 3, 4));
    ASSERT_EQ(spy.count(), 1); // delivered before the emitting call returns
    EXPECT_EQ(spy.at(0).at(1).toRectF(), QRectF(1, 2, 3, 4));
}
