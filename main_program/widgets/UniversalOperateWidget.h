#pragma once

#include <QMap>
#include <QVariant>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

// The cell widget of an "operation" column: a centred row of flat text
// buttons, each with an id, a colour by kind (0 green, 1 red, 2 grey) and an
// optional value; a click reports the button's id.
class UniversalOperateWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UniversalOperateWidget(QWidget *parent = nullptr);

    void addButton(int id, const QString &text, bool enabled, int type);
    void setButtonData(int id, const QVariant &value);
    QVariant buttonData(int id) const;
    // The button last added under an id; null when none.
    QPushButton *button(int id) const { return m_buttons.value(id); }

signals:
    void buttonClicked(int buttonID);

private:
    QHBoxLayout *m_buttonLayout = nullptr;
    QMap<int, QPushButton *> m_buttons;
    QMap<int, QVariant> m_buttonValues;
};
