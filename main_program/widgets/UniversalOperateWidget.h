#pragma once

#include <QMap>
#include <QVariant>
#include <QWidget>

class QHBoxLayout;

// A row of text buttons for an "operation" cell: each button has an id and a
// colour by kind (0 green, 1 red, 2 grey); a click reports the id. Values can
// be attached under integer keys and read back in the click handler.
class UniversalOperateWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UniversalOperateWidget(QWidget *parent = nullptr);

    void addButton(int id, QString text, bool enabled, int type);
    void setButtonData(int key, QVariant value);
    QVariant buttonData(int key) const;

signals:
    void buttonClicked(int buttonID);

private:
    QHBoxLayout *m_layout;
    QMap<int, QVariant> m_data;
};
