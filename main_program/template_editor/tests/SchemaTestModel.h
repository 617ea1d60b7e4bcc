/*
 * Helpers that fill a SchemaModel directly, without the widget, and read golden files for
 * comparison. A test usually loads a paper structure, appends a page, then appends regions to that
 * page's elements cell, so a page must exist before its regions. Pages and regions both go through
 * row(), which sets only the listed cells. File and JSON helpers return empty values on failure
 * instead of reporting it, so callers have to check.
 */
#pragma once

// Builds template models cell by cell, as the editor's operations leave them.

#include "SchemaEditWidget.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardItem>

#include <initializer_list>
#include <utility>

namespace schematest {

using M = SchemaModel;
using Cells = std::initializer_list<std::pair<int, QVariant>>;

inline QList<QStandardItem *> row(int count, Cells cells)
{
    QList<QStandardItem *> r = SchemaModel::newRow(count);
    // Each cell index must lie below count; a cell listed twice keeps its last value.
    for (const auto &[cell, value] : cells)
        r.at(cell)->setData(value, Qt::EditRole);
    return r;
}

// A page whose three images are uploaded.
inline void addPage(SchemaModel &m, const QString &id, int width = 1653, int height = 2338, bool uploaded = true)
{
    // Counted before the append, so the first page gets number 1 and image names n1_org, n1_rot
    // and n1_rot0.
    const int num = m.surfaceCount() + 1;
    const QString n = uploaded ? QStringLiteral("n%1").arg(num) : QString();
    m.surfacesItem()->appendRow(row(M::SurfaceCellCount, {
        {M::SurfaceId, id}, {M::SurfaceNum, num}, {M::SurfaceWidth, width}, {M::SurfaceHeight, height},
        {M::SurfaceOrgImageName, n.isEmpty() ? n : n + QStringLiteral("_org")},
        {M::SurfaceRotatedImageName, n.isEmpty() ? n : n + QStringLiteral("_rot")},
        {M::SurfaceRotated0ImageName, n.isEmpty() ? n : n + QStringLiteral("_rot0")}}));
}

inline QStandardItem *elements(SchemaModel &m, int page)
{
    // page is the zero-based row, one less than the number addPage gives.
    return m.surfacesItem()->child(page, M::SurfaceElements);
}

inline QStandardItem *addRegion(SchemaModel &m, int page, Cells cells)
{
    QList<QStandardItem *> r = row(M::ObjectCellCount, cells);
    elements(m, page)->appendRow(r);
    return r.first();
}

inline QVariantList ints(std::initializer_list<int> values)
{
    QVariantList l;
    for (int v : values)
        l.append(v);
    return l;
}

inline QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray golden(const char *name)
{
    return readFile(QStringLiteral(TEMPLATE_GOLDEN_DIR "/") + QLatin1String(name));
}

inline void loadStruct(SchemaModel &m, const char *goldenName)
{
    m.setPaperStruct(QJsonDocument::fromJson(golden(goldenName)).object());
}

// A structure of one section whose questions are given as reply objects.
inline void loadQuestions(SchemaModel &m, const char *questionsJson)
{
    // questionsJson must be a whole JSON array, brackets included; the tail closes only the
    // section, the list and the root.
    const QByteArray text = QByteArray(R"({"struct_md5":"md5","structs":[{"structName":"s","questions":)")
        + questionsJson + "}]}";
    m.setPaperStruct(QJsonDocument::fromJson(text).object());
}

} // namespace schematest
