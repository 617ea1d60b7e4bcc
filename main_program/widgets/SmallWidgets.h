#pragma once

#include "ToastTip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QMoveEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

class QImage;

// Draws the white rounded box and soft shadow of a pop-up list, widening the
// pop-up by 4 px on each side when it shows.
class ComboBoxViewContainerEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit ComboBoxViewContainerEventFilter(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_classStyleChanged = false;
};

// The combo box of the pages: its list floats in a rounded box with a soft
// shadow, and its current text is elided to fit (the full text is its tip).
class MyComboBoxShadowView : public QComboBox
{
    Q_OBJECT
public:
    explicit MyComboBoxShadowView(QWidget *parent = nullptr);
    // The text the field shows for the current item.
    QString elidedText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A graphics view that zooms by wheel and keys between fixed limits and pans
// by dragging or by the arrow keys.
class MyGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit MyGraphicsView(QWidget *parent = nullptr);

    double currentScale() const { return m_scale; }
    double translateSpeed() const { return m_translateSpeed; }
    void setTranslateSpeed(double speed) { m_translateSpeed = speed; }
    double zoomDelta() const { return m_zoomDelta; }
    void setZoomDelta(double delta) { m_zoomDelta = delta; }

signals:
    void scaleChanged();

public slots:
    void zoomIn();
    void zoomOut();
    void zoom(float scaleFactor);
    void translate(QPointF delta);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    Qt::MouseButton m_dragButton = Qt::LeftButton;
    double m_translateSpeed = 1.0;
    double m_zoomDelta = 0.1;
    bool m_dragging = false;
    QPoint m_lastPos;
    double m_scale = 1.0;
};

// A scroll area whose size hint follows its content up to 36 x 24 lines.
class MyScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit MyScrollArea(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// A check box that toggles on a click anywhere in its area.
class QCheckBoxClickAnywhere : public QCheckBox
{
    Q_OBJECT
public:
    explicit QCheckBoxClickAnywhere(QWidget *parent = nullptr);

protected:
    bool hitButton(const QPoint &pos) const override;
};

// A button with a small red count badge.
template <class T>
class TipButton : public T
{
public:
    explicit TipButton(QWidget *parent = nullptr) : T(parent)
    {
        if (this->objectName().isEmpty())
            this->setObjectName(QStringLiteral("TipButton"));
        this->resize(400, 300);
        m_badge = new QLabel(QStringLiteral("9+"), this);
        m_badge->setObjectName(QStringLiteral("label"));
        m_badge->setGeometry(371, 11, 16, 16);
        m_badge->setMaximumSize(16, 16);
        m_badge->setAlignment(Qt::AlignCenter);
        m_badge->setStyleSheet(QStringLiteral(
            "background-color:#f13838;border-radius:8px;border:none;font:10px \"微软雅黑\";"
            "color:rgb(255,255,255);padding:0px;max-width:16px;"));
        m_badge->hide();
    }

    // The badge goes with its button, also when it was moved into another
    // widget; here, while the button is still whole.
    ~TipButton() override { delete m_badge.data(); }

    QLabel *badge() const { return m_badge; }

    void setTipCount(int count)
    {
        if (!m_badge)
            return;
        m_badge->setText(count >= 100 ? QStringLiteral("99+") : QString::number(count));
        const QSize hint = m_badge->sizeHint();
        const QSize size(qMax(hint.width() + 10, 16), qMax(hint.height(), 16));
        m_badge->setMaximumWidth(size.width());
        m_badge->resize(size);
        m_badge->setVisible(count > 0);
    }

    void setTipPosition(int xOffset, int yOffset, Qt::Alignment alignment)
    {
        m_xOffset = xOffset;
        m_yOffset = yOffset;
        m_alignment = alignment;
        updateTipPosition();
    }

    void setTipParent(QWidget *parent)
    {
        if (!m_badge)
            return;
        m_badge->setParent(parent);
        m_badge->show();
        m_badge->raise();
        updateTipPosition();
    }

    void updateTipPosition()
    {
        if (!m_badge || !m_badge->parentWidget() || !this->parentWidget())
            return;
        QPoint p = this->mapToGlobal(QPoint(0, 0));
        if (m_alignment & Qt::AlignBottom)
            p.ry() += this->height();
        else if (m_alignment & Qt::AlignVCenter)
            p.ry() += this->height() / 2;
        if (m_alignment & Qt::AlignRight)
            p.rx() += this->width();
        else if (m_alignment & Qt::AlignHCenter)
            p.rx() += this->width() / 2;
        p += QPoint(m_xOffset, m_yOffset);
        m_badge->move(m_badge->parentWidget()->mapFromGlobal(p));
    }

protected:
    void moveEvent(QMoveEvent *event) override
    {
        T::moveEvent(event);
        updateTipPosition();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        T::resizeEvent(event);
        updateTipPosition();
    }
    void showEvent(QShowEvent *event) override
    {
        T::showEvent(event);
        if (m_badge)
            m_badge->show();
    }
    void hideEvent(QHideEvent *event) override
    {
        T::hideEvent(event);
        if (m_badge)
            m_badge->hide();
    }

private:
    QPointer<QLabel> m_badge; // cleared when the widget it sits in deletes it
    Qt::Alignment m_alignment = Qt::AlignRight | Qt::AlignTop;
    int m_xOffset = 0;
    int m_yOffset = 0;
};

using QTipPushButton = TipButton<QPushButton>;
using QTipToolButton = TipButton<QToolButton>;

// A table header with a select-all picture in one section.
class ZWHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit ZWHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);
    ~ZWHeaderView() override;

    void setCheckSection(int section) { m_checkSection = section; }
    int checkSection() const { return m_checkSection; }
    bool isChecked() const { return m_checked; }
    // Sets the check picture without emitting stateChanged (the rows decide it).
    void setChecked(bool checked) { m_checked = checked; viewport()->update(); }

signals:
    void stateChanged(int checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    bool m_checked = false;
    int m_checkSection = 0;
    QImage *m_checkedImage = nullptr;
    QImage *m_uncheckedImage = nullptr;
};

// The pages' "返回" button: the back arrow over its caption, a pointing hand.
QToolButton *makeBackButton(QWidget *parent);
