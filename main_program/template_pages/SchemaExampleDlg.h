#pragma once

#include "MaskDialog.h"

#include <QVector>

class QLabel;
class QPushButton;

// The example of how a region of one kind is framed on an answer card, shown
// from the editor's hint line: a title and a picture over a 600 x 630 panel.
// Kinds: 0 filled exam number, 1 barcode, 2 absence mark, 3 objective
// questions, 4 subjective answer area, 5 optional-question marks, 6 locating
// marks, 7 seal area; any other kind shows the placeholder title only.
class SchemaExampleDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit SchemaExampleDlg(int kind, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_labelTitle; }
    QLabel *pictureLabel() const { return m_labelPicture; }
    // The resource the picture was read from; empty for an unknown kind.
    QString picturePath() const { return m_picturePath; }

private:
    QLabel *m_labelTitle = nullptr;
    QLabel *m_labelPicture = nullptr;
    QString m_picturePath;
};

// The example of framing the locating (verification) area: three pictures
// behind three tabs ("第一面", "其他面", "其他面(无长字)") with a row of dots
// below that select the same tabs.
class SchemaYanzhengquExampleDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit SchemaYanzhengquExampleDlg(QWidget *parent = nullptr);

    // Checks tab i (1 to 3) and its dot and shows its picture.
    void selectTab(int tab);
    int currentTab() const { return m_tab; }
    QPushButton *tabButton(int tab) const;
    QPushButton *dotButton(int tab) const;
    QLabel *titleLabel() const { return m_labelTitle; }
    QLabel *pictureLabel() const { return m_labelPicture; }
    QString picturePath() const;

private:
    QLabel *m_labelTitle = nullptr;
    QLabel *m_labelPicture = nullptr;
    QVector<QPushButton *> m_tabs;
    QVector<QPushButton *> m_dots;
    int m_tab = 0;
};
