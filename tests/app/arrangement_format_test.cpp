// The value forms of arrangement files: lists, numbers in any locale's
// form, a track's program entries, effect slots and automation points.
#include <gtest/gtest.h>

#include <clocale>

#include "app/arrangement_format.h"
#include "app/settings_keys.h"

namespace tonalith {
namespace {

// Items are split at commas, blanks and line ends are trimmed, empty items and a trailing comma
// give nothing, and either quote keeps its commas.
TEST(ArrangementFormat, ListsDropEmptyItemsBlanksAndKeepQuotedText) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {",1,1,0", {"1", "1", "0"}},
      {"2,1,3", {"2", "1", "3"}},
      {" 1 ,\r\n 2,,3, ", {"1", "2", "3"}},
      {"\"a, b\",'c,d',e", {"a, b", "c,d", "e"}},
      {"127,0,0,0,0,1,-1,255,2,", {"127", "0", "0", "0", "0", "1", "-1", "255", "2"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitList(c.text), c.items) << c.text;
}

// Either separator, surrounding blanks and a plus sign are accepted; a second separator, text and
// inf are rejected.
TEST(ArrangementFormat, DecimalsReadWithPointOrCommaAndAreWrittenWithPoint) {
  EXPECT_EQ(ParseDecimal("1.25"), 1.25);
  EXPECT_EQ(ParseDecimal("1,25"), 1.25);
  EXPECT_EQ(ParseDecimal(" +0.5 "), 0.5);
  EXPECT_FALSE(ParseDecimal("1.2.3"));
  EXPECT_FALSE(ParseDecimal("abc"));
  EXPECT_FALSE(ParseDecimal("inf"));
  // A locale with a decimal comma changes nothing in what is written.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    // A locale not installed on the machine is skipped.
    if (!std::setlocale(LC_NUMERIC, locale)) continue;
    EXPECT_EQ(FormatDecimal(1.25, 2), "1.25") << locale;
    // A tempo point is written as value;time.
    EXPECT_EQ(FormatTempoPoint({480, FloatToBits(0.875f)}), "0.875;480") << locale;
    EXPECT_EQ(ParseTempoPoint("1,5;96")->Value, FloatToBits(1.5f)) << locale;
  }
  std::setlocale(LC_NUMERIC, previous.c_str());
}

// Entries are file>bank:preset separated by "; ", and an entry without a file uses the one before
// it; TakeProgItem consumes the text it reads from rest.
TEST(ArrangementFormat, ProgramEntriesNameTheirFileOnlyWhenItChanges) {
  std::string rest = "C:\\Banks\\A.sf2>0:5; 0:33; D:\\B.sfz>128:0";
  std::vector<TProgItem> items;
  for (TProgItem item; TakeProgItem(rest, item);) items.push_back(item);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].HasFile);
  EXPECT_EQ(items[0].File, "C:\\Banks\\A.sf2");
  EXPECT_EQ(items[0].Bank + ":" + items[0].Preset, "0:5");
  EXPECT_FALSE(items[1].HasFile);
  EXPECT_EQ(items[1].Bank + ":" + items[1].Preset, "0:33");
  EXPECT_EQ(items[2].File, "D:\\B.sfz");
  EXPECT_EQ(items[2].Bank + ":" + items[2].Preset, "128:0");

  // Our own paths, a ";" in a name (stored as "?") and a ">" in a name.
  const std::vector<TProgEntryOut> out = {
      {"/banks/semi;colon.sf2", 0, 5}, {"/banks/semi;colon.sf2", 0, 33}, {"/banks/a>b.sf2", 128, 16}};
  // The file is written only when it changes, and ";" in a name is written as "?" and read back as
  // ";".
  const std::string text = FormatSf2Prog(out);
  EXPECT_EQ(text, "/banks/semi?colon.sf2>0:5; 0:33; /banks/a>b.sf2>128:16");
  rest = text;
  std::vector<TProgItem> back;
  for (TProgItem item; TakeProgItem(rest, item);) back.push_back(item);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].File, "/banks/semi;colon.sf2");
  // A ">" inside the name survives the round trip.
  EXPECT_EQ(back[2].File, "/banks/a>b.sf2");
  EXPECT_EQ(back[2].Bank + ":" + back[2].Preset, "128:16");

  // A file without numbers takes the rest of the text; numbers without ":"
  // are no numbers.
  rest = "C:\\Only.sf2";
  TProgItem item;
  ASSERT_TRUE(TakeProgItem(rest, item));
  EXPECT_EQ(item.File, "C:\\Only.sf2");
  EXPECT_FALSE(item.HasNumbers);
  EXPECT_TRUE(rest.empty());
  // "17" has no ":", so it is read as an item without numbers, and "0:4" follows.
  rest = "17; 0:4";
  ASSERT_TRUE(TakeProgItem(rest, item));
  EXPECT_FALSE(item.HasNumbers);
  ASSERT_TRUE(TakeProgItem(rest, item));
  EXPECT_EQ(item.Preset, "4");
  // False once rest is used up.
  EXPECT_FALSE(TakeProgItem(rest, item));
}

// The newer form is file?checked?program?replace?left?top; the older one is
// file?checked"program^replace;left,top.
TEST(ArrangementFormat, EffectValuesInBothForms) {
  const auto now = ParseEffectValue("/vst/echo.so?1?7?0?120?-40");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->File, "/vst/echo.so");
  EXPECT_TRUE(now->Checked);
  EXPECT_EQ(now->Program, 7);
  EXPECT_FALSE(now->Replace);
  EXPECT_EQ(now->Left, 120);
  EXPECT_EQ(now->Top, -40);

  const auto old = ParseEffectValue("C:\\VST\\Echo.dll?1\"3^0;10,20");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->File, "C:\\VST\\Echo.dll");
  EXPECT_TRUE(old->Checked);
  EXPECT_EQ(old->Program, 3);
  EXPECT_FALSE(old->Replace);
  EXPECT_EQ(old->Left, 10);
  EXPECT_EQ(old->Top, 20);

  // With only the checked flag given, Replace defaults to true and Left to -1.
  const auto bare = ParseEffectValue("Echo.dll?0");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->Checked);
  EXPECT_TRUE(bare->Replace);
  EXPECT_EQ(bare->Left, -1);
  for (const char* bad : {"", "?1", "Echo.dll?1\"x", "Echo.dll?1;10", "a?1?x?0?0?0"})
    EXPECT_FALSE(ParseEffectValue(bad)) << bad;
}

TEST(ArrangementFormat, AutomationPointsAndVersions) {
  EXPECT_EQ(ParseVolumePoint("80;96"), (TAutoPar{96, 80}));
  // Only the first 9 digits of the time are read.
  EXPECT_EQ(ParseVolumePoint("80;1234567890123"), (TAutoPar{123456789, 80}));  // at most 9 digits of time
  EXPECT_FALSE(ParseVolumePoint("80"));
  EXPECT_FALSE(ParseVolumePoint("x;96"));
  // A volume value of 400 is out of range and rejected.
  EXPECT_FALSE(ParseVolumePoint("400;96"));
  EXPECT_EQ(FormatVolumePoint({96, 80}), "80;96");
  EXPECT_EQ(FormatTempoPoint({96, FloatToBits(1.25f)}), "1.25;96");
  EXPECT_EQ(ParseTempoPoint("1.25;96"), (TAutoPar{96, FloatToBits(1.25f)}));
  EXPECT_FALSE(ParseTempoPoint("0;96"));  // not a factor the panel allows

  // Our version 0.1 would read as older than every threshold: the files we
  // write say the newest format.
  EXPECT_GE(ArrVersionOfProgram(), kArrNewestFormat);
  // The written version text reads back as the program's number.
  EXPECT_EQ(ParseArrVersion(ArrVersionText()), ArrVersionOfProgram());
  EXPECT_EQ(ParseArrVersion("1711"), 1711);
  // A version with a decimal point is not a valid version number.
  EXPECT_FALSE(ParseArrVersion("1.711"));
}

} // namespace
} // namespace tonalith
