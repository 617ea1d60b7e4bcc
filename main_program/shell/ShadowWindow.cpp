/*
 * Gives the two concrete window classes their out-of-line constructors and destructors; the
 * constructors only forward to the template.
 */
#include "ShadowWindow.h"

ShadowDialog::ShadowDialog(QWidget *parent, Qt::WindowFlags flags) : ShadowWindow<QDialog>(parent, flags) {}

ShadowDialog::~ShadowDialog() = default;

ShadowWidget::ShadowWidget(QWidget *parent, Qt::WindowFlags flags) : ShadowWindow<QWidget>(parent, flags) {}

ShadowWidget::~ShadowWidget() = default;
