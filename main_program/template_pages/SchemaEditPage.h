#pragma once

#include "StepNavgateWidget.h"

class AutoExpandScrollArea;
class QAbstractButton;
class QFlowLayout;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class SchemaEditWidget;

// The framing step of the template editor: the editor canvas in the middle,
// a left panel with one button per template page and one tool button per
// kind of region (in the order a card is framed, each followed by an arrow),
// and a dark tool bar under the canvas for panning, quarter turns, zoom,
// clearing and deleting the page. After the exam-number mark and the absence
// mark of a page are framed, the next tool is chosen by itself. "提交模板"
// checks the template, marks the tools of what is missing and, once the user
// confirms, saves it; leaving with unsubmitted changes asks first.
class SchemaEditPage : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    explicit SchemaEditPage(QWidget *parent = nullptr);
    ~SchemaEditPage() override;

    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    SchemaEditWidget *editor() const { return m_schemaEditWidget; }
    AutoExpandScrollArea *pagePanel() const { return m_scrollAreaYema; }
    // The page buttons, in page order.
    QList<QPushButton *> pageButtons() const;

    void selectTool(QAbstractButton *button, int type);
    void restoreToolExclusivity();
    void updateToolStates();
    void updatePageButtons();
    void onPageButtonClicked();
    void updateToolVisibility();
    void submitSchema();
    void onSchemaSaved();
    // "返回模板列表" on a page whose images cannot be had: the template list,
    // after the leave question when there are changes.
    void backToList();

private:
    void buildForm();
    QWidget *buildLeftPanel();
    QWidget *buildViewTools(QWidget *parent);
    // Refuses a tool or page click while a region is being framed (the
    // framing toast); true when refused.
    bool refuseWhileFraming();
    void onObjectToolClicked(QPushButton *button, int type);
    void updateJoinedBorder();
    void updateScaleLabel();
    void setCompleteError(QAbstractButton *button, bool error);
    // Takes the "not complete" mark off every tool: the marks belong to the
    // template whose submission was refused.
    void clearCompleteErrors();
    void onDeletePage();
    void onClearPage();
    // Asks with "确定" and "取消"; true only for "确定".
    bool confirm(const QString &question);

    SchemaEditWidget *m_schemaEditWidget = nullptr;
    AutoExpandScrollArea *m_scrollAreaYema = nullptr;
    QWidget *m_widgetYema = nullptr;
    QFlowLayout *m_flowYema = nullptr;
    QPushButton *m_btnDingweiquTool = nullptr;
    QPushButton *m_btnKaohaoTool = nullptr;
    QPushButton *m_btnTiaomaTool = nullptr;
    QPushButton *m_btnQuekaoTool = nullptr;
    QPushButton *m_btnKeguantiTool = nullptr;
    QPushButton *m_btnZhuguantiTool = nullptr;
    QPushButton *m_btnXuanzuotiTool = nullptr;
    QPushButton *m_btnInfomaskareaTool = nullptr;
    QLabel *m_labelKeguantiNext = nullptr;
    QLabel *m_labelZhuguantiNext = nullptr;
    QLabel *m_labelXuanzuotiNext = nullptr;
    QPushButton *m_btnSubmit = nullptr;
    QToolButton *m_btnDrag = nullptr;
    QToolButton *m_btnLeft = nullptr;
    QToolButton *m_btnRight = nullptr;
    QToolButton *m_btnZoomout = nullptr;
    QToolButton *m_btnZoomin = nullptr;
    QToolButton *m_btnClear = nullptr;
    QToolButton *m_btnDelete = nullptr;
    QLabel *m_labelScale = nullptr;
};
