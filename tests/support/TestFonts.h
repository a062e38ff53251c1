#pragma once

#include <map>
#include <string>

// The fonts of the export's tests: DejaVu Sans and DejaVu Sans Bold of
// fonts-dejavu-core, and Droid Sans Fallback of fonts-droid-fallback for the
// characters they lack, found at configure time (tests/support/CMakeLists.txt).

namespace CQ::Test {

inline std::string testRegularFont()
{
    return CQ_TEST_FONT_REGULAR;
}

inline std::string testBoldFont()
{
    return CQ_TEST_FONT_BOLD;
}

inline std::string testSupplementFont()
{
    return CQ_TEST_FONT_SUPPLEMENT;
}

/// "Font1-Regular" and "Font1-Bold" paired with those files.
inline std::map<std::string, std::string> testFontFiles()
{
    return {{"Font1-Regular", testRegularFont()}, {"Font1-Bold", testBoldFont()}};
}

} // namespace CQ::Test
