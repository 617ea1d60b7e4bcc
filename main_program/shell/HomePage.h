#pragma once

#include "Navigatable.h"

#include <QSharedPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;
namespace pm {
class EnginePublic;
}

// The page the main window shows first: three entry buttons, the installed
// version and the user's scanning statistics, loaded when the page becomes
// visible and every minute while it stays visible.
class HomePage : public QWidget, public FinalNavigatableBase
{
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;

    void activate(const QVariantList &params) override;

    QLabel *versionLabel() const { return m_labelVersion; }
    QLabel *statisticsLabel() const { return m_labelTotalInfo; }
    QTimer *statisticsTimer() const { return m_statisticsTimer; }
    // The scanning logic's facade, taken when the page was built and held
    // for its life.
    QSharedPointer<pm::EnginePublic> engine() const { return m_engine; }

public slots:
    void loadScanStatistics();

private slots:
    void on_btnImgScan_clicked();
    void on_btnScanResult_clicked();
    void on_btnBarcodePrint_clicked();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QToolButton *makeEntry(const QString &name, const QString &text, const QString &icon);

    QTimer *m_statisticsTimer = nullptr;
    QLabel *m_labelVersion = nullptr;
    QLabel *m_labelTotalInfo = nullptr;
    QSharedPointer<pm::EnginePublic> m_engine;
};
