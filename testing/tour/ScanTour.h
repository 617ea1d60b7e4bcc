#pragma once

#include <QString>

#include <functional>

class Korvane;
class QWidget;

// The scan section's pages and dialogs with demo data: the import page with
// both sources, the result page with papers of every status, the end-of-batch
// summaries, the batch error boxes and the delete overlay.
void tourScanSection(Korvane &window, const QString &scratch,
                     const std::function<void(const QString &, QWidget *)> &shoot);
