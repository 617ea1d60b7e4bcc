#pragma once

#include "MaskDialog.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>

#include <functional>

class QAbstractItemModel;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;

// One value attached to a widget (or any object) under a number, owned by it.
template <class T>
class UserData : public QObject
{
public:
    UserData(const T &value, QObject *owner, int id) : QObject(owner), m_value(value)
    {
        setObjectName(nameFor(id));
    }
    const T &value() const { return m_value; }

    static void attach(QObject *owner, int id, const T &value) { new UserData<T>(value, owner, id); }
    // The value attached under id; a default value when there is none.
    static T of(const QObject *owner, int id)
    {
        const auto *data =
            dynamic_cast<const UserData<T> *>(owner->findChild<QObject *>(nameFor(id), Qt::FindDirectChildrenOnly));
        return data ? data->value() : T();
    }

private:
    static QString nameFor(int id) { return QStringLiteral("userData_%1").arg(id); }

    T m_value;
};

// Empties a layout from its last item to its first: widgets are hidden,
// detached and deleted later, nested layouts are handed to nested (which
// usually clears them the same way).
void clearLayout(const std::function<void(QLayout *)> &nested, QLayout *layout);

// The students of one class as toggle buttons grouped by the class's groups,
// with a select-all box and the counts of selected and unselected students.
// OK writes each student's selection into the model (column 0 of the student
// rows); cancel and close change nothing.
class SelectClassStudentDlg : public MaskDialog
{
    Q_OBJECT
public:
    // The user-data number under which each button keeps its student's row.
    static constexpr int kStudentRowData = 256;

    explicit SelectClassStudentDlg(QWidget *parent = nullptr);

    // idType: 0 NORVEL number, 1 student number, 2 exam number (the hover tips).
    void setClassData(int idType, QAbstractItemModel *model, const QModelIndex &classIndex);

    QList<QPushButton *> studentButtons() const { return m_buttons; }
    QCheckBox *selectAllBox() const { return m_checkBox; }
    QLabel *header() const { return m_label; }

private slots:
    void onSelectAll();
    void onOk();
    void updateSummary();

private:
    QAbstractItemModel *m_model = nullptr;
    QPersistentModelIndex m_classIndex;
    QList<QPushButton *> m_buttons;
    QLabel *m_label = nullptr;
    QWidget *m_scrollContents = nullptr;
    QGridLayout *m_grid = nullptr;
    QCheckBox *m_checkBox = nullptr;
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;
};
