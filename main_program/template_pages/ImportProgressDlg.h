#pragma once

#include "MaskDialog.h"

#include <QSharedPointer>
#include <QStringList>

class QLabel;
class QMovie;
class QPushButton;
class QStackedWidget;

namespace pm {
class IFeeder;
}

// Runs one intake of the page images of a blank card: starts the feeder it is
// given, counts the images as they arrive over an animation, lets the user
// stop the intake, and at the end offers to frame the card on the images
// (result 1) or to discard them (result 0). A feeder that delivers nothing
// ends on the no-card page. Closing the dialog while images still arrive
// stops the feeder, so no scan goes on with nobody listening. The words
// follow the feeder: a scanner scans, a folder is imported. The caller
// reads the result and imagePaths() when finished is emitted.
class ImportProgressDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit ImportProgressDlg(QWidget *parent = nullptr);
    ~ImportProgressDlg() override;

    // Takes the feeder, starts it and the animation. Called once, before the
    // dialog is shown.
    void startFeeder(QSharedPointer<pm::IFeeder> feeder);

    // The received images' full paths, in arrival order.
    QStringList imagePaths() const { return m_imagePaths; }
    // Between startFeeder and the feeder's stoped (or the dialog's end).
    bool isReceiving() const { return m_receiving; }
    QSharedPointer<pm::IFeeder> feeder() const { return m_feeder; }

    QStackedWidget *pages() const { return m_stack; }

private:
    void buildForm();
    void onImageReady(int sheetNo, const QString &imgPath);
    void onFeederStopped();
    void onFinished();
    void releaseFeederSignals();

    QStringList m_imagePaths;
    QSharedPointer<pm::IFeeder> m_feeder;
    QMovie *m_movie = nullptr;
    QPixmap m_still;
    bool m_receiving = false;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_scanningPage = nullptr;
    QWidget *m_completePage = nullptr;
    QWidget *m_nopaperPage = nullptr;
    QLabel *m_labelScanning = nullptr;
    QLabel *m_labelScanCount1 = nullptr;
    QLabel *m_labelScanCount2 = nullptr;
    QLabel *m_labelScanning1 = nullptr; // "扫描中，已扫描" / "导入中，已导入"
    QLabel *m_labelComplete1 = nullptr; // "扫描完成，共计" / "导入完成，共计"
    QPushButton *m_btnPause = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QPushButton *m_btnDraw = nullptr;
    QPushButton *m_btnOK = nullptr;
};
