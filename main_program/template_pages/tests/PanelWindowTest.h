#pragma once

// The window the attribute panels are tested in: a panel opened over the
// fixture's template model, the signals it sends and the toasts it shows.

#include "DialogTestSupport.h"
#include "ObjAttrEditor.h"
#include "SchemaFixtureModel.h"

#include <QSignalSpy>
#include <QVariantList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace paneltest {

// Every cell of a region's row, in column order.
inline QVariantList regionRow(const QModelIndex &region)
{
    QVariantList out;
    for (int c = 0; c < SchemaModel::ObjectCellCount; ++c)
        out << schematest::PanelFixture::cell(region, c);
    return out;
}

class PanelWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(600, 800);
        window->show();
    }

    // A new panel of the kind on the region, with fresh spies on its saves
    // and on the model's changes.
    template <class Panel>
    Panel *openPanel(const QModelIndex &region)
    {
        auto *panel = new Panel(window.get());
        panel->move(10, 10);
        saved = std::make_unique<QSignalSpy>(panel, &ObjAttrEditor::objectAttrSaved);
        changes = std::make_unique<QSignalSpy>(&f.model, &QAbstractItemModel::dataChanged);
        panel->setObject(&f.model, region);
        panel->show();
        return panel;
    }

    static QVariantList rowOf(const QModelIndex &region) { return regionRow(region); }
    QStringList toasts() const { return dialogtest::toasts(window.get()); }
    void dropToasts() const
    {
        for (ToastTip *t : window->findChildren<ToastTip *>())
            delete t;
    }

    schematest::PanelFixture f;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QSignalSpy> saved;
    std::unique_ptr<QSignalSpy> changes;
};

} // namespace paneltest
