/*
 * Checks how a route travels through a tree of path nodes. A parent passes the route to the first
 * child whose path is a prefix of it and then shows that child; if none matches, it activates
 * itself. The test nodes write each hook call to one journal, which is compared as a whole, so a
 * missing, extra or misplaced call fails. The journal outlives a single test, so it has to be
 * cleared before a navigation that is checked.
 */
#include "Navigatable.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Every hook call goes to one shared journal, so the order across levels shows.
QStringList journal;

// An empty list gives an empty text, which is why calls without parameters appear as [] in the
// journal.
QString paramsText(const QVariantList &params)
{
    QStringList parts;
    for (const QVariant &v : params)
        parts << v.toString();
    return parts.join(QLatin1Char(','));
}

class Leaf : public FinalNavigatableBase
{
public:
    using FinalNavigatableBase::FinalNavigatableBase;
    // Writes the node's own path and not the route, so /korvane/homepage/deeper is recorded as
    // /korvane/homepage.
    void activate(const QVariantList &params) override { journal << QStringLiteral("activate %1 [%2]").arg(path(), paramsText(params)); }
};

class Parent : public ParentNavigatableBase
{
public:
    using ParentNavigatableBase::ParentNavigatableBase;
    void activate(const QVariantList &params) override { journal << QStringLiteral("activate %1 [%2]").arg(path(), paramsText(params)); }
    void showChild(Navigatable *child, const QVariantList &params) override
    {
        journal << QStringLiteral("show %1 in %2 [%3]").arg(child->path(), path(), paramsText(params));
    }
};

// A node that is matched by its path but refuses every route.
class Refusing : public Navigatable
{
public:
    QString path() const override { return QStringLiteral("/korvane/refuse"); }
    // Writes the route it was given, unlike the other nodes. The false shows that a parent shows a
    // matched child and reports success whatever the child answers.
    bool navigate(const QString &route, const QVariantList &) override
    {
        journal << QStringLiteral("refused %1").arg(route);
        return false;
    }
};

// The nodes are members and the parents get only their addresses, so Tree owns them all. No
// sibling's path is a prefix of another's, so the order of registration does not affect the
// dispatch table.
struct Tree
{
    Parent root{QStringLiteral("/korvane")};
    Leaf home{QStringLiteral("/korvane/homepage")};
    Parent scan{QStringLiteral("/korvane/scanpage")};
    Leaf import{QStringLiteral("/korvane/scanpage/scanimportpage")};
    Leaf upload{QStringLiteral("/korvane/scanpage/upload")};
    Parent empty{QStringLiteral("/korvane/barcodeprintpage")};
    Refusing refusing;

    Tree()
    {
        scan.addChild(&import);
        scan.addChild(&upload);
        root.addChild(&home);
        root.addChild(&scan);
        root.addChild(&empty);
        root.addChild(&refusing);
        // Drops what the previous case left behind, so each new Tree starts with an empty journal.
        journal.clear();
    }
};

struct Case
{
    const char *route;
    QVariantList params;
    bool accepted;
    QStringList expected;
};

} // namespace

TEST(Navigation, DispatchTable)
{
    // Mixes text and numbers to show that the same list reaches every level unchanged.
    const QVariantList importParams{QStringLiteral("importexam"), 12, 34};
    // Letter case counts at each level. /Korvane/homepage already fails at the root and returns
    // false, while /korvane/HomePage passes the root, matches no child and so ends at the root
    // with true. /korvane/scanpageX begins with /korvane/scanpage, but no child path there is a
    // prefix of it, so that parent activates itself.
    const QList<Case> cases = {
        // deep route: the leaf first, then each parent shows its child, innermost first
        {"/korvane/scanpage/scanimportpage", importParams, true,
         {"activate /korvane/scanpage/scanimportpage [importexam,12,34]",
          "show /korvane/scanpage/scanimportpage in /korvane/scanpage [importexam,12,34]",
          "show /korvane/scanpage in /korvane [importexam,12,34]"}},
        // a parent's own path activates the parent
        {"/korvane/scanpage", {1}, true, {"activate /korvane/scanpage [1]", "show /korvane/scanpage in /korvane [1]"}},
        // the root itself, and an unknown tail under it, end at the root
        {"/korvane", {}, true, {"activate /korvane []"}},
        {"/korvane/nothing", {}, true, {"activate /korvane []"}},
        // outside the tree, or only a case difference: refused, nothing called
        {"/other", {}, false, {}},
        {"/Korvane/homepage", {}, false, {}},
        {"/korvane/HomePage", {}, true, {"activate /korvane []"}},
        // prefix on characters, not segments
        {"/korvane/scanpageX", {}, true, {"activate /korvane/scanpage []", "show /korvane/scanpage in /korvane []"}},
        {"/korvane/homepage/deeper", {7}, true,
         {"activate /korvane/homepage [7]", "show /korvane/homepage in /korvane [7]"}},
        // a parent without children activates itself for everything under it
        {"/korvane/barcodeprintpage/step", {}, true,
         {"activate /korvane/barcodeprintpage []", "show /korvane/barcodeprintpage in /korvane []"}},
        // a child refusing the route is still shown
        {"/korvane/refuse", {}, true, {"refused /korvane/refuse", "show /korvane/refuse in /korvane []"}},
    };
    for (const Case &c : cases) {
        Tree tree;
        const bool accepted = tree.root.navigate(QString::fromLatin1(c.route), c.params);
        EXPECT_EQ(accepted, c.accepted) << c.route;
        EXPECT_EQ(journal, c.expected) << c.route << "\n got: " << journal.join(QStringLiteral(" | ")).toStdString();
    }
}

// /korvane/scan is a prefix of /korvane/scanpage and was added first, so it takes the route
// although the second child matches exactly. Where sibling paths overlap, the longer one has to be
// registered first.
TEST(Navigation, FirstRegisteredPrefixWins)
{
    Parent root(QStringLiteral("/korvane"));
    Leaf shortPath(QStringLiteral("/korvane/scan"));
    Leaf longPath(QStringLiteral("/korvane/scanpage"));
    root.addChild(&shortPath);
    root.addChild(&longPath);
    // These nodes are built without Tree, so the journal has to be cleared by hand.
    journal.clear();
    EXPECT_TRUE(root.navigate(QStringLiteral("/korvane/scanpage")));
    EXPECT_EQ(journal, QStringList({"activate /korvane/scan []", "show /korvane/scan in /korvane []"}));
}

TEST(Navigation, DuplicateChildIsKeptOnce)
{
    Parent root(QStringLiteral("/korvane"));
    Leaf a(QStringLiteral("/korvane/a"));
    Leaf b(QStringLiteral("/korvane/b"));
    root.addChild(&a);
    root.addChild(&b);
    // Adding a again neither appends it nor moves it to the end: it stays at position 0, before b.
    // Position matters because the first match wins.
    root.addChild(&a);
    ASSERT_EQ(root.children().size(), 2);
    EXPECT_EQ(root.children().at(0), &a);
    EXPECT_EQ(root.children().at(1), &b);
}

TEST(Navigation, OverloadPassesEmptyParameters)
{
    Tree tree;
    // Calls through the base type, where the overload without parameters has to reach the
    // overridden navigate with an empty list.
    Navigatable &root = tree.root;
    EXPECT_TRUE(root.navigate(QStringLiteral("/korvane/homepage")));
    EXPECT_EQ(journal, QStringList({"activate /korvane/homepage []", "show /korvane/homepage in /korvane []"}));
}
