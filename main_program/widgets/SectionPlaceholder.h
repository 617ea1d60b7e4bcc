#pragma once

#include <QWidget>

// The empty body of a section whose pages are not in this build yet: its
// title and a way back to the home page.
class SectionPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit SectionPlaceholder(const QString &title, QWidget *parent = nullptr);
};
