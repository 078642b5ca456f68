#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace sentrel::net {
namespace {

std::vector<std::string> drain(LineSplitter& splitter) {
  std::vector<std::string> out;
  while (auto line = splitter.next()) out.push_back(*line);
  return out;
}

std::vector<std::string> splitInPieces(const std::string& input,
                                       const std::vector<std::size_t>& cuts) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // The cuts must be in ascending order and within the input, since cut - from is unsigned and
    // would wrap for a smaller cut.
    splitter.feed(std::string_view(input).substr(from, cut - from));
    for (auto& l : drain(splitter)) lines.push_back(l);
    from = cut;
  }
  splitter.feed(std::string_view(input).substr(from));
  splitter.finish();
  for (auto& l : drain(splitter)) lines.push_back(l);
  return lines;
}

struct SplitCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

class LineSplitterCases : public ::testing::TestWithParam<SplitCase> {};

// Every way of cutting the input in two, and byte by byte, gives the same lines.
TEST_P(LineSplitterCases, SameLinesAtEveryByteBoundary) {
  const auto& c = GetParam();
  EXPECT_EQ(splitInPieces(c.input, {}), c.lines) << "whole";
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut)
    EXPECT_EQ(splitInPieces(c.input, {cut}), c.lines) << "cut at " << cut;
  std::vector<std::size_t> everyByte;
  // Cuts at 1 to size - 1 leave one byte in each piece; empty input gives no cuts and is fed
  // whole.
  for (std::size_t i = 1; i < c.input.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(splitInPieces(c.input, everyByte), c.lines) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LineSplitterCases,
    ::testing::Values(
        SplitCase{"Mixed", "a\nbb\r\nccc\rdddd", {"a", "bb", "ccc", "dddd"}},
        SplitCase{"EmptyLines", "\n\r\n\r\r\nx\n\n", {"", "", "", "", "x", ""}},
        SplitCase{"CrLfNotTwoEndings", "data: 1\r\n\r\ndata: 2\r\n", {"data: 1", "", "data: 2"}},
        SplitCase{"CrAtEnd", "one\rtwo\r", {"one", "two"}},
        SplitCase{"LfCrIsTwoEndings", "a\n\rb", {"a", "", "b"}},
        SplitCase{"Utf8Kept",
                  "gr\xC3\xBC\xC3\x9F\r\n\xE2\x9C\x93",
                  {"gr\xC3\xBC\xC3\x9F", "\xE2\x9C\x93"}},
        SplitCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A line is ready as soon as its ending arrives, without waiting for more input.
TEST(LineSplitter, LineReadyAtItsEnding) {
  LineSplitter splitter;
  splitter.feed("first\r");
  EXPECT_EQ(splitter.next(), "first");
  EXPECT_EQ(splitter.next(), std::nullopt);
  splitter.feed("\nsecond");
  EXPECT_EQ(splitter.next(), std::nullopt);  // no empty line from the "\n" of "\r\n"
  splitter.feed("\n");
  EXPECT_EQ(splitter.next(), "second");
}

// A line over the cap comes as its head, whole characters only, and the
// lines after it come as they are, however the bytes were cut.
TEST(LineSplitter, ALineOverTheCapIsCutAndTheNextOnesStay) {
  const std::size_t limit = LineSplitter::kMaxLine;
  LineSplitter ok;
  ok.feed(std::string(limit - 10, 'x'));
  ok.feed(std::string(10, 'x') + "\n");
  EXPECT_EQ(ok.next()->size(), limit);
  EXPECT_FALSE(ok.lastCut());

  // The head ends inside a three-byte character, which is left out.
  const std::string head = std::string(LineSplitter::kCutLineHead - 1, 'a') + "\xE2\x9C\x93";
  const std::string huge = head + std::string(2 * limit, 'b');
  for (std::size_t piece : {std::size_t{1} << 16, std::size_t{7}, huge.size() + 2}) {
    SCOPED_TRACE(piece);
    LineSplitter splitter;
    const std::string input = "before\n" + huge + "\r\nafter\n";
    std::vector<std::pair<std::string, bool>> lines;
    for (std::size_t at = 0; at < input.size(); at += piece) {
      splitter.feed(std::string_view(input).substr(at, piece));
      while (auto line = splitter.next()) lines.emplace_back(*line, splitter.lastCut());
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("before"), false));
    EXPECT_EQ(lines[1], std::make_pair(std::string(LineSplitter::kCutLineHead - 1, 'a'), true));
    EXPECT_EQ(lines[2], std::make_pair(std::string("after"), false));
  }
  // A line that goes on and on ends the stream.
  LineSplitter endless;
  const std::string block(limit, 'e');
  try {
    for (std::size_t fed = 0; fed <= LineSplitter::kMaxSkipped + limit; fed += block.size())
      endless.feed(block);
    FAIL() << "expected HttpError";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Line too long");
  }
  // Cut at the end of the body too.
  LineSplitter last;
  last.feed(std::string(limit + 1, 'z'));
  last.finish();
  EXPECT_EQ(last.next()->size(), LineSplitter::kCutLineHead);
  EXPECT_TRUE(last.lastCut());
}

TEST(TimeoutText, WholeAndFractionalSeconds) {
  using std::chrono::milliseconds;
  // Whole seconds print without a decimal point, and fractions drop trailing zeros, so 1250 ms
  // gives 1.25 and not 1.250.
  EXPECT_EQ(timeoutText(milliseconds(10000)), "Timed out after 10 s");
  EXPECT_EQ(timeoutText(milliseconds(200)), "Timed out after 0.2 s");
  EXPECT_EQ(timeoutText(milliseconds(1250)), "Timed out after 1.25 s");
  EXPECT_EQ(timeoutText(milliseconds(5)), "Timed out after 0.005 s");
}

}  // namespace
}  // namespace sentrel::net
