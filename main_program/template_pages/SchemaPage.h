#pragma once

#include "Navigatable.h"

#include <QWidget>

class QStackedWidget;

// The template section at "/korvane/schemapage". Its list and editor steps
// register here as children when they are built. It may refuse to be left
// while its current step refuses.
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

private:
    QStackedWidget *m_stack = nullptr;
};
