// Writes the example pictures of the framing example dialogs, drawn from the
// synthetic answer card, as PNG files into a folder (by default the folder of
// the program's committed pictures):
//   draw_template_example_pictures [FOLDER]
#include "ToolArguments.h"
#include "cards/ExamplePictures.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    static const char usage[] = "usage: draw_template_example_pictures [FOLDER]\n"
                                "Writes the example pictures of the framing example dialogs into FOLDER\n"
                                "(by default " TEMPLATE_PICTURES_DIR ").\n";
    const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
    const int answered = tallmark::tool::answerHelpOrUnknown(args, "draw_template_example_pictures", usage);
    if (answered >= 0)
        return answered;
    if (args.positions.size() > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string folder = args.positions.empty() ? std::string(TEMPLATE_PICTURES_DIR) : args.positions[0];
    int failed = 0;
    for (const tallmark::test::FramingExampleFile &file : tallmark::test::framingExampleFiles()) {
        const std::string path = folder + "/" + file.name;
        if (!cv::imwrite(path, tallmark::test::drawFramingExample(file.example))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failed;
        } else {
            std::printf("%s\n", path.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
