#pragma once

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
