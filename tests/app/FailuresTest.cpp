// The reasons the control panel gives for a picture that cannot be sent.
#include "app/Failures.h"

#include "BmpBuilder.h"

#include <gtest/gtest.h>

namespace
{
TEST(PictureFailure, TheOpenFirstThenTheReader)
{
    CTempDir dir;
    const std::string strFile = dir.Write("refused.bmp", {'B', 'M'});
    EXPECT_EQ(PictureFailure(dir.Path() + "/missing.bmp", ImageSource::None, nullptr),
              "cannot be opened: No such file or directory");
    EXPECT_EQ(PictureFailure(dir.Path() + "/missing.bmp", ImageSource::PreviousPicture, "stale"),
              "cannot be opened: No such file or directory");
    EXPECT_EQ(PictureFailure(dir.Path(), ImageSource::PreviousPicture, nullptr), "not a file");
    EXPECT_EQ(PictureFailure(strFile, ImageSource::None, "bit count not read"),
              "bit count not read");
    EXPECT_EQ(PictureFailure(strFile, ImageSource::None, nullptr), "no picture to send");
}
} // namespace
