/*
 * Builds a green title bar over an otherwise blank page, with a home button that sends the
 * application's root object to the home route.
 */
#include "SectionPlaceholder.h"

#include "Korvane.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SectionPlaceholder"));
    // A QWidget subclass paints a style sheet background only with this attribute set; the plain
    // header widget below gets it too.
    setAttribute(Qt::WA_StyledBackground);
    // The rules select by object name, so each name set in this constructor has to match its
    // selector here.
    setStyleSheet(QStringLiteral("#SectionPlaceholder{background-color:#F5F7F9;}"
                                 "#widgetSectionHeader{background-color:#2BD48D;}"
                                 "#labelSectionTitle{font:22px \"微软雅黑\";color:#ffffff;}"
                                 "#btnHome{border:1px solid #ffffff;border-radius:4px;color:#ffffff;"
                                 "font:14px \"微软雅黑\";padding:4px 14px;background:transparent;}"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("widgetSectionHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(70);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(30, 0, 30, 0);
    auto *home = new QPushButton(QStringLiteral("首页"), header);
    home->setObjectName(QStringLiteral("btnHome"));
    home->setCursor(Qt::PointingHandCursor);
    row->addWidget(home);
    auto *label = new QLabel(title, header);
    label->setObjectName(QStringLiteral("labelSectionTitle"));
    row->addWidget(label);
    row->addStretch(1);
    column->addWidget(header);
    // The stretch takes all the height left over and so holds the 70 px header at the top.
    column->addStretch(1);
    // Without a root instance the click does nothing.
    connect(home, &QPushButton::clicked, this, [] {
        if (Korvane *root = Korvane::instance())
            root->navigate(QStringLiteral("/korvane/homepage"));
    });
}
