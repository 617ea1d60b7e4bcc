// Writes the example pictures of the framing example dialogs, drawn from the
// synthetic answer card, as PNG files into a folder (by default the folder of
// the program's committed pictures):
//   draw_template_example_pictures [FOLDER]
#include "cards/ExamplePictures.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : TEMPLATE_PICTURES_DIR;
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
