#pragma once

#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QComboBox;
class QGraphicsView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// A word-wrapped label that keeps one size whatever it shows among the texts
// it is given: its size hints and its height for a width are those of the
// tallest (and widest) of them, so that a layout holding it does not move
// when its text changes.
class SteadyLabel : public QLabel
{
public:
    explicit SteadyLabel(QWidget *parent = nullptr);
    ~SteadyLabel() override;

    // Every text the label may show (the text shown counts too).
    void setTexts(const QStringList &texts);
    QStringList texts() const { return texts_; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    // A hidden label set up like this one, showing `text`.
    QLabel &probe(const QString &text) const;

    QStringList texts_;
    mutable std::unique_ptr<QLabel> probe_;
    mutable QHash<int, int> heights_; // by width
};

// The scrolled content of the editor's attribute area: the white frame of
// the attribute panel (attrContainer) between two stretches, so that it
// stands in the middle of the area's height while it is shorter, with the
// frame's soft shadow (the rings of BorderShadow, where that effect draws
// them) painted around it by the area itself. The shadow is no graphics
// effect of the frame: one inside the editor host's own effect comes out
// clipped, the panel's lower part missing.
class AttrPanelArea : public QWidget
{
public:
    explicit AttrPanelArea(QWidget *parent = nullptr);
    ~AttrPanelArea() override;

    // The frame the shadow surrounds (a child of this area).
    void setFrame(QWidget *frame);
    QWidget *frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> frame_;
    QPixmap rings_; // for the frame's size and the screen's pixel ratio
    QSize ringsSize_;
};

// The widgets of the template editor, built in code under the object names
// its style sheets address: the hint bar on top (tip badge, framing hint with
// its example link, the page-position combo box), the page view with scroll
// bars of its own outside it, the loading label and the page buttons that the
// editor stacks over the view, and the attribute area on the right, which
// takes the editor's height and scrolls a panel taller than that.
class SchemaEditWidgetForm
{
public:
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QWidget *widgetContent = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *widgetTop = nullptr;
    QHBoxLayout *horizontalLayout_4 = nullptr;
    QLabel *labelTipLogo = nullptr;
    // The framing hint: one height whatever hint it shows (the editor gives
    // it every hint), so that the page does not move when a tool is chosen.
    SteadyLabel *labelTipMsg = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QLabel *label_8 = nullptr;
    QComboBox *cbxSufaceSetting = nullptr;
    QLabel *label_9 = nullptr;
    QVBoxLayout *verticalLayoutContent = nullptr;
    QWidget *graphicsViewContainer = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QGraphicsView *graphicsView = nullptr;
    QScrollBar *horizontalScrollBar = nullptr;
    QScrollBar *verticalScrollBar = nullptr;
    QLabel *labelLoading = nullptr;
    QVBoxLayout *verticalLayoutTool = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QPushButton *btnPre = nullptr;
    QPushButton *btnNext = nullptr;
    QWidget *widgetAttr = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    // The attribute area scrolls its content (the panel's frame and its
    // shadow) when the panel is taller than the area.
    QScrollArea *scrollAreaAttr = nullptr;
    AttrPanelArea *attrArea = nullptr;
    QVBoxLayout *verticalLayoutAttrArea = nullptr;
    QWidget *attrContainer = nullptr;
    QVBoxLayout *verticalLayoutAttr = nullptr;

    // Builds the widgets into `editor` (object name "SchemaEditWidget" unless
    // it has one, 1167 x 644, the editor's style sheet), sets the texts and
    // connects the editor's on_<name>_<signal> slots by name.
    void setupUi(QWidget *editor);
    void retranslateUi(QWidget *editor);

    // The framing hint with its "查看示例" link, for a sentence.
    static QString hintWithExampleLink(const QString &sentence);
};
