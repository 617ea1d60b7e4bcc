#pragma once

#include <QAbstractItemView>
#include <QList>

class QFlowLayout;
class SelectStudentViewClassWidget;

// The classes of a school as a wrapping grid of class tiles, one per
// top-level row of the step's three-level model (class, group, student). A
// tile ticks or clears its whole class or opens the class's students in a
// dialog; every change goes into the model, whose class row keeps the number
// of selected students in column 3. Groups and students are not items of the
// view.
class ClassStudentView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit ClassStudentView(QWidget *parent = nullptr);

    // 0 NORVEL number, 1 student number, 2 exam number: the number the class
    // dialog shows over each student.
    void setIdType(int idType) { m_idType = idType; }
    int idType() const { return m_idType; }

    QList<SelectStudentViewClassWidget *> tiles() const;
    QWidget *container() const { return m_container; }

    void doItemsLayout() override;
    QModelIndex indexAt(const QPoint &point) const override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QSize viewportSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    bool isIndexHidden(const QModelIndex &index) const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void resizeEvent(QResizeEvent *event) override;
    void setupViewport(QWidget *viewport) override;

private slots:
    void onSelectClass(const QString &classId);
    void onUnselectClass(const QString &classId);
    void onSelectStudent(const QString &classId);

private:
    // The first class row whose id (column 0, in decimal) is classId.
    QModelIndex classRow(const QString &classId) const;
    // The students the class row lists (in all its groups).
    int listedStudents(const QModelIndex &classIndex) const;
    // Sets column 0 of every student of the class to value; returns how many.
    int setClassStudents(const QModelIndex &classIndex, int value);

    QWidget *m_container = nullptr;
    QFlowLayout *m_flow = nullptr;
    int m_idType = 0;
};
