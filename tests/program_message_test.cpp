// A program's fixed message decodes to the text written beside it.
#include <gtest/gtest.h>

#include <cstring>

#include "frame.h"
#include "sjis.h"

TEST(ProgramMessage, DecodesToItsText) {
    EXPECT_EQ(from_sjis(program.message), EXPECTED_TEXT);
    EXPECT_EQ(std::strlen(program.message), static_cast<size_t>(EXPECTED_BYTES));
}
