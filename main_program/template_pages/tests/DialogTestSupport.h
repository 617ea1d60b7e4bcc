#pragma once

// Driving the question-number picker and the attribute dialogs as a user
// does: real mouse event sequences on the picker's viewport, the toasts over
// the window, the hint pop-ups; and small templates to open the dialogs on.

#include "SchemaTestModel.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"
#include "ToastTip.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QWidget>

namespace dialogtest {

inline QPoint centreOf(TihaoSelectView *view, int row)
{
    return view->visualRect(view->model()->index(row, view->modelColumn())).center();
}

// A click as the platform delivers it: press, release.
inline void clickRow(TihaoSelectView *view, int row)
{
    const QPoint at = centreOf(view, row);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// A double click as the platform delivers it: press, release, double-click,
// release.
inline void doubleClickRow(TihaoSelectView *view, int row)
{
    const QPoint at = centreOf(view, row);
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
}

// The pointer resting over a row, no button held.
inline void hoverRow(TihaoSelectView *view, int row)
{
    const QPoint at = centreOf(view, row);
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
}

// A list model as the dialogs give the picker: numbers 1..count (text and
// user role), those in `disabled` not enabled, and the group keys in column 1.
inline QStandardItemModel *numberList(int count, std::initializer_list<int> disabled = {},
                                      const QVector<int> &groups = {}, QObject *parent = nullptr)
{
    auto *m = new QStandardItemModel(0, 2, parent);
    for (int n = 1; n <= count; ++n) {
        auto *number = new QStandardItem(QString::number(n));
        number->setData(n, Qt::UserRole);
        number->setData(int(Qt::AlignCenter), Qt::TextAlignmentRole);
        for (int d : disabled)
            if (d == n)
                number->setEnabled(false);
        auto *group = new QStandardItem;
        if (n - 1 < groups.size())
            group->setData(groups.at(n - 1), Qt::EditRole);
        m->appendRow({number, group});
    }
    return m;
}

inline QList<int> ints(const QVariantList &values)
{
    QList<int> out;
    for (const QVariant &v : values)
        out.append(v.toInt());
    return out;
}

// The visible toasts over a window, oldest first.
inline QStringList toasts(QWidget *window)
{
    QStringList texts;
    for (ToastTip *toast : window->findChildren<ToastTip *>())
        if (toast->isVisible())
            texts << toast->text();
    return texts;
}

inline QList<TihaoPopupTip *> shownHints()
{
    QList<TihaoPopupTip *> tips;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *tip = qobject_cast<TihaoPopupTip *>(w); tip && tip->isVisible())
            tips << tip;
    return tips;
}

inline void closeHints()
{
    for (TihaoPopupTip *tip : shownHints())
        tip->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace dialogtest
