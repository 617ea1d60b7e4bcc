#pragma once

#include "Navigatable.h"

#include <QWidget>

class QStackedWidget;
class SchemaList;

// The template section at "/korvane/schemapage": the template list
// (SchemaList, page 1 of its stack) and, when built, the template editor are
// its children. It may refuse to be left while its current step refuses.
class SchemaPage : public QWidget, public ParentNavigatableBase, public Leaveable
{
    Q_OBJECT
public:
    explicit SchemaPage(QWidget *parent = nullptr);
    ~SchemaPage() override;

    void activate(const QVariantList &params) override;
    void showChild(Navigatable *child, const QVariantList &params) override;
    bool canLeave() override;
    void onLeave() override;
    void onEnter() override;

    QStackedWidget *steps() const { return m_stack; }
    SchemaList *schemaList() const { return m_schemaList; }

private:
    QStackedWidget *m_stack = nullptr;
    SchemaList *m_schemaList = nullptr;
};
