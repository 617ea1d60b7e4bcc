/*
 * Looks through the regions of a template's pages for question numbers already in use, and words
 * the messages that panels and dialogs show. Both searches share one walk over the pages and
 * differ in their visitor: one stops at the first clash, the other runs to the end and collects a
 * map. The reuse check builds on the first search, then on the label and message helpers. The
 * regrid note stands apart and works on plain numbers.
 */
#include "QuestionConflicts.h"

#include "SchemaModel.h"

#include <QCoreApplication>
#include <QStandardItem>

#include <functional>

namespace {

using M = SchemaModel;

bool holdsNumber(const QVariantList &numbers, int mcsn)
{
    for (const QVariant &v : numbers) {
        if (v.toInt() == mcsn)
            return true;
    }
    return false;
}

// Calls `visit` (page number, the region's numbers) for each region of one of
// the kinds other than the region of `edited`, pages in order and each
// page's regions in order, until it answers true.
void walkOtherRegions(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds,
                      const std::function<bool(int page, const QVariantList &numbers)> &visit)
{
    const QStandardItem *surfaces = model ? model->surfacesItem() : nullptr;
    // Regions are compared by the index of their id cell, so `edited` may point at any column of
    // its row. With an invalid `edited` no region is skipped.
    const QModelIndex self = edited.isValid() ? edited.sibling(edited.row(), M::ObjectId) : QModelIndex();
    for (int p = 0; surfaces && p < surfaces->rowCount(); ++p) {
        const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        const QStandardItem *num = surfaces->child(p, M::SurfaceNum);
        // A page without a number item counts by its position, from 1.
        const int page = num ? num->data(Qt::EditRole).toInt() : p + 1;
        for (int r = 0; elements && r < elements->rowCount(); ++r) {
            const QStandardItem *type = elements->child(r, M::ObjectType);
            const QStandardItem *id = elements->child(r, M::ObjectId);
            const QStandardItem *numbers = elements->child(r, M::ObjectQuestionMcsns);
            if (!type || !numbers || !kinds.contains(type->data(Qt::EditRole).toInt()) || (id && id->index() == self))
                continue;
            if (visit(page, numbers->data(Qt::EditRole).toList()))
                return;
        }
    }
}

} // namespace

HeldQuestion findHeldQuestion(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds,
                              const QVariantList &chosen)
{
    HeldQuestion held;
    // Region order outranks the order of `chosen`: for 5, 3 with 3 held on page 1 and 5 on page 2,
    // the result is 3 on page 1.
    walkOtherRegions(model, edited, kinds, [&](int page, const QVariantList &list) {
        for (const QVariant &v : chosen) {
            if (!holdsNumber(list, v.toInt()))
                continue;
            held.found = true;
            held.mcsn = v.toInt();
            held.surfaceNum = page;
            return true;
        }
        return false;
    });
    return held;
}

QHash<int, int> heldQuestionPages(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds)
{
    QHash<int, int> held;
    walkOtherRegions(model, edited, kinds, [&](int page, const QVariantList &list) {
        for (const QVariant &v : list) {
            // QHash::insert would replace the page stored earlier, so the test keeps the first
            // one.
            if (!held.contains(v.toInt()))
                held.insert(v.toInt(), page);
        }
        // Never stops the walk, as later regions may hold further numbers.
        return false;
    });
    return held;
}

QString questionLabel(const SchemaModel *model, int mcsn)
{
    const QModelIndex label = model ? model->questionIndexMap().value(mcsn) : QModelIndex();
    return label.isValid() ? label.data(Qt::DisplayRole).toString() : QString();
}

QString heldQuestionMessage(const QString &label, int surfaceNum)
{
    return QCoreApplication::translate("QuestionConflicts", "题目[%1]已存在于第[%2]页").arg(label).arg(surfaceNum);
}

int checkQuestionReuse(const SchemaModel *model, const QModelIndex &edited, const QSet<int> &kinds,
                       const QVariantList &chosen, QString &message)
{
    if (chosen.isEmpty()) {
        message = QCoreApplication::translate("QuestionConflicts", "请选择题号");
        return 2;
    }
    const HeldQuestion held = findHeldQuestion(model, edited, kinds, chosen);
    if (!held.found)
        return 0;
    message = heldQuestionMessage(questionLabel(model, held.mcsn), held.surfaceNum);
    return 2;
}

QString objectiveRegridNote(int storedOrientation, int chosenOrientation, int rows, int cols, int questions)
{
    if (storedOrientation == 1 || storedOrientation == 2 || rows <= 0 || cols <= 0 || questions <= 0)
        return QString();
    const bool down = chosenOrientation == 2;
    // Any orientation other than 2 counts rows. A grid of 4 rows by 5 columns with 5 questions
    // gives no note for orientation 2 (5 lines), but for orientation 1 the note names 4 lines and
    // 5 questions.
    const int lines = down ? cols : rows;
    if (lines == questions)
        return QString();
    const QString text = down ? QCoreApplication::translate("QuestionConflicts",
                                                           "框选区域识别到%1列选项，所选题号为%2个，已按%2道题重新划分该区域")
                              : QCoreApplication::translate("QuestionConflicts",
                                                           "框选区域识别到%1行选项，所选题号为%2个，已按%2道题重新划分该区域");
    // The second arg fills both places of %2.
    return text.arg(lines).arg(questions);
}
