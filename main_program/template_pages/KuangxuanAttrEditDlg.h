#pragma once

#include "AttrEditDlgBase.h"

#include <QVariant>
#include <QVector>

class QPushButton;
class QSpinBox;

// Fine adjustment of a framed grid region (types 5, 7 and 9): its four edges
// and the size of one option cell, in page-image pixels. Every change is
// written into the region row at once, so the editor redraws the region while
// the user turns the boxes; "取消" and the close button take back what the
// dialog wrote: a cell it changed goes back to what it held before, unless
// someone else (the attribute panel, the mouse) has changed it since. The
// edges stay in order (right not left of left, bottom not above top) and
// within the page image.
class KuangxuanAttrEditDlg : public AttrEditDlgBase
{
    Q_OBJECT
public:
    explicit KuangxuanAttrEditDlg(QWidget *parent = nullptr);
    ~KuangxuanAttrEditDlg() override;

    // Loads the region; while open, the boxes follow changes of its frame
    // made elsewhere (the attribute panel, a resize on the page).
    void setObject(SchemaModel *model, const QModelIndex &index) override;
    void loadFromModel() override;
    void hook() override;
    int check(QString &message) override;
    void saveToModel() override;

    QSpinBox *spinBoxShang() const { return m_shang; }
    QSpinBox *spinBoxXia() const { return m_xia; }
    QSpinBox *spinBoxZuo() const { return m_zuo; }
    QSpinBox *spinBoxYou() const { return m_you; }
    QSpinBox *spinBoxKuan() const { return m_kuan; }
    QSpinBox *spinBoxGao() const { return m_gao; }

protected:
    void revertModel() override;

private:
    // Bounds of the edges from the page image and from the opposite edges.
    void keepEdgesInOrder();
    // Shows the region's frame and box size in the boxes.
    void showFrame();
    void onModelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QSpinBox *m_shang = nullptr;
    QSpinBox *m_xia = nullptr;
    QSpinBox *m_zuo = nullptr;
    QSpinBox *m_you = nullptr;
    QSpinBox *m_kuan = nullptr;
    QSpinBox *m_gao = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnSave = nullptr;
    int m_pageRight = 9999;  // last pixel column of the page image
    int m_pageBottom = 9999; // last pixel row of the page image
    // A cell the dialog changed: what it held before the dialog's change,
    // and what the dialog last wrote into it.
    struct Written
    {
        int column = 0;
        QVariant before;
        QVariant last;
    };
    // Writes a frame cell and notes it when the write changes it.
    void writeCell(int column, const QVariant &value);
    QVector<Written> m_written;
    QMetaObject::Connection m_followFrame;
};
