/*
 * Lets the user choose a printer, a label size and the sheet margins, and shows a scaled preview
 * of the result. The printer decides the mode: isLabelPrinter sorts it by its paper sizes, and
 * from that follow the sizes on offer, whether the margin fields show and what the preview draws.
 * setPrintConfig loads a config into the form; edits stay in the widgets until the next button
 * writes them back. Changes go through schedulePreviewLayout, which has the paper widget resized,
 * and the event filter then paints it.
 */
#include "PrintSetting.h"

#include "BarcodeLabel.h"
#include "SmallWidgets.h"
#include "ToastTip.h"

#include "PrinterCatalog.h"

#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Printer name -> takes labels; kept for the whole run.
QMap<QString, bool> &labelPrinterCache()
{
    // Created at first use and keyed by the bare printer name; a printer whose paper sizes change
    // keeps its old answer until clearLabelPrinterCache is called.
    static QMap<QString, bool> cache;
    return cache;
}

// The suffix goes into the visible item text only. The plain name is stored as the item's data,
// which is what lookups and the config use; an unknown state adds nothing.
QString stateSuffix(platform::PrinterState state)
{
    switch (state) {
    case platform::PrinterState::Offline:
        return QStringLiteral("(脱机)");
    case platform::PrinterState::Error:
        return QStringLiteral("(出错)");
    case platform::PrinterState::Ready:
        return QStringLiteral("(就绪)");
    case platform::PrinterState::Unknown:
        break;
    }
    return QString();
}

} // namespace

// buildForm must run first, since the connections and event filters need its widgets.
PrintSetting::PrintSetting(QWidget *parent) : BarcodePrintNavContentWidget(parent)
{
    buildForm();
    // Filling the combo box also changes its index, so this runs during setPrintConfig as well as
    // on the user's choice.
    connect(m_comboBoxPrinter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        onPrinterChanged();
        schedulePreviewLayout();
    });
    connect(m_comboBoxLabelType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PrintSetting::schedulePreviewLayout);
    for (QDoubleSpinBox *spin : {m_horSpace, m_topMargin, m_verSpace, m_leftMargin})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &PrintSetting::schedulePreviewLayout);
    m_widgetPaperContainer->installEventFilter(this);
    m_widgetPaper->installEventFilter(this);
}

PrintSetting::~PrintSetting() = default;

void PrintSetting::clearLabelPrinterCache() { labelPrinterCache().clear(); }

void PrintSetting::buildForm()
{
    setObjectName(QStringLiteral("PrintSetting"));
    setWindowTitle(QStringLiteral("PrintSetting"));
    resize(1097, 711);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#PrintSetting{background:#FFFFFF;}"
        "QLabel{font:14px \"微软雅黑\";color:#4A4A4A;}"
        "QComboBox{border:1px solid #E1ECF2;border-radius:4px;min-height:30px;padding-left:10px;"
        "font:14px \"微软雅黑\";color:#2B3440;background:#FFFFFF;}"
        "QGroupBox{border:1px solid #E3EEF3;border-radius:4px;margin-top:12px;font:14px \"微软雅黑\";color:#4A4A4A;}"
        "QGroupBox::title{subcontrol-origin:margin;left:16px;padding:0 6px;}"
        "QDoubleSpinBox{border:1px solid #E1ECF2;border-radius:4px;min-height:28px;min-width:70px;"
        "font:14px \"微软雅黑\";}"
        "#widgetPreview{background:#E8ECF0;border-radius:4px;}"
        "#labelPaperType{font:14px \"微软雅黑\";color:#56686E;}"
        "#pushButtonCancel,#pushButtonPreStep,#pushButtonNextStep{min-width:84px;max-width:84px;min-height:32px;"
        "max-height:32px;border-radius:4px;font:12px \"微软雅黑\";}"
        "#pushButtonCancel{border:1px solid #E3EEF3;background:#FFFFFF;color:#92A0AF;}"
        "#pushButtonCancel:hover{background:#eeeeee;}"
        "#pushButtonPreStep,#pushButtonNextStep{border:none;background:#2BD48D;color:#FFFFFF;}"
        "#pushButtonPreStep:hover,#pushButtonNextStep:hover{background:rgba(43,212,141,180);}"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 30, 40, 30);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(40);

    auto *settings = new QWidget(this);
    settings->setObjectName(QStringLiteral("widget_3"));
    settings->setFixedWidth(405);
    auto *settingsColumn = new QVBoxLayout(settings);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    settingsColumn->setSpacing(20);
    auto *form = new QGridLayout;
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(20);
    auto *labelPrinter = new QLabel(QStringLiteral("打印机选择:"), settings);
    labelPrinter->setObjectName(QStringLiteral("label"));
    form->addWidget(labelPrinter, 0, 0);
    m_comboBoxPrinter = new MyComboBoxShadowView(settings);
    m_comboBoxPrinter->setObjectName(QStringLiteral("comboBoxPrinter"));
    form->addWidget(m_comboBoxPrinter, 0, 1);
    auto *labelSpec = new QLabel(QStringLiteral("标签规格:"), settings);
    labelSpec->setObjectName(QStringLiteral("label_2"));
    form->addWidget(labelSpec, 1, 0);
    m_comboBoxLabelType = new MyComboBoxShadowView(settings);
    m_comboBoxLabelType->setObjectName(QStringLiteral("comboBoxLabelType"));
    form->addWidget(m_comboBoxLabelType, 1, 1);
    form->setColumnStretch(1, 1);
    settingsColumn->addLayout(form);

    m_groupBox = new QGroupBox(QStringLiteral("标签设置"), settings);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *grid = new QGridLayout(m_groupBox);
    grid->setHorizontalSpacing(45);
    grid->setVerticalSpacing(33);
    grid->setContentsMargins(30, 21, 30, 30);
    // Numbering continues from label and label_2 above. Each field uses two numbers, caption then
    // unit, so the four fields take label_3 to label_10 and the order of the calls fixes the
    // names.
    int labelNumber = 3;
    auto addSpin = [&](int r, int c, const QString &text, const char *name) {
        auto *cellRow = new QHBoxLayout;
        cellRow->setSpacing(6);
        auto *caption = new QLabel(text, m_groupBox);
        caption->setObjectName(QStringLiteral("label_%1").arg(labelNumber++));
        cellRow->addWidget(caption);
        auto *spin = new QDoubleSpinBox(m_groupBox);
        spin->setObjectName(QLatin1String(name));
        spin->setDecimals(1);
        spin->setRange(0.0, 40.0);
        spin->setSingleStep(0.5);
        cellRow->addWidget(spin);
        auto *unit = new QLabel(QStringLiteral("mm"), m_groupBox);
        unit->setObjectName(QStringLiteral("label_%1").arg(labelNumber++));
        cellRow->addWidget(unit);
        grid->addLayout(cellRow, r, c);
        return spin;
    };
    m_horSpace = addSpin(0, 0, QStringLiteral("列间距"), "doubleSpinBoxHorSpace");
    m_topMargin = addSpin(0, 1, QStringLiteral("上边距"), "doubleSpinBoxTopMargin");
    m_verSpace = addSpin(1, 0, QStringLiteral("行间距"), "doubleSpinBoxVerSpace");
    m_leftMargin = addSpin(1, 1, QStringLiteral("左边距"), "doubleSpinBoxLeftMargin");
    settingsColumn->addWidget(m_groupBox);
    settingsColumn->addStretch(1);
    row->addWidget(settings);

    auto *preview = new QWidget(this);
    preview->setObjectName(QStringLiteral("widgetPreview"));
    preview->setAttribute(Qt::WA_StyledBackground);
    auto *previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(20, 12, 20, 20);
    m_labelPaperType = new QLabel(QStringLiteral("A4纸预览"), preview);
    m_labelPaperType->setObjectName(QStringLiteral("labelPaperType"));
    m_labelPaperType->setAlignment(Qt::AlignCenter);
    previewColumn->addWidget(m_labelPaperType);
    m_widgetPaperContainer = new QWidget(preview);
    m_widgetPaperContainer->setObjectName(QStringLiteral("widgetPaperContainer"));
    previewColumn->addWidget(m_widgetPaperContainer, 1);
    // Not put in a layout: layoutPreviewPaper sets its geometry, and 330 x 400 is only the size
    // until then.
    m_widgetPaper = new QWidget(m_widgetPaperContainer);
    m_widgetPaper->setObjectName(QStringLiteral("widgetPaper"));
    m_widgetPaper->resize(330, 400);
    row->addWidget(preview, 1);
    column->addLayout(row, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 20, 0, 0);
    buttons->setSpacing(20);
    buttons->addStretch(1);
    for (const auto &b : {std::make_pair("pushButtonCancel", "取消"), std::make_pair("pushButtonPreStep", "上一步"),
                          std::make_pair("pushButtonNextStep", "下一步")}) {
        auto *button = new QPushButton(QString::fromUtf8(b.second), this);
        button->setObjectName(QLatin1String(b.first));
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Connects slots such as on_pushButtonNextStep_clicked by object name, so it must come after
    // the buttons exist and are named.
    QMetaObject::connectSlotsByName(this);
}

// Refills the printer list, then loads the saved values. The mode has to be settled before the
// sizes are filled, and the sizes before the saved type is selected, or its entry may not be there
// yet. A null config leaves the margins as they were.
void PrintSetting::setPrintConfig(BarcodePrintConfig *config)
{
    m_config = config;
    platform::PrinterCatalog &catalog = platform::PrinterCatalog::instance();
    const QStringList names = catalog.printerNames();
    m_comboBoxPrinter->clear();
    for (const QString &name : names)
        m_comboBoxPrinter->addItem(QIcon(), name + stateSuffix(catalog.state(name)), name);
    if (names.isEmpty()) {
        m_comboBoxPrinter->setCurrentIndex(-1);
    } else {
        // Searches the item data, because the visible text carries the state suffix. A saved
        // printer that is gone gives -1, and the first in the list is taken.
        const int saved = m_comboBoxPrinter->findData(config ? config->paper.printerName : QString());
        m_comboBoxPrinter->setCurrentIndex(saved >= 0 ? saved : 0);
    }
    const bool label = isLabelPrinter();
    fillLabelSpecs(label);
    if (config) {
        selectLabelType(config->paper.labelType);
        m_horSpace->setValue(config->paper.horSpace);
        m_verSpace->setValue(config->paper.verSpace);
        m_leftMargin->setValue(config->paper.leftMargin);
        m_topMargin->setValue(config->paper.topMargin);
    }
    m_groupBox->setVisible(!label);
    m_labelPaperType->setText(label ? QStringLiteral("标签纸预览") : QStringLiteral("A4纸预览"));
    fillLabelSpecs(label);
    schedulePreviewLayout();
}

// No selected printer counts as a sheet printer, and that answer is not cached.
bool PrintSetting::isLabelPrinter() const
{
    if (m_comboBoxPrinter->currentIndex() < 0)
        return false;
    const QString name = m_comboBoxPrinter->currentData().toString();
    QMap<QString, bool> &cache = labelPrinterCache();
    const auto known = cache.constFind(name);
    if (known != cache.constEnd())
        return known.value();
    const QList<QSizeF> sizes = platform::PrinterCatalog::instance().paperSizesMm(name);
    // One paper size with a side above 150 mm is enough to make it a sheet printer: A4 at 210 x
    // 297 does, while a list holding only 50 x 30 leaves this true. An empty list skips the loop
    // and so also means labels.
    bool label = true;
    for (const QSizeF &size : sizes)
        if (size.width() > 150 || size.height() > 150)
            label = false;
    if (sizes.isEmpty())
        qInfo() << "printer" << name << "offers no paper sizes (a queue without a driver): taken as a label printer";
    else
        qInfo() << "printer" << name << (label ? "takes labels" : "takes sheets") << "by its paper sizes";
    cache.insert(name, label);
    return label;
}

// Rebuilds the size list and tries to keep the choice. The item data, not the index, is the label
// type: a label printer is not offered type 1, so there index 1 holds type 2.
void PrintSetting::fillLabelSpecs(bool labelPrinter)
{
    // Read before clear(), which empties the selection.
    const int remembered = m_comboBoxLabelType->currentIndex() >= 0 ? m_comboBoxLabelType->currentData().toInt() : 0;
    m_comboBoxLabelType->clear();
    m_comboBoxLabelType->addItem(QStringLiteral("40mm*20mm"), 0);
    if (!labelPrinter)
        m_comboBoxLabelType->addItem(QStringLiteral("40mm*25mm"), 1);
    m_comboBoxLabelType->addItem(QStringLiteral("40mm*30mm"), 2);
    m_comboBoxLabelType->addItem(QStringLiteral("50mm*30mm"), 3);
    // If type 1 was selected and the new list lacks it, the first entry, 40 x 20, stays selected,
    // because a combo box selects the first item added to it when empty.
    selectLabelType(remembered);
}

void PrintSetting::selectLabelType(int labelType)
{
    const int index = m_comboBoxLabelType->findData(labelType);
    if (index >= 0)
        m_comboBoxLabelType->setCurrentIndex(index);
}

void PrintSetting::onPrinterChanged()
{
    const bool label = isLabelPrinter();
    m_groupBox->setVisible(!label);
    m_labelPaperType->setText(label ? QStringLiteral("标签纸预览") : QStringLiteral("A4纸预览"));
    fillLabelSpecs(label);
}

// Merges requests: however many changes arrive before the event loop runs again, the paper is laid
// out once, after they are in place.
void PrintSetting::schedulePreviewLayout()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QTimer::singleShot(0, this, [this] {
        layoutPreviewPaper();
        // Cleared after the layout, so a request raised by the layout itself is dropped rather
        // than starting another round.
        m_layoutPending = false;
    });
}

// Returns false in both cases, so the watched widgets still get their events.
bool PrintSetting::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widgetPaperContainer && event->type() == QEvent::Resize) {
        schedulePreviewLayout();
    } else if (watched == m_widgetPaper && event->type() == QEvent::Paint) {
        // Painting on another widget is allowed here because its paint event is being delivered.
        // The painter ends with this block, before the paper widget handles the event itself.
        QPainter painter(m_widgetPaper);
        paintPreview(painter);
    }
    return false;
}

void PrintSetting::layoutPreviewPaper()
{
    // Without a printer the step stands in sheet mode ("A4纸预览"): the
    // preview is the A4 sheet as a sheet printer would print it, never the
    // paper widget at its design size.
    if (m_comboBoxLabelType->currentIndex() < 0)
        return;
    ++m_layouts;
    const int cw = m_widgetPaperContainer->width();
    const int ch = m_widgetPaperContainer->height();
    int w = 0;
    int h = 0;
    if (isLabelPrinter()) {
        // Actual size at the container's dpi: 40 x 20 mm at 96 dpi is 151 x 75 pixels, the
        // fractions being cut off.
        const QSizeF mm = labelSizeMm(m_comboBoxLabelType->currentData().toInt());
        w = int(mm.width() * m_widgetPaperContainer->logicalDpiX() / 25.4);
        h = int(mm.height() * m_widgetPaperContainer->logicalDpiY() / 25.4);
        // Shrinks but does not enlarge. For that label in a container of 100 x 200 the scale is
        // 100 / 151, which gives 100 x 50.
        if (w > 0 && h > 0 && (cw < w || ch < h)) {
            const float s = std::min(float(cw) / float(w), float(ch) / float(h));
            w = int(std::roundf(float(w) * s));
            h = int(std::roundf(float(h) * s));
        }
    } else {
        // A sheet is scaled up or down to fit the container. At 420 x 500 the height limits: s is
        // about 1.684, w becomes 354 and h is 354 * 297 / 210 = 500, taken from the rounded width
        // to keep the A4 ratio.
        const float s = std::min(float(cw) / 210.0f, float(ch) / 297.0f);
        w = int(std::roundf(s * 210.0f));
        h = w * 297 / 210;
    }
    m_widgetPaper->setGeometry((cw - w) / 2, (ch - h) / 2, w, h);
    m_widgetPaper->update();
}

// Draws from the form's current values, not the config, so edits show before they are stored. A
// label printer gets one sample label; a sheet printer gets the numbered grid, scaled by the paper
// widget's pixels per millimetre.
void PrintSetting::paintPreview(QPainter &painter)
{
    painter.save();
    painter.fillRect(m_widgetPaper->rect(), Qt::white);
    const int type = m_comboBoxLabelType->currentIndex() >= 0 ? m_comboBoxLabelType->currentData().toInt() : 0;
    if (isLabelPrinter()) {
        drawBarcodeLabel(painter, type, QStringLiteral("1234567"), QStringLiteral("某某班级"), QStringLiteral("某某学生"));
    } else {
        // The sheet as it prints: the grid of the page composition, with the
        // margins and spacings as they are.
        const double s = m_widgetPaper->width() / 210.0;
        const LabelSheetLayout sheet = labelSheetLayout(type, m_leftMargin->value(), m_topMargin->value(),
                                                        m_horSpace->value(), m_verSpace->value());
        QFont font(QStringLiteral("Arial"));
        // Follows the label height within 7 to 12 points: for 20 mm at 1 pixel per mm it is 8; at
        // 2 it would be 16 and is held at 12.
        font.setPointSize(qBound(7, int(sheet.labelMm.height() * s * 0.4), 12));
        painter.setFont(font);
        int n = 0;
        for (int r = 0; r < sheet.rows; ++r) {
            for (int c = 0; c < sheet.columns; ++c) {
                const QPoint origin = sheet.cellOriginMm(r, c);
                const QRectF cell(origin.x() * s, origin.y() * s, sheet.labelMm.width() * s, sheet.labelMm.height() * s);
                painter.setPen(QColor(227, 238, 243));
                painter.drawRect(cell);
                painter.setPen(QColor(86, 104, 110));
                // Numbers run along each row first: with 4 columns the second row starts at 5.
                painter.drawText(cell, Qt::AlignCenter, QString::number(++n));
            }
        }
    }
    painter.restore();
}

// Neither going back nor cancelling writes the form to the config.
void PrintSetting::on_pushButtonPreStep_clicked() { emit requestPreStep(); }

void PrintSetting::on_pushButtonCancel_clicked() { emit requestCancel(); }

// Writes the form into the config and moves on. Without a printer a toast asks for one and the
// step stays; without a config nothing happens.
void PrintSetting::on_pushButtonNextStep_clicked()
{
    if (m_comboBoxPrinter->currentIndex() < 0) {
        showToast(window(), QStringLiteral("请选择打印机"), 3000);
        return;
    }
    if (!m_config)
        return;
    m_config->paper.labelType = m_comboBoxLabelType->currentData().toInt();
    m_config->paper.isLabelPaper = isLabelPrinter() ? 1 : 0;
    m_config->paper.printerName = m_comboBoxPrinter->currentData().toString();
    m_config->paper.leftMargin = m_leftMargin->value();
    m_config->paper.topMargin = m_topMargin->value();
    m_config->paper.horSpace = m_horSpace->value();
    m_config->paper.verSpace = m_verSpace->value();
    m_config->settingsChosen = true;
    // Emitted last, so that a receiver reading the config finds it complete.
    emit requestNextStep();
}
