#pragma once

#include <QImage>

// Where the paper image view gets the template page of a side (1-based) from
// when the user lays the mask; a null image when the template has no such side.
class TemplateImageProvider
{
public:
    virtual ~TemplateImageProvider() = default;
    virtual QImage getTemplateImage(int side) = 0;
};
