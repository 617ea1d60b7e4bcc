#pragma once

#include "WorkFolderFakes.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QPainter;

namespace labeltest {

// Scratch settings (program folder and per-user settings in temporary
// folders), scripted file dialogs and a shown window for the mask dialogs.
class LabelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads the settings again from the scratch folders, as a new run would.
    void reloadSettings();

    QTemporaryDir scratch;
    std::shared_ptr<korvanetest::ScriptedFileDialogs> dialogs;
    std::unique_ptr<QWidget> window;

private:
    QByteArray m_oldProgramDir;
    QByteArray m_oldConfigHome;
};

// Runs action once the predicate holds, polled from the event loop (so it
// also fires inside a dialog's own loop); the timer ends with its action.
void when(std::function<bool()> predicate, std::function<void()> action);

// A white image of the given size in pixels at dpi (both directions).
QImage whiteImage(int width, int height, int dpi);

// A page painter for the dialogs: page n draws codes[n - 1] as a label of
// labelType (with fixed names), and records the pages asked for.
struct LabelPages
{
    explicit LabelPages(int type = 0, const QStringList &pageCodes = {}) : labelType(type), codes(pageCodes) {}
    int labelType = 0;
    QStringList codes;
    QList<int> asked;
    void paint(QPainter *painter, int page);
};

} // namespace labeltest
