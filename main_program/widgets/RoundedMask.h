#pragma once

#include <QObject>

class QWidget;

// Clips a widget and its children to a rounded rectangle of its size with a
// widget mask, kept in step with the widget's size. It stands in for a
// clipping graphics effect: in a translucent top-level window a widget with
// a graphics effect repaints the bounding rectangle of its dirty region
// without repainting the widgets laid over it, so message boxes, masks and
// caption buttons above the content were painted over by the page behind.
class RoundedMask : public QObject
{
public:
    RoundedMask(QWidget *widget, int radius);

    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    int radius() const { return m_radius; }
    void setRadius(int radius);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QWidget *m_widget;
    int m_radius;
    bool m_enabled = true;
};
