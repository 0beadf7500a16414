/*
 * Checks how a growable text buffer chooses its capacity, resets when freed and refuses impossible
 * sizes.
 */
#include "codecs/textbuf.h"

#include <gtest/gtest.h>

#include <string>

using textbuf::Buf;

TEST(TextBuf, GrowthStartsAt64AndDoubles) {
  Buf b;
  ASSERT_TRUE(textbuf::buf_push(b, 'a'));
  EXPECT_EQ(b.cap, 64u);
  // With the byte already held, 201 are needed, so capacity doubles from 64 through 128 to 256.
  std::string big(200, 'x');
  ASSERT_TRUE(textbuf::buf_append_text(b, big));
  EXPECT_EQ(b.cap, 256u);
  EXPECT_EQ(b.len, 201u);
  EXPECT_EQ(textbuf::buf_view(b).substr(0, 2), "ax");
  textbuf::buf_free(b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
}

TEST(TextBuf, ImpossibleSizeLeavesBufferUnchanged) {
  Buf b;
  ASSERT_TRUE(textbuf::buf_append_text(b, "hello"));
  // Five held bytes plus SIZE_MAX would wrap around, so the request must fail before anything is
  // copied.
  EXPECT_FALSE(textbuf::buf_append(b, "x", SIZE_MAX));
  EXPECT_FALSE(textbuf::buf_reserve(b, SIZE_MAX));
  EXPECT_EQ(textbuf::buf_view(b), "hello");
  textbuf::buf_free(b);
}
