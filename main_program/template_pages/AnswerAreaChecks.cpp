/*
 * Decides whether the question numbers and area number proposed for a subjective area clash with
 * the other areas in the model, and words the clash for display. findAnswerAreaConflict flattens
 * the pages into one list of areas, indexes it by question number and walks outward from the
 * chosen numbers. The AnswerAreaConflict it returns is what answerAreaConflictMessage turns into
 * text. No state is kept between calls.
 */
#include "AnswerAreaChecks.h"

#include "QuestionConflicts.h"
#include "SchemaModel.h"

#include <QCoreApplication>
#include <QHash>
#include <QStandardItem>
#include <QStringList>

namespace {

using M = SchemaModel;

QString tr(const char *text)
{
    return QCoreApplication::translate("AnswerAreaChecks", text);
}

// A null parent and a missing cell both read as 0, so a child() result can be passed in unchecked.
int childInt(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *cell = parent ? parent->child(row, column) : nullptr;
    return cell ? M::cellInt(cell->data(Qt::EditRole)) : 0;
}

// The page number of the page that holds the region (any cell of its row).
int surfaceNumOf(const SchemaModel *model, const QModelIndex &region)
{
    const QStandardItem *surfaces = model ? model->surfacesItem() : nullptr;
    // The region's parent is the elements cell of its page, so that cell's row is also the page's
    // row under the surfaces item.
    const QModelIndex elements = region.parent();
    if (!surfaces || !elements.isValid())
        return 0;
    return childInt(surfaces, elements.row(), M::SurfaceNum);
}

} // namespace

int checkSubjectiveQuestionReuse(const SchemaModel *model, const QModelIndex &edited, const QVariantList &chosen,
                                 QString &message)
{
    return checkQuestionReuse(model, edited, {M::Keguanti}, chosen, message);
}

AnswerAreaConflict findAnswerAreaConflict(const SchemaModel *model, const QModelIndex &edited,
                                          const QVariantList &chosen, int areaNumber)
{
    // The areas in walk order: the edited one first, then every other
    // objective or subjective area in page and region order.
    QVector<AnswerArea> areas;
    // The edited area enters with the proposed questions and number, not the stored ones.
    // areaNumber() takes the key modulo 1000, so only numbers from 0 to 999 come back unchanged.
    areas.append({1000 + areaNumber, surfaceNumOf(model, edited), chosen});
    const QStandardItem *surfaces = model ? model->surfacesItem() : nullptr;
    const QModelIndex self = edited.isValid() ? edited.sibling(edited.row(), M::ObjectId) : QModelIndex();
    int n = 2;
    for (int p = 0; surfaces && p < surfaces->rowCount(); ++p) {
        const QStandardItem *elements = surfaces->child(p, M::SurfaceElements);
        const int surfaceNum = childInt(surfaces, p, M::SurfaceNum);
        for (int r = 0; elements && r < elements->rowCount(); ++r) {
            const int type = childInt(elements, r, M::ObjectType);
            if (type != M::Keguanti && type != M::Zhuguanti)
                continue;
            const QStandardItem *id = elements->child(r, M::ObjectId);
            // The stored copy of the edited area must stay out, or it could be met as a second
            // area and clash with the proposed one.
            if (id && self.isValid() && id->index() == self)
                continue;
            const QStandardItem *numbers = elements->child(r, M::ObjectQuestionMcsns);
            const int number = type == M::Zhuguanti ? childInt(elements, r, M::ObjectAnswerAreaNum) : 0;
            // For n = 3 and number 2 the key is 3002, which areaNumber() reads back as 2.
            areas.append({n * 1000 + number, surfaceNum,
                          numbers ? numbers->data(Qt::EditRole).toList() : QVariantList()});
            ++n;
        }
    }

    // Question number -> the areas that hold it, in walk order.
    QHash<int, QVector<int>> holders;
    for (int a = 0; a < areas.size(); ++a) {
        for (const QVariant &q : qAsConst(areas.at(a).questions)) {
            QVector<int> &list = holders[q.toInt()];
            // A number listed twice within one area still records that area once.
            if (!list.contains(a))
                list.append(a);
        }
    }

    AnswerAreaConflict conflict;
    QVariantList work = chosen;
    QVector<int> visited;     // positions in `areas`
    QVector<int> visitedNums; // their area numbers, in the same order
    // The list grows during the walk, so it is read by index; appending would invalidate
    // iterators. Say the edited area has number 1 and question 5, a second area has number 2 and
    // questions 5 and 6, and a third has number 1 and question 6. Question 5 reaches the first two
    // and adds 6, which reaches the third, and number 1 is met twice. An empty choice visits
    // nothing and finds no conflict.
    for (int w = 0; w < work.size(); ++w) {
        for (int a : holders.value(work.at(w).toInt())) {
            if (visited.contains(a))
                continue;
            const int number = areas.at(a).areaNumber();
            // visited and visitedNums are appended to together, so a position found in one is
            // valid in the other.
            const int same = visitedNums.indexOf(number);
            if (same >= 0) {
                conflict.found = true;
                conflict.areaNumber = number;
                conflict.visited = areas.at(visited.at(same));
                conflict.reached = areas.at(a);
                return conflict;
            }
            visited.append(a);
            visitedNums.append(number);
            for (const QVariant &q : qAsConst(areas.at(a).questions))
                if (!work.contains(q))
                    work.append(q);
        }
    }
    return conflict;
}

QString answerAreaConflictMessage(const SchemaModel *model, const AnswerAreaConflict &conflict)
{
    if (!conflict.found)
        return QString();
    auto line = [model](const AnswerArea &area) {
        QStringList labels;
        for (const QVariant &q : area.questions)
            labels << questionLabel(model, q.toInt());
        return tr("第%1页[%2]题,作答区编号[%3]")
            .arg(area.surfaceNum)
            .arg(labels.join(QStringLiteral("、")))
            .arg(area.areaNumber());
    };
    return QStringList{line(conflict.visited), line(conflict.reached),
                       tr("作答区编号[%1]重复").arg(conflict.areaNumber)}
        .join(QLatin1Char('\n'));
}
