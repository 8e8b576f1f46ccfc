/*
 * Checks the byte layout both framing functions produce, by comparing hex dumps with layouts
 * written out by hand, and that a size too large to describe gives a null result.
 */
#include "msg_asio/message_framing.h"

#include <gtest/gtest.h>

#include "msg_asio/tests/test_support.h"

using namespace solvane::intercoms;
using msgtest::hex;

TEST(Framing, TopicMessages) {
  struct Case {
    std::string topic;
    std::vector<unsigned char> data;
    std::string expected;
  } cases[] = {
      {"abc", {1, 2}, "00000003616263000000020102"},
      {"", {}, "0000000000000000"},
      {"", {0xff}, "0000000000000001ff"},
      {"T", {}, "000000015400000000"},
  };
  // "abc" with {1, 2} reads 00000003 616263 00000002 0102: topic length, topic, data length, data.
  for (const auto& c : cases) {
    auto out = frameTopicMessage(c.topic, c.data.data(), c.data.size());
    ASSERT_TRUE(out);
    EXPECT_EQ(hex(*out), c.expected) << c.topic;
  }
}

TEST(Framing, LengthIsBigEndianAcrossAllFourBytes) {
  // 0x010203 is 66051 bytes; its low three bytes differ, so a swapped order would show.
  std::vector<unsigned char> data(0x010203, 0x5a);
  auto out = frameTopicMessage("", data.data(), data.size());
  ASSERT_EQ(out->size(), 8 + data.size());
  EXPECT_EQ(hex(std::vector<unsigned char>(out->begin(), out->begin() + 8)), "0000000000010203");
}

TEST(Framing, DelimitedAddsNothing) {
  std::string text = "B\n";
  auto out = frameDelimited("A", text.data(), text.size());
  EXPECT_EQ(hex(*out), hex(std::string("AB\n")));
  auto bare = frameDelimited("", "x", 1);
  EXPECT_EQ(hex(*bare), hex(std::string("x")));
}

TEST(Framing, RefusesWhatALengthCannotDescribe) {
  // Only the size is looked at before refusing, so a one-byte buffer stands in for 4 GiB.
  unsigned char one = 0;
  // 0x100000000 is one more than a 32-bit length can hold.
  EXPECT_FALSE(frameTopicMessage("t", &one, 0x100000000ul));
  EXPECT_TRUE(frameTopicMessage("t", &one, 1));
}
