// A large catalogue is read in ranges side by side; whatever the cuts, the result must be the one
// reading of the whole file: messages, positions, comments, duplicates and diagnostics in order.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "compiler/source_parser.h"
#include "compiler/source_ranges.h"

namespace lingrove {
namespace {

// Both readings are given this same path, which only labels them; the text itself comes from the
// test.
constexpr std::string_view kPath = "locales/fr.mf2";

// The parser's own reading of the whole text is the reference. parse_source_text cuts a text only
// from twice range_bytes up, so with a larger range both sides are whole readings and the
// comparison says nothing about joining.
void expect_same_as_whole(std::string_view text, std::size_t range_bytes) {
  const SourceParser& parser = source_parser_for(SourceFormat::IcuV2);
  const ParseOutput whole = parser.parse(text, kPath, "fr");
  const ParseOutput cut = parse_source_text(parser, text, kPath, "fr", range_bytes);
  EXPECT_EQ(cut.resource, whole.resource) << "ranges of " << range_bytes;
  // The sizes must agree before the loop indexes both lists by the same i; the assertion leaves
  // this function when they differ.
  ASSERT_EQ(cut.diagnostics.size(), whole.diagnostics.size()) << "ranges of " << range_bytes;
  for (std::size_t i = 0; i < whole.diagnostics.size(); ++i) {
    EXPECT_EQ(cut.diagnostics[i], whole.diagnostics[i])
        << "ranges of " << range_bytes << ", diagnostic " << i << ": " << cut.diagnostics[i].display()
        << " instead of " << whole.diagnostics[i].display();
  }
}

// Every range size down to one byte, so every line is tried as a cut.
void expect_same_at_every_cut(std::string_view text) {
  // Half the text is the largest range that still cuts it: the 21 bytes of NoFinalLineFeed are cut
  // with ranges of 10 (2 * 10 <= 21) and would be read whole with 11.
  for (std::size_t range_bytes = 1; range_bytes <= text.size() / 2; ++range_bytes) {
    expect_same_as_whole(text, range_bytes);
  }
}

// The name becomes the last part of the test's name, where GoogleTest takes only letters, digits
// and underscores, and no name twice.
struct Catalogue {
  const char* name;
  std::string text;
};

class SourceRanges : public testing::TestWithParam<Catalogue> {};

TEST_P(SourceRanges, ReadAsTheWholeFileAtEveryCut) { expect_same_at_every_cut(GetParam().text); }

// A literal is closed after a byte escape when the next character is a hexadecimal digit, as
// before "c = 3" and "b = odd": a hex escape takes every such digit that follows, so an unbroken
// literal would read the c or b as part of the byte.
INSTANTIATE_TEST_SUITE_P(
    Mf2, SourceRanges,
    testing::Values(
        Catalogue{"DuplicatesAcrossAndWithinRanges",
                  "a = one\nb = two\na = three\nc = four\nd = {$x}\na = five\nb = six\n\na = seven\n"},
        Catalogue{"RepeatsOfEarlierKeysBetweenRepeatsOfTheirOwn",
                  "a = 0\nb = 0\nc = 0\na = 1\na = 2\nb = 1\nc = 1\nb = 2\n"},
        Catalogue{"MultiLineBodiesWithBlankLines",
                  "m1 =\n    .input {$n :number}\n    .match $n\n\n    one {{one}}\n\n    * {{many}}\nm2 = x\n"
                  "m3 =\n  first\n\n\n  second\n\nm4 = y\n"},
        Catalogue{"CommentsAttachedToTheNextEntry",
                  "# about a\na = 1\n# about b\n# more about b\nb = 2\n\n# lost\n\nc = 3\n## group\nd = 4\n"
                  "# about e\ne = 5\n"},
        Catalogue{"ResourceCommentBlocks",
                  "### first block\n### still first\na = 1\n### second\n\n### third\nb = 2\n###\nc = 3\n"},
        Catalogue{"CrLfLineEndings", "# note\r\na = 1\r\nb =\r\n    {{x}}\r\n\r\nc = {$y}\r\na = 2\r\n"},
        Catalogue{"ByteOrderMarkAndCommentFirst", "\xEF\xBB\xBF# about a\na = 1\nb = 2\n\xEF\xBB\xBF" "c = 3\n"},
        Catalogue{"UnparseableLinesAndBodyErrors",
                  "a = {$x\n  stray\nnot an entry\n9key = bad\nb = }\nc = ok\n.d = no\nd = {{unclosed\ne = {$y :f}\n"
                  "f = x\n-g = y\n"},
        Catalogue{"DeclarationsAndMatches",
                  "a =\n    .local $x = {$y :number}\n    {{{$x}}}\nb =\n    .input {$c :number}\n    .match $c\n"
                  "    1 {{one}}\n    * {{other}}\nc = {#b}bold{/b}\n"},
        Catalogue{"NoFinalLineFeed", "a = 1\nb = 2\nc = three"},
        Catalogue{"InvalidUtf8", "a = ok\nb = bad \xFF here\nc = fine\nd = \xC3\n"},
        Catalogue{"NonAsciiTextAndKeysAfterWhiteSpace",
                  "a = caf\xC3\xA9 {$n}\n\xE2\x80\x83" "b = odd\nc = \xE2\x80\x8F{$x}\n  \nd = d\n"}),
    [](const testing::TestParamInfo<Catalogue>& info) { return std::string(info.param.name); });

// A catalogue as large as those the pool reads in ranges by default, with every kind of entry
// and repeats far apart.
TEST(SourceRangesLarge, ReadAsTheWholeFileWithTheDefaultRanges) {
  std::string text = "### Generated\n\n";
  // The remainder by 6 gives each kind 2000 entries in turn. In the format strings a doubled brace
  // stands for one, so {{{{one}}}} comes out as {{one}} and {{$broken as an unclosed {$broken.
  // Case 2 takes its key modulo 1000: i = 11000 writes k0 again, first written at i = 0, so a
  // repeat can lie almost the whole text away from its first.
  for (int i = 0; i < 12000; ++i) {
    switch (i % 6) {
      case 0: text += fmt::format("# note {}\nk{} = Hello {{$name}} {}\n", i, i, i); break;
      case 1: text += fmt::format("k{} =\n    .input {{$n :number}}\n    .match $n\n    one {{{{one}}}}\n    * {{{{many}}}}\n\n", i); break;
      case 2: text += fmt::format("k{} = plain {}\n", i % 1000, i); break;  // repeats of earlier keys
      case 3: text += fmt::format("k{} = {{$broken\n", i); break;
      case 4: text += fmt::format("### block {}\n\nk{} = x\n", i, i); break;
      case 5: text += fmt::format("not an entry {}\nk{} = y\r\n", i, i); break;
    }
  }
  // A text is cut from twice the range size, 128 KiB here; asking for more than 256 KiB makes sure
  // the default reading has several ranges to join.
  ASSERT_GT(text.size(), 4 * kParseRangeBytes);
  expect_same_as_whole(text, kParseRangeBytes);
  expect_same_as_whole(text, 4096);
}

// Several files read in one loop: large ones cut, small ones and one that is not valid UTF-8 read
// whole, each giving what a reading of it alone gives, under its own path and locale.
TEST(SourceRangesLarge, SeveralFilesReadTogetherEachAsTheWholeFile) {
  // The extra text goes in once, after message messages / 2. Each message also writes a broken
  // entry under one of k0 to k49, a key already written by then, so errors and repeats run through
  // the whole text.
  const auto catalogue = [](int messages, std::string_view extra) {
    std::string text;
    for (int i = 0; i < messages; ++i) {
      text += fmt::format("# note {}\nk{} = Hello {{$name}} {}\nk{} = {{$broken\n", i, i, i, i % 50);
      if (i == messages / 2) text += extra;
    }
    return text;
  };
  // These strings own what the SourceText views point to, so the files must stay in place and
  // unchanged until the readings are compared.
  struct File {
    std::string text;
    std::string path;
    std::string locale;
  };
  const std::vector<File> files = {
      {catalogue(3000, "not an entry\n"), "locales/de.mf2", "de"},
      {"a = 1\nb = {$x\n", "locales/en.mf2", "en"},
      {catalogue(2000, "bad = \xFF\n"), "locales/fr.mf2", "fr"},
      {catalogue(4000, "k1 = again\n"), "locales/it.mf2", "it"},
      {"", "locales/ja.mf2", "ja"},
  };
  std::vector<SourceText> sources;
  // Taken by reference, since views into a copy made for the loop would dangle after each step.
  for (const File& file : files) sources.push_back({file.text, file.path, file.locale});
  const SourceParser& parser = source_parser_for(SourceFormat::IcuV2);
  // With 8192 a text is cut from 16384 bytes up. known_valid_utf8 stays false, as it must with the
  // byte FF in the fr text.
  const std::vector<ParseOutput> read = parse_source_texts(parser, sources, 8192);
  ASSERT_EQ(read.size(), files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f].path);
    const ParseOutput whole = parser.parse(files[f].text, files[f].path, files[f].locale);
    EXPECT_EQ(read[f].resource, whole.resource);
    EXPECT_EQ(read[f].diagnostics, whole.diagnostics);
  }
}

}  // namespace
}  // namespace lingrove
