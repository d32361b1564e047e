#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "data/temp_dir.h"
#include "platform/atomic_file.h"

namespace tonalith {
namespace {

using testdata::TempDir;

std::string Slurp(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  return data;
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Files as other programs leave them must come back byte for byte when
// nothing in them changes.
TEST(IniFile, UnchangedFilesRoundTripByteForByte) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"LF, comments, blanks, spacing", "; written by hand\n[Options]\nOpen last file = 1\n\n# other comment\n[Files]\nLast=/x/y.mid\n"},
      {"CRLF as Windows writes", "[Options]\r\nMidi Channel Base=0\r\n\r\n[Files]\r\nSfArr folder=C:\\Users\\me\\Tonalith\\\r\n"},
      {"CP1252 text", "[Files]\r\nLast=C:\\M\xfasica\\Caf\xe9 \x80 \x93quoted\x94.mid\r\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[Karaoke]\nWindow Position=5, 5\n"},
      {"no final line break", "[A]\nx=1"},
      {"lines before the first section and odd lines", "stray line\n[A]\nno equals sign here\n=no key\nquoted=\"a b\" \n"},
      {"empty file", ""},
  };
  for (const auto& [what, text] : files) {
    TIniFile ini;
    ini.LoadFromText(text);
    EXPECT_EQ(ini.SaveToText(), text) << what;
    EXPECT_FALSE(ini.Modified()) << what;
  }
}

TEST(IniFile, ValuesAreRawAndTrimmed) {
  TIniFile ini;
  ini.LoadFromText("[S]\nquoted=\"a b\" \nlist= a;b,c\\d \nempty=\nk = v = w\n");
  EXPECT_EQ(ini.ReadString("S", "quoted", ""), "\"a b\"");
  EXPECT_EQ(ini.ReadString("S", "list", ""), "a;b,c\\d");
  EXPECT_EQ(ini.ReadRaw("S", "empty"), std::optional<std::string>(""));
  EXPECT_EQ(ini.ReadString("S", "k", ""), "v = w");
  EXPECT_EQ(ini.ReadRaw("S", "missing"), std::nullopt);
  EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
}

// Carriage returns before a line feed are part of the line break, however
// many; those ending a last line without one are the line's own. Either way
// a file saved again reads and saves the same, rather than losing one more
// carriage return each time.
TEST(IniFile, SavingTwiceGivesTheSameText) {
  const struct {
    const char* text;
    const char* saved;
  } cases[] = {
      {"[A]\r\nk=v\r\n[B]\r\r", "[A]\r\nk=v\r\n[B]\r\r"},
      {"[A]\nk=v\r", "[A]\nk=v\r"},
      {"[A]\r\n\r", "[A]\r\n\r"},
      {"[A]\nk=v\r\r\n[B]\r\r\n", "[A]\nk=v\n[B]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TIniFile ini;
    ini.LoadFromText(c.text);
    EXPECT_EQ(ini.SaveToText(), c.saved);
    EXPECT_EQ(ini.ReadString("A", "k", "v"), "v");
    TIniFile again;
    again.LoadFromText(ini.SaveToText());
    EXPECT_EQ(again.SaveToText(), c.saved);
  }
}

// Code-page text whose only bytes that are not UTF-8 go when it is written
// (a repeated section's header) is written as UTF-8: in the code page its
// bytes would read as other characters next time.
TEST(IniFile, CodePageTextThatWouldReadAsUtf8IsWrittenAsUtf8) {
  TIniFile ini;
  ini.LoadFromText("[A]\nk=\xC3\xB4\n[a]\x81\n");
  ASSERT_EQ(ini.Encoding(), TIniEncoding::Cp1252);
  ASSERT_EQ(ini.ReadString("A", "k", ""), "\xC3\x83\xC2\xB4");  // "Ã´"
  TIniFile again;
  again.LoadFromText(ini.SaveToText());
  EXPECT_EQ(again.ReadString("A", "k", ""), "\xC3\x83\xC2\xB4");
}

// A byte order mark followed by code-page text: written back, the mark stays,
// or the bytes after it would read as a different first line.
TEST(IniFile, AByteOrderMarkBeforeCodePageTextIsKept) {
  const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF[A]\xBD\r\n[B]\r\nk=v\r\n";
  TIniFile ini;
  ini.LoadFromText(text);
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"B"});
  EXPECT_EQ(ini.SaveToText(), text);
  TIniFile again;
  again.LoadFromText(ini.SaveToText());
  EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"B"});
}

TEST(IniFile, Cp1252FilesAreReadAsTextAndWrittenBackInTheirCodePage) {
  const std::string ansi = "[Files]\r\nLast=Caf\xe9 \x80.mid\r\n";
  TIniFile ini;
  ini.LoadFromText(ansi);
  EXPECT_EQ(ini.Encoding(), TIniEncoding::Cp1252);
  EXPECT_EQ(ini.ReadString("Files", "Last", ""), "Caf\xC3\xA9 \xE2\x82\xAC.mid");

  // New text that the code page can hold keeps the file in it.
  ini.WriteString("Files", "Track", "\xC3\x9C" "ber");  // "Über"
  EXPECT_EQ(ini.SaveToText(), "[Files]\r\nLast=Caf\xe9 \x80.mid\r\nTrack=\xDC" "ber\r\n");

  // Text it cannot hold turns the file into UTF-8 rather than losing it.
  ini.WriteString("Files", "Name", "\xE6\x97\xA5\xE6\x9C\xAC");  // Japanese
  TIniFile again;
  again.LoadFromText(ini.SaveToText());
  EXPECT_EQ(again.Encoding(), TIniEncoding::Utf8);
  EXPECT_EQ(again.ReadString("Files", "Last", ""), "Caf\xC3\xA9 \xE2\x82\xAC.mid");
  EXPECT_EQ(again.ReadString("Files", "Track", ""), "\xC3\x9C" "ber");
  EXPECT_EQ(again.ReadString("Files", "Name", ""), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(IniFile, LookupsIgnoreCaseAndWritesKeepTheFilesSpelling) {
  TIniFile ini;
  ini.LoadFromText("[PianoRoll]\nSnap To Grid=1\nGr\xC3\xB6\xC3\x9F" "e=3\n");
  EXPECT_TRUE(ini.SectionExists("Pianoroll"));
  EXPECT_TRUE(ini.ReadBool("pianoroll", "snap to grid", false));
  EXPECT_EQ(ini.ReadInteger("PIANOROLL", "GR\xC3\x96\xC3\x9F" "E", 0), 3);  // "GRÖßE"

  ini.WriteBool("pianoroll", "SNAP TO GRID", false);
  ini.WriteInteger("PIANOROLL", "Grid size", 4);
  EXPECT_EQ(ini.SaveToText(), "[PianoRoll]\nSnap To Grid=0\nGr\xC3\xB6\xC3\x9F" "e=3\nGrid size=4\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"PianoRoll"});
}

TEST(IniFile, NewKeysFollowTheLastKeyOfTheirSectionAndNewSectionsGoLast) {
  TIniFile ini;
  ini.LoadFromText("[B]\nz=1\n\n[A]\ny=2\n; trailing comment\n");
  ini.WriteString("B", "a", "3");  // before the blank line that separates B from A
  ini.WriteString("A", "b", "4");
  ini.WriteString("C", "k", "5");
  ini.WriteString("B", "z", "1");  // unchanged: no rewrite of that line
  EXPECT_EQ(ini.SaveToText(), "[B]\nz=1\na=3\n\n[A]\ny=2\nb=4\n; trailing comment\n[C]\nk=5\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(ini.ReadSection("b"), (std::vector<std::string>{"z", "a"}));
  const auto values = ini.ReadSectionValues("A");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"b", "4"}));
}

TEST(IniFile, ChangingAValueRewritesOnlyThatLine) {
  TIniFile ini;
  ini.LoadFromText("[Options]\r\nOne = 1\r\nTwo = 2\r\n");
  ini.WriteInteger("options", "two", 22);
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.SaveToText(), "[Options]\r\nOne = 1\r\nTwo=22\r\n");
}

TEST(IniFile, DeletingKeysAndSections) {
  TIniFile ini;
  ini.LoadFromText("[A]\nx=1\nX=2\ny=3\n[B]\nz=4\n[C]\nw=5\n");
  EXPECT_TRUE(ini.DeleteKey("a", "x"));  // every line of the key goes
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  EXPECT_FALSE(ini.DeleteKey("A", "x"));
  EXPECT_FALSE(ini.DeleteKey("Nope", "x"));
  EXPECT_TRUE(ini.EraseSection("b"));
  EXPECT_FALSE(ini.EraseSection("B"));
  EXPECT_EQ(ini.SaveToText(), "[A]\ny=3\n[C]\nw=5\n");
  // What stood after a removed key or section is still found, and written.
  EXPECT_EQ(ini.ReadInteger("a", "Y", 0), 3);
  EXPECT_EQ(ini.ReadInteger("c", "w", 0), 5);
  EXPECT_TRUE(ini.WriteInteger("C", "w", 6));
  EXPECT_TRUE(ini.WriteInteger("A", "x", 7));
  EXPECT_EQ(ini.SaveToText(), "[A]\ny=3\nx=7\n[C]\nw=6\n");
}

TEST(IniFile, ReplacingASectionKeepsItsPlaceAndLeavesEqualContentsAlone) {
  TIniFile ini;
  ini.LoadFromText("[A]\nx = 1\n; note\n[B]\nk=v\n[C]\ny=2\n");
  // The same entries: nothing changes, not even the blanks around "=".
  ini.ReplaceSection("a", {{"x", "1"}});
  EXPECT_FALSE(ini.Modified());
  // Other entries: written in the given order where the section stood.
  ini.ReplaceSection("B", {{"second", "2"}, {"first", "1"}});
  EXPECT_EQ(ini.SaveToText(), "[A]\nx = 1\n; note\n[B]\nsecond=2\nfirst=1\n[C]\ny=2\n");
  // None: the section goes; a new one goes last.
  ini.ReplaceSection("A", {});
  ini.ReplaceSection("D", {{"z", "3"}});
  EXPECT_EQ(ini.SaveToText(), "[B]\nsecond=2\nfirst=1\n[C]\ny=2\n[D]\nz=3\n");
}

TEST(IniFile, RepeatedSectionsReadAsOne) {
  TIniFile ini;
  ini.LoadFromText("[A]\nx=1\n[B]\ny=2\n[a]\nz=3\nx=9\n");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x", "z", "x"}));
  EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);  // the first occurrence wins
  EXPECT_EQ(ini.ReadInteger("A", "z", 0), 3);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
}

TEST(IniFile, LineBreaksInsideWrittenTextCannotInjectEntries) {
  TIniFile ini;
  ini.WriteString("Arrangement", "Name", "evil\r\n[Options]\r\nRunning=0");
  EXPECT_FALSE(ini.WriteString("A\nB", "k", "v"));  // names with a line break are refused
  EXPECT_FALSE(ini.WriteString("A", "k\ny", "v"));
  TIniFile again;
  again.LoadFromText(ini.SaveToText());
  EXPECT_FALSE(again.SectionExists("Options"));
  EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"Arrangement"});
  EXPECT_EQ(again.ReadString("Arrangement", "Name", ""), "evil  [Options]  Running=0");
}

// A name is written only when it reads back as itself: a key "[Files]" would
// later start a section and swallow the real one.
TEST(IniFile, NamesThatWouldNotReadBackAreRefused) {
  const struct {
    const char* section;
    const char* key;
    bool stored;
  } cases[] = {
      {"Options", "a=b", false},       {"Options", ";k", false},     {"Options", "#k", false},
      {"Options", "[Files]", false},   {"A]B", "k", false},          {"[Files]", "k", false},
      {"Options", " ", false},         {"", "k", false},             {"Options", "k\rx", false},
      {"VST Folders", "/opt/vst [x64]", true}, {"a=b;[c", "k;x]", true},
      {" Options\t", " k ", true},  // read back by the same names, blanks and all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key);
    TIniFile ini;
    ini.LoadFromText("[Files]\nLast=/x/y.mid\n");
    EXPECT_EQ(ini.WriteString(c.section, c.key, "v"), c.stored);
    EXPECT_EQ(TIniFile::NameProblem(c.section, true).empty() && TIniFile::NameProblem(c.key, false).empty(), c.stored);
    TIniFile again;
    again.LoadFromText(ini.SaveToText());
    EXPECT_EQ(again.ReadString("Files", "Last", ""), "/x/y.mid");
    if (c.stored) {
      EXPECT_EQ(again.ReadString(c.section, c.key, ""), "v");
    } else {
      EXPECT_EQ(ini.SaveToText(), "[Files]\nLast=/x/y.mid\n");
    }
    // Such a key given to a section that exists is left out as well.
    TIniFile replaced;
    replaced.LoadFromText("[Files]\nLast=/x/y.mid\n");
    replaced.ReplaceSection("Files", {{"Last", "/x/y.mid"}, {c.key, "v"}});
    again.LoadFromText(replaced.SaveToText());
    if (TIniFile::NameProblem(c.key, false).empty())
      EXPECT_EQ(again.ReadString("Files", c.key, ""), "v");
    else
      EXPECT_EQ(again.ReadSection("Files"), std::vector<std::string>{"Last"});
  }
}

TEST(IniFile, NumbersAndBooleans) {
  struct Case {
    const char* text;
    int32_t integer;  // with default -7
    bool boolean;     // with default true
  };
  const Case cases[] = {
      {"12", 12, true},
      {"-5", -5, true},
      {"+3", 3, true},
      {"0", 0, false},
      {"$FF", 255, true},
      {"0x10", 16, true},
      {"$FFFFFFFF", -1, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", INT32_MIN, true},
      {"2147483648", -7, true},
      {"12abc", -7, true},
      {"", -7, true},
      {"true", -7, true},
      {"False", -7, false},
      {"no", -7, false},
      {"yes", -7, true},
      {"maybe", -7, true},
  };
  for (const auto& c : cases) {
    TIniFile ini;
    ini.LoadFromText(std::string("[S]\nk=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "k", -7), c.integer) << c.text;
    EXPECT_EQ(ini.ReadBool("S", "k", true), c.boolean) << c.text;
  }
  TIniFile f;
  f.LoadFromText("[S]\na=2.25\nb=1,5\nc=x\n");
  EXPECT_DOUBLE_EQ(f.ReadFloat("S", "a", 0), 2.25);
  EXPECT_DOUBLE_EQ(f.ReadFloat("S", "b", 0), 1.5);
  EXPECT_DOUBLE_EQ(f.ReadFloat("S", "c", 9), 9);
  f.WriteFloat("S", "d", 0.015);
  EXPECT_DOUBLE_EQ(f.ReadFloat("S", "d", 0), 0.015);
}

TEST(IniFile, LoadingFromDisk) {
  TempDir dir;
  TIniFile missing;
  EXPECT_TRUE(missing.LoadFromFile(dir.File("none.ini")));
  EXPECT_FALSE(missing.Existed());
  EXPECT_TRUE(missing.ReadSections().empty());

  TIniFile folder;
  EXPECT_FALSE(folder.LoadFromFile(dir.path()));  // exists but is no file

  Spit(dir.File("a.ini"), "[A]\nx=1\n");
  TIniFile ini(dir.File("a.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_TRUE(ini.Existed());
  ini.WriteInteger("A", "y", 2);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(Slurp(dir.File("a.ini")), "[A]\nx=1\ny=2\n");
}

// A save that fails at any step leaves the old file exactly as it was, and no
// stray temporary file behind.
TEST(IniFile, FailedSaveLeavesTheOldFileIntact) {
  const TSaveStage stages[] = {TSaveStage::CreateTemp, TSaveStage::Write, TSaveStage::Sync, TSaveStage::Rename};
  // With files without a name, and with hidden names where there are none.
  for (const bool unnamed : {true, false})
  for (const TSaveStage failAt : stages) {
    TempDir dir;
    const std::string path = dir.File("Tonalith.ini");
    const std::string old = "[Options]\nRunning=1\nLanguage=1033\n";
    Spit(path, old);
    TIniFile ini(path);
    ASSERT_TRUE(ini.Load());
    for (int i = 0; i < 200; ++i) ini.WriteInteger("Big", "Key" + std::to_string(i), i);
    SetSaveFaultHook([failAt, unnamed](TSaveStage stage, const std::string&) {
      return stage == failAt || (!unnamed && stage == TSaveStage::Unnamed);
    });
    std::string error;
    EXPECT_FALSE(ini.UpdateFile(&error)) << static_cast<int>(failAt);
    SetSaveFaultHook({});
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Slurp(path), old) << static_cast<int>(failAt);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Tonalith.ini"}) << static_cast<int>(failAt);
    // The same object saves fine once the fault is gone.
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Slurp(path), ini.SaveToText());
  }
}

// The process dies half-way through writing: the settings file must still be
// the complete old one.
TEST(IniFileDeathTest, KillDuringSaveLeavesTheOldFileComplete) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  const std::string old = "[Options]\nRunning=1\n";
  Spit(path, old);
  EXPECT_EXIT(
      {
        TIniFile ini(path);
        ini.Load();
        for (int i = 0; i < 1000; ++i) ini.WriteString("Big", "Key" + std::to_string(i), std::string(50, 'x'));
        SetSaveFaultHook([](TSaveStage stage, const std::string&) -> bool {
          if (stage == TSaveStage::Write) ::_exit(3);
          return false;
        });
        ini.UpdateFile();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(Slurp(path), old);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Tonalith.ini"});  // no temporary file either
}

TEST(IniFile, SaveKeepsPermissionsAndFollowsSymbolicLinks) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  Spit(real, "[A]\nx=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  TIniFile ini(link);
  ASSERT_TRUE(ini.Load());
  ini.WriteInteger("A", "x", 2);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Slurp(real), "[A]\nx=2\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
} // namespace tonalith
