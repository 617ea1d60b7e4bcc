#pragma once

// The printers of the label tests and the screenshot tour, as the JSON list
// of the printer catalog stand-in (TALLMARK_PRINTER_CATALOG): a label printer,
// an A4 printer that is offline, one in error, and a queue without paper
// sizes (which counts as a label printer).

namespace tallmark::test {

inline const char kDemoPrintersJson[] = R"([
    {"name": "Label-ZZ", "state": "ready", "sizes": [[40, 20], [50, 30], [100, 150]]},
    {"name": "Office-A4", "state": "offline", "sizes": [[210, 297], [148, 210]]},
    {"name": "Broken", "state": "error", "sizes": [[210, 297]]},
    {"name": "NoSizes", "state": "ready", "sizes": []}
])";

} // namespace tallmark::test
