#pragma once

#include <QProxyStyle>
#include <QPointer>

class UploadSchoolTotalModel;

// Paints the alternate row background of the totals table per school group
// (every second school), all rows of a group alike. The base style passed in
// is owned by this style, so give it one of its own (never a widget's or the
// application's shared style).
class CustomAlternateStyle : public QProxyStyle
{
    Q_OBJECT
public:
    CustomAlternateStyle(QStyle *base, UploadSchoolTotalModel *model);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    QPointer<UploadSchoolTotalModel> m_model;
};
