#pragma once

#include "MaskDialog.h"

#include <QJsonObject>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

// The scanner's settings as its device lists them: resolution, colour mode,
// paper source and page size, each a list of the device's own values. Rows
// of settings the device does not have are hidden. Accepted with "确定";
// choice() then holds the chosen value of each shown setting.
class ScannerSettingsDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit ScannerSettingsDlg(QWidget *parent = nullptr);

    // options as TwainFeeder::scannerOptions gives them; a value of saved
    // (an earlier choice) that the device still lists is selected, else the
    // device's current one.
    void setDevice(const QString &name, const QJsonObject &options, const QJsonObject &saved);
    QJsonObject choice() const;

    QComboBox *resolutionBox() const { return m_boxes[0]; }
    QComboBox *modeBox() const { return m_boxes[1]; }
    QComboBox *sourceBox() const { return m_boxes[2]; }
    QComboBox *pageSizeBox() const { return m_boxes[3]; }
    QPushButton *okButton() const { return m_btnOk; }

    // The keys of the settings, in the order of the rows.
    static const char *const kKeys[4];

private:
    QLabel *m_title = nullptr;
    QLabel *m_labels[4] = {};
    QComboBox *m_boxes[4] = {};
    QPushButton *m_btnOk = nullptr;
    QPushButton *m_btnCancel = nullptr;
};
