#pragma once

#include <QString>
#include <QVariantList>
#include <QVector>

// A node of the page tree, addressed by a route under "/korvane". Pages carry
// it as a secondary base beside their widget base; the tree never owns nodes.
class Navigatable
{
public:
    virtual QString path() const = 0;
    // True when this node or one of its descendants took the route.
    virtual bool navigate(const QString &route, const QVariantList &params) = 0;
    bool navigate(const QString &route) { return navigate(route, QVariantList()); }

protected:
    Navigatable() = default;
    ~Navigatable() = default;
};

// A leaf: takes every route that starts with its own path.
class FinalNavigatableBase : public Navigatable
{
public:
    explicit FinalNavigatableBase(const QString &path) : m_path(path) {}

    using Navigatable::navigate;
    QString path() const override { return m_path; }
    bool navigate(const QString &route, const QVariantList &params) override;
    // The node has been navigated to.
    virtual void activate(const QVariantList &params);

protected:
    ~FinalNavigatableBase() = default;

private:
    QString m_path;
};

// A parent: hands a route to the first registered child whose path is a
// prefix of it, then shows that child; with no such child it activates itself.
class ParentNavigatableBase : public FinalNavigatableBase
{
public:
    explicit ParentNavigatableBase(const QString &path) : FinalNavigatableBase(path) {}

    using Navigatable::navigate;
    bool navigate(const QString &route, const QVariantList &params) override;
    // Brings a matched child on screen.
    virtual void showChild(Navigatable *child, const QVariantList &params);
    // Appends a child unless it is registered already.
    void addChild(Navigatable *child);
    const QVector<Navigatable *> &children() const { return m_children; }

protected:
    ~ParentNavigatableBase() = default;

private:
    QVector<Navigatable *> m_children;
};

// Asked before a page or a wizard step is left.
class Leaveable
{
public:
    virtual bool canLeave() = 0;
    virtual void onLeave() = 0;
    virtual void onEnter() = 0;

protected:
    Leaveable() = default;
    ~Leaveable() = default;
};
