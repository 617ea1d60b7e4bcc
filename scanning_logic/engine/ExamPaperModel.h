#pragma once

#include "PellmorExport.h"
#include "engine/GroupModel.h"

#include <QPointer>
#include <QSortFilterProxyModel>

namespace pm {

// The papers of an exam: one row per (batch_no, paper_id) over the valid
// surfaces of the exam's surface model (hidden, deleted and blank surfaces
// do not count). A row shows the paper's surface with the lowest row.
class PELLMOR_EXPORT ExamPaperModel : public groupmodel::GroupModel
{
public:
    // Surface rows whose status (column 13) has none of the bits 0x400102.
    class PELLMOR_EXPORT ValidSurfaceFilterProxyModel : public QSortFilterProxyModel
    {
    public:
        using QSortFilterProxyModel::QSortFilterProxyModel;
        ~ValidSurfaceFilterProxyModel() override;

    protected:
        bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    };

    static constexpr int kStatusColumn = 13;
    static constexpr int kInvalidMask = 0x400102;

    explicit ExamPaperModel(QObject *parent = nullptr);
    ~ExamPaperModel() override;

    // Groups the valid surfaces of the surface model; the previous filter
    // is deleted later.
    void setSourceModel(QAbstractItemModel *surfaceModel) override;

    ValidSurfaceFilterProxyModel *filter() const { return m_filter; }

private:
    QPointer<ValidSurfaceFilterProxyModel> m_filter;
};

} // namespace pm
