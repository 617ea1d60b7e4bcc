#pragma once

#include "BarcodePrintConfig.h"

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPainter;
class QPushButton;

// Step 2 of the label wizard ("标签设置"): the printer (with its state), the
// label size and, for sheet printers, the margins and spacings of the A4
// grid, with a live preview: one sample label at its real size for a label
// printer, the numbered positions of an A4 sheet otherwise. Whether a
// printer takes labels is decided from its paper sizes (none larger than
// 150 mm) and kept per printer name for the rest of the run.
class PrintSetting : public BarcodePrintNavContentWidget
{
    Q_OBJECT
public:
    explicit PrintSetting(QWidget *parent = nullptr);
    ~PrintSetting() override;

    void setPrintConfig(BarcodePrintConfig *config) override;
    void onEnter() override {}

    bool isLabelPrinter() const;
    // How many times the preview was laid out (changes within one event-loop
    // turn are laid out once).
    int previewLayoutCount() const { return m_layouts; }
    QWidget *previewPaper() const { return m_widgetPaper; }
    // Forgets which printers take labels (as a new run would).
    static void clearLabelPrinterCache();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pushButtonPreStep_clicked();
    void on_pushButtonCancel_clicked();
    void on_pushButtonNextStep_clicked();

private:
    void buildForm();
    void fillLabelSpecs(bool labelPrinter);
    void selectLabelType(int labelType);
    void onPrinterChanged();
    void schedulePreviewLayout();
    void layoutPreviewPaper();
    void paintPreview(QPainter &painter);

    BarcodePrintConfig *m_config = nullptr;
    bool m_layoutPending = false;
    int m_layouts = 0;

    QComboBox *m_comboBoxPrinter = nullptr;
    QComboBox *m_comboBoxLabelType = nullptr;
    QGroupBox *m_groupBox = nullptr;
    QDoubleSpinBox *m_horSpace = nullptr;
    QDoubleSpinBox *m_topMargin = nullptr;
    QDoubleSpinBox *m_verSpace = nullptr;
    QDoubleSpinBox *m_leftMargin = nullptr;
    QLabel *m_labelPaperType = nullptr;
    QWidget *m_widgetPaperContainer = nullptr;
    QWidget *m_widgetPaper = nullptr;
};
