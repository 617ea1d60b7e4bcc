#pragma once

#include <QPainter>
#include "BarcodePrintConfig.h"

#include <QWidget>

class BarcodePrintPreviewWidget;
class QLabel;

class QPushButton;
class QRadioButton;
class QSpacerItem;
class QSpinBox;

// What the two preview panels share: the paged surface on a grey canvas with
// its page-turn buttons laid over it and the page number.
class PrintPreviewPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PrintPreviewPanel(QWidget *parent = nullptr);

    BarcodePrintPreviewWidget *surface() const { return m_widgetPreview; }
    int pageCount() const;
    int currentPage() const;
    QPushButton *prePageButton() const { return m_btnPrePage; }
    QPushButton *nextPageButton() const { return m_btnNextPage; }
    QLabel *pageLabel() const { return m_labelYema; }

signals:
    void requestPaint(QPainter *painter, int page);

protected:
    // The page-turn row over the page: two button columns with a gap between.
    QLayout *makePageTurnRow(QWidget *canvas);
    void updatePageLabel();
    // The panel's own part of the label update (the page number's height).
    virtual void placePageNumber(const QRect &) {}

    BarcodePrintConfig *m_config = nullptr;
    BarcodePrintPreviewWidget *m_widgetPreview = nullptr;
    QPushButton *m_btnPrePage = nullptr;
    QPushButton *m_btnNextPage = nullptr;
    QLabel *m_labelYema = nullptr;
    QSpacerItem *m_buttonGap = nullptr;
    QWidget *m_canvas = nullptr;
};

// Label paper: one label per page; the copies of each student and, with
// more than one copy, their order.
class PrintPreviewLabel : public PrintPreviewPanel
{
    Q_OBJECT
public:
    explicit PrintPreviewLabel(QWidget *parent = nullptr);

    void setPrintConfig(BarcodePrintConfig *config);
    // Copies per student, and 1 when the whole list is printed once per copy
    // ("周期循环打印"), 0 when a student's copies follow each other.
    QPair<int, int> copiesAndOrder() const;
    void setSettingsEnabled(bool enabled);

    QSpinBox *copiesBox() const { return m_spinBoxCopies; }
    QRadioButton *roundButton() const { return m_radBtnRound; }
    QRadioButton *repeatButton() const { return m_radBtnRepeat; }
    QWidget *modeBlock() const { return m_widget3; }

protected:
    void placePageNumber(const QRect &page) override;

private:
    void updatePages();
    void onCopiesChanged(int copies);

    QWidget *m_settings = nullptr;
    QSpinBox *m_spinBoxCopies = nullptr;
    QWidget *m_widget3 = nullptr;
    QRadioButton *m_radBtnRound = nullptr;
    QRadioButton *m_radBtnRepeat = nullptr;
    QSpacerItem *m_pageNumberGap = nullptr;
};

// A4 sheets: a grid of labels per page, one student per page or the
// students following each other; a click on the page opens it enlarged.
class PrintPreviewA4 : public PrintPreviewPanel
{
    Q_OBJECT
public:
    explicit PrintPreviewA4(QWidget *parent = nullptr);

    void setPrintConfig(BarcodePrintConfig *config);
    bool isMixed() const;
    void setSettingsEnabled(bool enabled);

    QPushButton *singleButton() const { return m_btnSingle; }
    QPushButton *mixedButton() const { return m_btnMutil; }

private:
    void updatePages();
    void showEnlargedPreview();

    QWidget *m_settings = nullptr;
    QPushButton *m_btnSingle = nullptr;
    QPushButton *m_btnMutil = nullptr;
};
