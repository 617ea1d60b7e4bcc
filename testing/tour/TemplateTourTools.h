#pragma once

// What the template tours share: the grey window the panels and dialogs lie
// over, two empty pages in a template model, clicks on the number picker and
// drags on the editor's page, and closing the toasts and hints a picture
// left open.

#include "SchemaModel.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"

#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QStandardItem>
#include <QTest>
#include <QWidget>

#include <memory>

namespace tour {

// The window the panels and dialogs lie over: the editor's grey, by default
// the main window's size.
inline std::unique_ptr<QWidget> editorWindow(QSize size = QSize(1036, 712))
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("tourEditor"));
    window->setStyleSheet(QStringLiteral("#tourEditor{background:#E9EEF3;}"));
    window->resize(size);
    window->show();
    return window;
}

// Two A4 pages at 200 dpi, "page1" and "page2", without regions.
inline void addTwoPages(SchemaModel &model)
{
    for (int page = 1; page <= 2; ++page) {
        QList<QStandardItem *> row = SchemaModel::newRow(SchemaModel::SurfaceCellCount);
        row[SchemaModel::SurfaceId]->setData(QStringLiteral("page%1").arg(page), Qt::EditRole);
        row[SchemaModel::SurfaceNum]->setData(page, Qt::EditRole);
        row[SchemaModel::SurfaceWidth]->setData(1654, Qt::EditRole);
        row[SchemaModel::SurfaceHeight]->setData(2339, Qt::EditRole);
        model.surfacesItem()->appendRow(row);
    }
}

inline void clickNumber(TihaoSelectView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, view->modelColumn())).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// A user's drag over the page from the rectangle's top left to its bottom
// right, in scene coordinates.
inline void dragOnScene(QGraphicsView *graphics, const QRectF &r)
{
    auto send = [&](QEvent::Type type, const QPointF &scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWidget *viewport = graphics->viewport();
        const QPoint at = graphics->mapFromScene(scenePoint);
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                          QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseMove, r.topLeft(), Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, r.topLeft(), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, r.center(), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, r.bottomRight(), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, r.bottomRight(), Qt::LeftButton, Qt::NoButton);
}

inline void closeToasts(QWidget *window)
{
    for (ToastTip *toast : window->findChildren<ToastTip *>())
        toast->close();
}

inline void closeHints()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *tip = qobject_cast<TihaoPopupTip *>(w))
            tip->close();
}

} // namespace tour
