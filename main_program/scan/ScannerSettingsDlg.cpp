/*
 * Builds a form of four rows, each a caption and a combo box, and fills it from the JSON a scanner
 * device reports. The constructor lays out empty boxes, setDevice() fills them and hides rows
 * without values, and choice() reads the selection back into an object with the same keys. The row
 * number ties keys, object names, captions, labels and boxes together, so setDevice() has to run
 * before choice() has anything to return.
 */
#include "ScannerSettingsDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The order is shared with kBoxNames, captionOf() and the header's box accessors, such as
// resolutionBox() for row 0; reorder them all together or a box is filled with another setting's
// values.
const char *const ScannerSettingsDlg::kKeys[4] = {"resolution", "mode", "source", "pageSize"};

namespace {

const char *const kBoxNames[4] = {"cbxResolution", "cbxMode", "cbxSource", "cbxPageSize"};

QString captionOf(int row)
{
    switch (row) {
    case 0:
        return QStringLiteral("分辨率");
    case 1:
        return QStringLiteral("颜色模式");
    case 2:
        return QStringLiteral("纸张来源");
    default:
        return QStringLiteral("纸张大小");
    }
}

} // namespace

ScannerSettingsDlg::ScannerSettingsDlg(QWidget *parent) : MaskDialog(parent)
{
    QWidget *content = contentWidget();
    content->resize(460, 330);
    content->setMinimumSize(460, 330);
    // The # selectors match object names, so the title and both buttons need the setObjectName()
    // calls below to get their look.
    content->setStyleSheet(QStringLiteral(
        "QLabel{font-family:\"微软雅黑\";font-size:14px;color:#474D5E;}"
        "#labelTitle{font-weight:bold;font-size:16px;color:#2B3440;}"
        "QComboBox{border:1px solid #E1ECF2;border-radius:4px;min-height:30px;font:14px \"微软雅黑\";"
        "color:#474D5E;padding-left:8px;min-width:220px;}"
        "#btnOk,#btnCancel{width:80px;height:36px;border-radius:4px;font-family:\"微软雅黑\";font-size:14px;}"
        "#btnOk{border:none;background:#2BD48D;color:#FFFFFF;}"
        "#btnCancel{border:1px solid #E3EEF3;background:#FFFFFF;color:#92A0AF;}"));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(18);
    column->setContentsMargins(40, 30, 40, 30);
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("labelTitle"));
    column->addWidget(m_title);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    for (int row = 0; row < 4; ++row) {
        m_labels[row] = new QLabel(captionOf(row), content);
        m_labels[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_boxes[row] = new QComboBox(content);
        m_boxes[row]->setObjectName(QString::fromLatin1(kBoxNames[row]));
        grid->addWidget(m_labels[row], row, 0);
        grid->addWidget(m_boxes[row], row, 1);
    }
    column->addLayout(grid);
    column->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnCancel = new QPushButton(QStringLiteral("取消"), content);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnOk = new QPushButton(QStringLiteral("确定"), content);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    for (QPushButton *b : {m_btnCancel, m_btnOk}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    connect(m_btnOk, &QPushButton::clicked, this, &MaskDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &MaskDialog::reject);
}

void ScannerSettingsDlg::setDevice(const QString &name, const QJsonObject &options, const QJsonObject &saved)
{
    m_title->setText(QStringLiteral("扫描设置：%1").arg(name));
    for (int row = 0; row < 4; ++row) {
        const QString key = QString::fromLatin1(kKeys[row]);
        const QJsonObject option = options.value(key).toObject();
        const QJsonArray values = option.value(QStringLiteral("values")).toArray();
        QComboBox *box = m_boxes[row];
        // Emptied first, so the dialog can be set up again for another device without keeping the
        // old one's items.
        box->clear();
        for (const QJsonValue &v : values) {
            // Each value as the device lists it; resolutions in dots per inch.
            const QString text = v.isDouble() ? QStringLiteral("%1 dpi").arg(v.toInt()) : v.toString();
            // The raw value goes along as item data, so choice() returns the number 300 and not
            // the text "300 dpi".
            box->addItem(text, v.toVariant());
        }
        // A key absent from saved gives an undefined value, which no array contains, so the
        // device's current value is used then too.
        const QJsonValue chosen =
            values.contains(saved.value(key)) ? saved.value(key) : option.value(QStringLiteral("current"));
        // findData() gives -1 for a value not in the list, which qMax turns into the first item.
        // With values 100, 200, 300 and a saved 200 the index is 1; an empty list selects nothing.
        box->setCurrentIndex(values.isEmpty() ? -1 : qMax(0, box->findData(chosen.toVariant())));
        m_labels[row]->setVisible(!values.isEmpty());
        box->setVisible(!values.isEmpty());
    }
}

QJsonObject ScannerSettingsDlg::choice() const
{
    QJsonObject out;
    for (int row = 0; row < 4; ++row) {
        const QComboBox *box = m_boxes[row];
        // Settings the device lacks have empty boxes and are left out of the result. The test is
        // on items, not on visibility, which is false once the dialog is closed.
        if (box->count() > 0 && box->currentIndex() >= 0)
            out.insert(QString::fromLatin1(kKeys[row]), QJsonValue::fromVariant(box->currentData()));
    }
    return out;
}
