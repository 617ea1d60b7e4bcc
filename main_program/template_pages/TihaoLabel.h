#pragma once

#include <QPersistentModelIndex>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QLabel;
class QToolButton;

// One chip of the question-number chips: a run of consecutive picked rows,
// reading its number ("7") or its first and last numbers ("1-5"), with a
// delete button that asks to drop the run.
class TihaoLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TihaoLabel(QWidget *parent = nullptr);

    // The run the chip shows; the text follows the items' display texts.
    void setIndexes(const QVector<QPersistentModelIndex> &indexes);
    QVector<QPersistentModelIndex> indexes() const { return m_indexes; }
    QString text() const;
    QToolButton *deleteButton() const { return m_btnDelete; }

    // A chip's text for a run of numbers (their texts, in order): the one
    // number ("7"), or the first and the last ("1-5").
    static QString runText(const QStringList &run);

signals:
    void CancelSelect();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<QPersistentModelIndex> m_indexes;
    QLabel *m_labelText = nullptr;
    QToolButton *m_btnDelete = nullptr;
};
