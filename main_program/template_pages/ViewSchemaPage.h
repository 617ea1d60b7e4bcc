#pragma once

#include "StepNavgateWidget.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class SchemaEditWidget;

// The second step of the template list: one template from the server shown
// read-only on the editor canvas, with the exam and subject above it, one
// button per page, zoom, and "编辑" and "删除", which only toast when the
// template may no longer be changed. "返回" and a deletion go back to the list.
class ViewSchemaPage : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    explicit ViewSchemaPage(QWidget *parent = nullptr);
    ~ViewSchemaPage() override;

    // Takes the template the list handed over and downloads it.
    void onEnter() override;
    void onLeave() override;
    bool canLeave() override { return true; }

    // One button per page of the canvas, the current page's checked.
    void refreshSurfaceButtons();
    void editTemplate();
    void deleteTemplate();

    SchemaEditWidget *schemaEditWidget() const { return m_schemaEditWidget; }
    QLabel *examInfoLabel() const { return m_labelExamInfo; }
    QLabel *scaleLabel() const { return m_labelScaleView; }
    QList<QPushButton *> surfaceButtons() const;
    bool templateEditable() const { return m_templateEditable; }

private:
    void buildForm();
    void showScale();

    bool m_templateEditable = false;
    SchemaEditWidget *m_schemaEditWidget = nullptr;
    QLabel *m_labelExamInfo = nullptr;
    QToolButton *m_btnFanhui = nullptr;
    QHBoxLayout *m_layoutButtons = nullptr;
    QWidget *m_widgetToolView = nullptr;
    QPushButton *m_btnEditTemplate = nullptr;
    QPushButton *m_btnZoomoutView = nullptr;
    QLabel *m_labelScaleView = nullptr;
    QPushButton *m_btnZoominView = nullptr;
    QPushButton *m_btnDeleteTemplate = nullptr;
};
