#pragma once

// The pictures of the template editor's framing example dialogs: a synthetic
// answer card of another layout, cut around the region of one kind and
// scaled to the dialog, with the region framed the way the editor frames it
// (a green outline over a light green fill, with corner handles).

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallmark::test {

enum class FramingExample {
    ExamNumber,
    Barcode,
    Absence,
    Objective,
    Subjective,
    Optional,
    LocateMarks,
    SealArea,
    VerifyFirstPage,
    VerifyOtherPage,
    VerifyOtherPagePlain, // another page without a long text line
};

// The picture, 8-bit BGR.
cv::Mat drawFramingExample(FramingExample example);

struct FramingExampleFile
{
    std::string name; // file name in the program's resources
    FramingExample example;
};

// Every picture with the resource file name the dialogs show it under.
std::vector<FramingExampleFile> framingExampleFiles();

} // namespace tallmark::test
