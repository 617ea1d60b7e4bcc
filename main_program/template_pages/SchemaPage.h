#pragma once

#include "Navigatable.h"

#include <QWidget>

class QStackedWidget;
class QToolButton;
class SchemaEditorPage;
class SchemaList;

// The template section at "/korvane/schemapage": a green header with the
// tabs "首页", "框选题卡" (the template editor) and "我的模板记录" (the list
// of the account's templates) over a stack of the two child pages. Routes go
// to the child whose path they start with; the tabs follow the visible child.
// A child with unsubmitted work may refuse to be left: the section asks the
// visible child before a tab or "首页" leaves it, and a refusal keeps
// everything as it was, its own tab checked.
class SchemaPage : public QWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    explicit SchemaPage(QWidget *parent = nullptr);
    ~SchemaPage() override;

    using ParentNavigatableBase::navigate;
    void activate(const QVariantList &params) override;
    void showChild(Navigatable *child, const QVariantList &params) override;
    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    QStackedWidget *steps() const { return m_stack; }
    SchemaEditorPage *editorPage() const { return m_schemaEditorPage; }
    QToolButton *homeTab() const { return m_btnHome; }
    QToolButton *editTab() const { return m_btnSchemaEdit; }
    QToolButton *listTab() const { return m_btnSchemaList; }

public slots:
    void on_btnHome_clicked();
    void UpdateHeaderState();
    void LeaveCurrentChild();
    bool CanLeaveCurrentChild();
    void on_btnSchemaEdit_clicked();
    void on_btnSchemaList_clicked();
    SchemaList *schemaList() const { return m_schemaList; }

private:
    void buildForm();
    // Leaves the visible child (when it allows) and enters the page of a tab.
    void switchTo(QToolButton *tab, QWidget *page);

    QStackedWidget *m_stack = nullptr;
    QToolButton *m_btnHome = nullptr;
    QToolButton *m_btnSchemaEdit = nullptr;
    QToolButton *m_btnSchemaList = nullptr;
    SchemaEditorPage *m_schemaEditorPage = nullptr;
    SchemaList *m_schemaList = nullptr;
};
