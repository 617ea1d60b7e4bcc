/*
 * Holds the answer-card template as a tree of standard items under one root row and reads or
 * changes it by cell position. The constructor creates that row; the accessors return null when it
 * is gone, so the methods here test for it before use. A question-structure reply rebuilds the
 * question tree through setPaperStruct, and questionIndexMap then finds a question's row by its
 * number. Region ids come from a single counter in the root row, which takeObjectIds advances and
 * giveBackObjectIds can roll back.
 */
#include "SchemaModel.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStandardItem>

#include <algorithm>
#include <climits>
#include <cmath>

SchemaModel::SchemaModel(QObject *parent)
    : QStandardItemModel(parent)
{
    appendRow(newRow(RootCellCount));
}

// The row's parents decide, not the column of the index itself, so all cells of a row give the
// same kind. Question and sub-question rows have no kind of their own and come out as OtherIndex.
SchemaModel::IndexKind SchemaModel::indexKind(const QModelIndex &index)
{
    if (!index.isValid())
        return OtherIndex;
    const QModelIndex parent = index.parent();
    if (!parent.isValid())
        return RootIndex;
    const QModelIndex grand = parent.parent();
    if (!grand.isValid()) {
        if (parent.column() == RootQuestions)
            return SectionIndex;
        if (parent.column() == RootSurfaces)
            return SurfaceIndex;
        return OtherIndex;
    }
    // Column 10 alone proves nothing: the cell above must also hang on the pages cell of the root
    // row, which is why the grandparent is tested to have no parent itself.
    if (parent.column() == SurfaceElements && grand.column() == RootSurfaces && !grand.parent().isValid())
        return ObjectIndex;
    return OtherIndex;
}

int SchemaModel::cellInt(const QVariant &v)
{
    const int type = v.userType();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return 0;
        // The limits are compared as doubles, because converting a value such as 3e9 to int has no
        // defined result in C++; here it gives INT_MAX. NaN fails both comparisons, so it is
        // sorted out beforehand.
        if (d >= double(INT_MAX))
            return INT_MAX;
        if (d <= double(INT_MIN))
            return INT_MIN;
    }
    return v.toInt();
}

int SchemaModel::surfaceImageCell(int kind)
{
    switch (kind) {
    case 0:
        return SurfaceOrgImage;
    case 1:
        return SurfaceRotatedImage;
    case 2:
        return SurfaceRotated0Image;
    default:
        return -1;
    }
}

// The caller owns the items until the row is appended to a parent, which then takes them over.
QList<QStandardItem *> SchemaModel::newRow(int cells)
{
    QList<QStandardItem *> row;
    row.reserve(cells);
    for (int i = 0; i < cells; ++i)
        row.append(new QStandardItem);
    return row;
}

QStandardItem *SchemaModel::rootCell(int cell) const
{
    if (rowCount() < 1)
        return nullptr;
    return item(0, cell);
}

int SchemaModel::surfaceCount() const
{
    const QStandardItem *surfaces = surfacesItem();
    return surfaces ? surfaces->rowCount() : 0;
}

// With an empty counter and a count of 3, the base is 10000, 10003 is stored and 10001 is
// returned; the next single id is 10004. A negative count acts like 0. If the root row is missing,
// an empty one is added first.
int SchemaModel::takeObjectIds(int count)
{
    QStandardItem *cell = rootCell(RootLastObjectId);
    if (!cell) {
        appendRow(newRow(RootCellCount));
        cell = rootCell(RootLastObjectId);
    }
    const int stored = cell->data(Qt::EditRole).toInt();
    const int base = std::max(stored, FirstEditorObjectBase);
    // Ids never wrap: a counter at the top of the range stays there.
    const int last = static_cast<int>(std::min<qint64>(qint64(base) + std::max(count, 0), INT_MAX));
    cell->setData(last, Qt::EditRole);
    return count > 0 ? static_cast<int>(std::min<qint64>(qint64(base) + 1, INT_MAX)) : base;
}

bool SchemaModel::giveBackObjectIds(const QVariant &before, int last)
{
    QStandardItem *cell = rootCell(RootLastObjectId);
    if (!cell)
        return false;
    const QVariant now = cell->data(Qt::EditRole);
    // An empty counter is refused explicitly, since toInt would read it as 0 and could match a
    // `last` of 0.
    if (!now.isValid() || now.toInt() != last)
        return false;
    cell->setData(before, Qt::EditRole);
    return true;
}

QMap<int, QModelIndex> SchemaModel::questionIndexMap() const
{
    QMap<int, QModelIndex> map;
    const QStandardItem *sections = questionsItem();
    if (!sections)
        return map;
    auto addLeaf = [&map](const QStandardItem *parent, int row) {
        const QStandardItem *label = parent->child(row, QuestionCode);
        if (!label)
            return;
        const QStandardItem *number = parent->child(row, QuestionMcsn);
        map.insert(number ? number->data(Qt::EditRole).toInt() : 0, label->index());
    };
    for (int s = 0; s < sections->rowCount(); ++s) {
        const QStandardItem *sectionLabel = sections->child(s, QuestionCode);
        if (!sectionLabel)
            continue;
        for (int q = 0; q < sectionLabel->rowCount(); ++q) {
            const QStandardItem *questionLabel = sectionLabel->child(q, QuestionCode);
            // A question with sub-questions is no leaf: only its sub-questions enter the map, not
            // its own number.
            if (questionLabel && questionLabel->rowCount() > 0) {
                for (int k = 0; k < questionLabel->rowCount(); ++k)
                    addLeaf(questionLabel, k);
            } else {
                addLeaf(sectionLabel, q);
            }
        }
    }
    return map;
}

// Without a root row nothing changes, the digest included. Fields absent from the reply read as 0
// or as empty text, and their rows are still built.
void SchemaModel::setPaperStruct(const QJsonObject &result)
{
    QStandardItem *root = questionsItem();
    if (!root)
        return;
    if (QStandardItem *md5 = rootCell(RootStructMd5))
        md5->setData(result.value(QStringLiteral("struct_md5")).toString(), Qt::EditRole);
    // Indexes into the old question tree, such as those from questionIndexMap, are invalid from
    // here on.
    root->removeRows(0, root->rowCount());

    auto fill = [](QList<QStandardItem *> &row, const QJsonObject &q, int optionCount) {
        row[QuestionMcsn]->setData(q.value(QStringLiteral("mcsn")).toInt(), Qt::EditRole);
        row[QuestionVirtualMcsn]->setData(q.value(QStringLiteral("virtualMcsn")).toInt(), Qt::EditRole);
        row[QuestionSn]->setData(q.value(QStringLiteral("sn")).toInt(), Qt::EditRole);
        row[QuestionObjective]->setData(q.value(QStringLiteral("objectiveStem")).toInt(), Qt::EditRole);
        row[QuestionOptionNo]->setData(q.value(QStringLiteral("optionNo")).toInt(), Qt::EditRole);
        row[QuestionIsOption]->setData(q.value(QStringLiteral("isOption")).toInt(), Qt::EditRole);
        row[QuestionOptionCount]->setData(optionCount, Qt::EditRole);
    };

    const QJsonArray structs = result.value(QStringLiteral("structs")).toArray();
    for (const QJsonValue &sv : structs) {
        const QJsonObject s = sv.toObject();
        QList<QStandardItem *> section = newRow(QuestionCellCount);
        section[QuestionCode]->setText(s.value(QStringLiteral("structName")).toString());
        const QJsonArray questions = s.value(QStringLiteral("questions")).toArray();
        for (const QJsonValue &qv : questions) {
            const QJsonObject q = qv.toObject();
            const int sn = q.value(QStringLiteral("sn")).toInt();
            const int optionCount = q.value(QStringLiteral("optionCount")).toInt();
            QList<QStandardItem *> question = newRow(QuestionCellCount);
            fill(question, q, optionCount);
            question[QuestionCode]->setText(QString::number(sn));
            const QJsonArray children = q.value(QStringLiteral("childrens")).toArray();
            for (const QJsonValue &cv : children) {
                const QJsonObject c = cv.toObject();
                QList<QStandardItem *> sub = newRow(QuestionCellCount);
                // A sub-question takes the option count of its parent question, not one from its
                // own object.
                fill(sub, c, optionCount);
                const int subId = c.value(QStringLiteral("subQuestionID")).toInt();
                sub[QuestionSubquestionId]->setData(subId, Qt::EditRole);
                // A sub-question with sn 12 and id 2 is labelled "12.2".
                sub[QuestionCode]->setText(QStringLiteral("%1.%2").arg(c.value(QStringLiteral("sn")).toInt()).arg(subId));
                question[QuestionCode]->appendRow(sub);
            }
            section[QuestionCode]->appendRow(question);
        }
        // The section is attached last, when its questions are complete, so views see one
        // insertion per section.
        root->appendRow(section);
    }
}
