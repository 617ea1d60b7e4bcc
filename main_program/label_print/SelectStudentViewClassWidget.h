#pragma once

#include <QString>
#include <QWidget>

class QCheckBoxClickAnywhere;
class QLabel;
class QPushButton;

// The tile of one class in the class view of the student choice: its name,
// how many of its students are selected, a check box that follows that count
// (ticks or clears the whole class) and a button that opens the class's
// students. The tile holds no selection of its own; the view sets its values
// from the model and answers its signals.
class SelectStudentViewClassWidget : public QWidget
{
    Q_OBJECT
public:
    // Every tile has this fixed size.
    static constexpr int kWidth = 180;
    static constexpr int kHeight = 32;

    explicit SelectStudentViewClassWidget(QWidget *parent = nullptr);

    QString classId() const { return m_classId; }
    QString className() const { return m_className; }
    int studentNum() const { return m_studentNum; }
    QCheckBoxClickAnywhere *checkBox() const { return m_checkBox; }
    QPushButton *selectStudentButton() const { return m_pushButtonSelectStudent; }
    QLabel *selectedNumLabel() const { return m_labelSelectedNum; }

signals:
    void selectedCountChanged(int selectedCount);
    void unselectClass(const QString &classId);
    void selectClass(const QString &classId);
    void selectStudent(const QString &classId);

public slots:
    void setStudentNum(int studentNum);
    void setClassId(const QString &classId);
    void setClassName(const QString &className);
    void setSelectedCount(int selectedCount);
    int selectedCount() const { return m_selectedCount; }

private:
    void updateView();

    int m_studentNum = 0;
    int m_selectedCount = 0;
    QString m_className;
    QString m_classId;
    QCheckBoxClickAnywhere *m_checkBox = nullptr;
    QLabel *m_labelClassName = nullptr;
    QLabel *m_labelSelectedNum = nullptr;
    QPushButton *m_pushButtonSelectStudent = nullptr;
};
