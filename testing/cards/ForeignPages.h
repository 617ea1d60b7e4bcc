#pragma once

// Pages of other cards printed on the same form as a generated template page
// (TemplatePages.h): the same locate blocks and the same ruled header and
// footer tables, but other text, other margin labels and another body. Such a
// page belongs to another exam and must never be taken for the template page.
// Optionally the form is printed in colour (tables and text in coloured ink,
// a tinted band behind the header) and reaches the engine as the grey image a
// colour scan is turned into.

#include "cards/TemplatePages.h"

#include <cstdint>

namespace tallmark::test {

struct ForeignPageOptions
{
    std::uint64_t seed = 1;
    // Keep the form's generic header and footer labels ("Class", "Name",
    // "Seat No", "Score"), as two exams printed from one school form do.
    bool keepFormLabels = true;
    bool colour = false;
};

// A page of another card on the form of `like`; its pageNumber is like's.
TemplatePage makeForeignPage(const TemplatePage& like, const ForeignPageOptions& options = {});

} // namespace tallmark::test
