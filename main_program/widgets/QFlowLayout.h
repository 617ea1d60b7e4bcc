#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items in rows from left to right at their size hints and starts
// a new row once a row is full; used for tiles of classes and students. An
// item always goes on the current row, so a row is never empty and an item
// wider than the room left ends its row.
class QFlowLayout : public QLayout
{
public:
    // A negative spacing asks for the style's (or the parent layout's) spacing.
    explicit QFlowLayout(QWidget *parent = nullptr, int hSpacing = -1, int vSpacing = -1);
    ~QFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in rect (or only measures, when testOnly) and returns
    // the height used.
    int doLayout(const QRect &rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric pm) const;
    // The uniform contents margin, -1 when the four margins differ.
    int uniformMargin() const;

    QList<QLayoutItem *> m_items;
    int m_hSpace;
    int m_vSpace;
};
