#pragma once

#include <QLayout>
#include <QList>

// A layout that gives every item the same rectangle, so its widgets lie on top
// of each other. Built over a widget that already has a layout, it takes over
// that layout's items in order and becomes its only item.
class ZWStackedLayout : public QLayout
{
    Q_OBJECT
public:
    explicit ZWStackedLayout(QWidget *widget);
    ZWStackedLayout();
    ~ZWStackedLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    QList<QLayoutItem *> m_items;
};
