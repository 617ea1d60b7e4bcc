#pragma once

#include <QHash>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QVariantList>

class SchemaModel;

// A question number that another region already answers, and where.
struct HeldQuestion
{
    bool found = false;
    int mcsn = 0;
    int surfaceNum = 0; // the page number users see
};

// Walks the pages in order and each page's regions in order, skipping the
// region of `edited` (any cell of its row); for the first region of one of the
// `kinds` that holds one of the chosen numbers (tried in the given order),
// that number and the region's page.
HeldQuestion findHeldQuestion(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds,
                              const QVariantList &chosen);

// Every question number that a region of one of the `kinds` holds, other
// than the region of `edited`, with the page number of the first region (in
// page and region order) that holds it.
QHash<int, int> heldQuestionPages(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds);

// The label users see for a question number ("3", "11.2"); empty when the
// number is not in the question structure.
QString questionLabel(const SchemaModel *model, int mcsn);

// "题目[<label>]已存在于第[<page>]页".
QString heldQuestionMessage(const QString &label, int surfaceNum);

// The reuse check of a panel or dialog: 2 with "请选择题号" when nothing is
// chosen; 2 with the message above for the first region of one of the
// `kinds` (found as findHeldQuestion finds it) that holds a chosen number;
// else 0.
int checkQuestionReuse(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds,
                       const QVariantList &chosen, QString &message);

// What to tell the user when an objective block framed on the page is laid
// out for the questions chosen for it: the grid found there (`rows` by
// `cols`, read in the layout chosen: orientation 1 one question per row, 2
// one per column) has another number of question lines than there are chosen
// questions, so the block is divided anew. Only for a grid found by framing:
// a block saved before (`storedOrientation` 1 or 2) holds the user's own
// layout. Empty when nothing is to be told.
QString objectiveRegridNote(int storedOrientation, int chosenOrientation, int rows, int cols, int questions);
