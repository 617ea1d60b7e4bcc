#pragma once

#include <QImage>
#include <QLabel>

// The image of the paper image view. It takes the size of the whole image at
// the current scale (so the scroll area's ranges and the mark positions are
// those of the scaled image), but never builds the image at a size larger
// than the original: above 100 % it paints only the part that is exposed,
// scaled from the full-resolution image; at or below 100 % it paints a
// reduced copy made off the GUI thread (until that copy is ready, the
// exposed part is scaled directly).
class PaperImageLabel : public QLabel
{
    Q_OBJECT
public:
    explicit PaperImageLabel(QWidget *parent = nullptr);

    // The full-resolution image and the scale to show it at.
    void setImage(const QImage &image, double scale);
    QSize scaledSize() const { return m_scaledSize; }
    // True once the reduced copy for the current scale is ready (or none is
    // needed).
    bool reducedCopyReady() const;

signals:
    void reducedCopyArrived();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QImage m_reduced;
    QSize m_scaledSize;
    quint64 m_reducedGeneration = 0;
    bool m_wantReduced = false;
};
