#pragma once

#include <QGraphicsEffect>
#include <QList>
#include <QPointer>
#include <QRegion>
#include <QString>

class QWidget;

// A graphics effect that draws its widget unchanged, under a name: the
// template editor host sets one named "stackedWidget" on its step stack, which
// owns it from then on.
//
// It draws exactly what the widget draws without it. Qt hands a widget's
// effect, on screen, the bounding rectangle of the area to repaint; drawn as
// it stands, that rectangle would cover what the repaint leaves alone: the
// window's rounded corners (outside its content's mask), what lies over the
// widget (the step bar floating over the canvas, a toast, the dim of a box)
// and, twice blended, whatever the widget draws half-transparent there. So
// the effect paints only where the widget would have been painted: the part
// of the rectangle that the widget's ancestors repainted just before it (the
// area the repaint really covers), and the parts of the widget that paint
// themselves opaque (there a repaint changes nothing that is not new),
// except under something half-transparent lying over the widget; such a part
// is repainted once more right after, when it may have changed. Renders of
// the window (grab, render) draw the widget in the area asked for, at its
// place.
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

protected:
    void draw(QPainter *painter) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Follows the widget's ancestors: their paints tell the area repainted.
    void watchAncestors();
    void forgetAncestors();
    void clearRepainted();

    QString m_name;
    QPointer<QWidget> m_widget;
    QList<QPointer<QWidget>> m_watched;
    QRegion m_repainted;  // repainted by the ancestors since the event loop last turned
    QList<QWidget *> m_paintedAncestors; // the ancestors that were, compared only
    bool m_clearQueued = false;
    QRegion m_requested;  // asked to be painted again by the last repaint
    bool m_drawing = false;
};
