#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class SliderSpinBox;

// The bubble with a vertical slider that the zoom box opens above itself.
class SliderSpinBoxPopup : public QWidget
{
    Q_OBJECT
public:
    explicit SliderSpinBoxPopup(SliderSpinBox *parent);
    QSlider *slider() const { return m_slider; }

signals:
    void valueChanged(int percent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSlider *m_slider = nullptr;
};

// A small zoom box: shows a scale as a whole percentage and, when clicked,
// opens a slider bubble above it through which the user picks a percentage.
class SliderSpinBox : public QWidget
{
    Q_OBJECT
public:
    explicit SliderSpinBox(QWidget *parent = nullptr);

    double value() const { return m_currentValue; }
    void setValue(double x);
    QString text() const;
    SliderSpinBoxPopup *popup() const { return m_popup; }

signals:
    void valueChanged();

public slots:
    void togglePopup();
    void onPopupValueChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void toggleGuarded();

    double m_minimum = 0.1;
    double m_maximum = 5.0;
    double m_currentValue = 1.0;
    bool m_popupJustClosed = false;
    SliderSpinBoxPopup *m_popup = nullptr;
    QElapsedTimer m_closeTimer;
    QLabel *m_labelText = nullptr;
    QPushButton *m_btnPop = nullptr;
};
