#pragma once

#include <QGraphicsEffect>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <QWidget>

class QPaintDevice;

// A childless widget that paints nothing, kept right under the widget of a
// SaveImage and of its geometry: Qt paints it just before that widget, over
// the exact area of the repaint, and it remembers that area.
class SaveImageProbe : public QWidget
{
    Q_OBJECT

public:
    explicit SaveImageProbe(QWidget *parent);

    // The area of the paint just received, in the probe's coordinates, when
    // that paint went to `device` with the device transform `toDevice` (the
    // widget above it is being painted in the same pass). Forgotten once
    // taken, so that it serves one paint only.
    bool take(const QPaintDevice *device, const QTransform &toDevice, QRegion *area);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRegion m_area;
    const QPaintDevice *m_device = nullptr;
    QTransform m_toDevice;
    bool m_fresh = false;
};

// A graphics effect that draws its widget unchanged, under a name: the
// template editor host sets one named "stackedWidget" on its step stack, which
// owns it from then on.
//
// It draws exactly what the widget draws without it. On screen Qt hands a
// widget's effect only the bounding rectangle of the area to repaint; drawn
// there, the widget would cover what the repaint leaves alone (the window's
// rounded corners, what lies over the widget: the step bar floating over the
// canvas, a toast, the overlay of a box) and blend twice what it draws
// half-transparent. So the effect draws the widget over the exact area of the
// repaint, which it learns from a SaveImageProbe kept under the widget. The
// widget is drawn through a painter without a world transform, as Qt draws
// widgets, so that effects inside it (the attribute panel's shadow) are
// clipped where they lie.
class SaveImage : public QGraphicsEffect
{
    Q_OBJECT

public:
    explicit SaveImage(const QString &name, QObject *parent = nullptr);
    ~SaveImage() override;

    QString name() const { return m_name; }

    // Makes an effect of that name and sets it on `widget`, which owns it.
    static SaveImage *install(QWidget *widget, const QString &name);
    // The widget the effect is set on (through install), null before.
    QWidget *widget() const { return m_widget; }
    // The probe under the widget (null while the widget has no parent).
    SaveImageProbe *probe() const { return m_probe; }

protected:
    void draw(QPainter *painter) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Puts the probe (made at need) right under the widget, at its place.
    void placeProbe();
    // Whether the probe lies right under the widget among its siblings.
    bool probeRightUnder() const;

    QString m_name;
    QPointer<QWidget> m_widget;
    QPointer<SaveImageProbe> m_probe;
    bool m_drawing = false;
};
