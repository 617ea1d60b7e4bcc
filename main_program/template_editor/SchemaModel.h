#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QStandardItemModel>

class QStandardItem;

// The whole answer-card template that the editor edits: the question
// structure of the exam subject, the pages with their images and object
// names, and every region framed on every page.
//
// One root row of five cells:
//   0 the question tree (section rows hang here), 1 the pages (page rows hang
//   here, in page order), 2 struct_md5, 3 unused, 4 schema_lastobjid.
// Page rows (11 cells) hang on root cell 1, region rows (17 cells) on a page
// row's cell 10; section rows (9 cells) on root cell 0, question rows on a
// section's cell 4 and sub-question rows on a question's cell 4.
// Every value is stored with the edit role (the item keeps edit and display
// as one value); a cell never given a value reads as an invalid variant.
class SchemaModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum RootCell {
        RootQuestions = 0,
        RootSurfaces = 1,
        RootStructMd5 = 2,
        RootLastObjectId = 4,
        RootCellCount = 5,
    };

    enum SurfaceCell {
        SurfaceId = 0,
        SurfaceNum = 1,
        SurfaceWidth = 2,
        SurfaceHeight = 3,
        SurfaceOrgImage = 4,
        SurfaceOrgImageName = 5,
        SurfaceRotatedImage = 6,
        SurfaceRotatedImageName = 7,
        SurfaceRotated0Image = 8,
        SurfaceRotated0ImageName = 9,
        SurfaceElements = 10,
        SurfaceCellCount = 11,
    };

    enum ObjectCell {
        ObjectId = 0,
        ObjectType = 1,
        ObjectX = 2,
        ObjectY = 3,
        ObjectWidth = 4,
        ObjectHeight = 5,
        ObjectRows = 6,
        ObjectCols = 7,
        ObjectOptionWidth = 8,
        ObjectOptionHeight = 9,
        ObjectQuestionType = 10,
        ObjectStudentIdType = 11,
        ObjectIsOption = 12,
        ObjectOrientation = 13,
        ObjectQuestionMcsns = 14,
        ObjectQuestionsText = 15,
        ObjectAnswerAreaNum = 16,
        ObjectCellCount = 17,
    };

    enum QuestionCell {
        QuestionMcsn = 0,
        QuestionVirtualMcsn = 1,
        QuestionSn = 2,
        QuestionSubquestionId = 3,
        QuestionCode = 4, // label text; the rows of the next level hang here
        QuestionObjective = 5,
        QuestionOptionNo = 6,
        QuestionIsOption = 7,
        QuestionOptionCount = 8,
        QuestionCellCount = 9,
    };

    enum ObjectKind {
        LocatePoint = 1,
        LocateLineCross = 2,
        LocateFeatureArea = 3,
        Quekao = 4,
        Tiantu = 5,
        Tiaoma = 6,
        Keguanti = 7,
        Zhuguanti = 8,
        Xuanzuoti = 9,
        InfoMaskArea = 10,
        Yanzhengqu = 11,
    };

    enum IndexKind {
        OtherIndex,
        RootIndex,
        SectionIndex,
        SurfaceIndex,
        ObjectIndex,
    };

    // Ids handed out to regions made in the editor start above this.
    static constexpr int FirstEditorObjectBase = 10000;

    // Builds the model with its root row of five empty cells.
    explicit SchemaModel(QObject *parent = nullptr);

    static IndexKind indexKind(const QModelIndex &index);

    // A cell as an int. Doubles (a region moved or resized on the page) round
    // to the nearest integer, halves up, as the variant's own conversion does;
    // finite values no int can hold are clamped; NaN and infinities read 0.
    static int cellInt(const QVariant &value);
    // The page row's cell that holds the bytes of its image of a kind (0 the
    // imported image, 1 the working image, 2 the deskewed image before
    // quarter turns); the image's object name is the cell after it. -1 for
    // another kind.
    static int surfaceImageCell(int kind);
    static bool isRootIndex(const QModelIndex &index) { return indexKind(index) == RootIndex; }
    static bool isSectionIndex(const QModelIndex &index) { return indexKind(index) == SectionIndex; }
    static bool isSurfaceIndex(const QModelIndex &index) { return indexKind(index) == SurfaceIndex; }
    static bool isObjectIndex(const QModelIndex &index) { return indexKind(index) == ObjectIndex; }

    // A row of empty items, ready to be filled and appended.
    static QList<QStandardItem *> newRow(int cells);

    // Cell of the root row; null when the model has no root row.
    QStandardItem *rootCell(int cell) const;
    QStandardItem *questionsItem() const { return rootCell(RootQuestions); }
    QStandardItem *surfacesItem() const { return rootCell(RootSurfaces); }
    int surfaceCount() const;

    // Hands out `count` new region ids in a row and returns the first one.
    // The ids continue from root cell 4, or from 10000 when that holds less;
    // the last id handed out (the base itself for a count of 0) is written
    // back into root cell 4.
    int takeObjectIds(int count = 1);
    // Gives back the ids of a hand-out whose regions are all gone again:
    // root cell 4 returns to `before` (what it held before the hand-out,
    // empty included) while it still holds `last`, the last id handed out
    // then. Once another id has been handed out it stays as it is, so that
    // no id is handed out twice. True when it was put back.
    bool giveBackObjectIds(const QVariant &before, int last);

    // Leaf question number -> index of the leaf row's label cell (cell 4),
    // walking sections, questions and sub-questions in row order; a later
    // leaf with the same number replaces the earlier entry.
    QMap<int, QModelIndex> questionIndexMap() const;

    // Fills root cell 2 and the question tree from the "result" object of a
    // question-structure reply ("struct_md5", "structs" with their
    // "questions" and their "childrens"), replacing every section row.
    void setPaperStruct(const QJsonObject &result);
};
