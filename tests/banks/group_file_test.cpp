// Group files: their lines, and the bank they build from presets of other
// banks of every format.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "banks/bank_test_support.h"
#include "banks/group_bank.h"
#include "banks/group_file.h"
#include "banks/sf2_riff.h"
#include "banks/sound_pool.h"
#include "data/bank404_builder.h"
#include "data/dls_builder.h"
#include "data/gus_builder.h"
#include "data/ogg_builder.h"
#include "data/temp_dir.h"
#include "data/wav_builder.h"
#include "platform/atomic_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::Bytes;
using testdata::TempDir;
using testdata::WriteFile;

// Writes the text's bytes unchanged; no line ending is added.
void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

// Volume defaults to 100; Line(5, "/b/Piano.sf2", "Grand", 0, 12, 80) formats as
// 005|/b/Piano.sf2|"Grand"|000:012|80, as the line test asserts.
std::string Line(int row, const std::string& path, const std::string& name, int bank, int program, int volume = 100) {
  return FormatGroupLine({row, path, name, static_cast<uint16_t>(bank), static_cast<uint16_t>(program), volume});
}

// A group file of melodic and percussion lines.
void WriteGroup(const std::string& path, const std::vector<std::string>& melodic,
                const std::vector<std::string>& percussion = {}) {
  // Keys run 0, 1, 2 … within each section, and the [Bank 128] section is written only when there
  // are percussion lines.
  std::string text = "[Bank 0]\n";
  for (size_t i = 0; i < melodic.size(); ++i) text += std::to_string(i) + "=" + melodic[i] + "\n";
  if (!percussion.empty()) text += "[Bank 128]\n";
  for (size_t i = 0; i < percussion.size(); ++i) text += std::to_string(i) + "=" + percussion[i] + "\n";
  WriteText(path, text);
}

// The pool is the program's one pool: each test leaves it empty.
class GroupBank : public ::testing::Test {
 protected:
  // NumTracks is the program's track count; at 0, Update(true) finds no bank used by a track.
  void SetUp() override { NumTracks = 0; }
  void TearDown() override {
    // Emptying the shared pool keeps banks loaded by one test from being found by the next.
    Sf2Pool.Clear();
    Sf2Pool.Update(true);
  }
  // Every sample of the group plays exactly the data its source bank holds.
  static void ExpectSourceData(TSf2Riff& group, const std::string& what) {
    // Samples are renumbered into the group, so each one is followed back through SourceBank and
    // SourceIndex to its origin and compared value for value.
    for (size_t i = 0; i < group.AllSamples.size(); ++i) {
      const RSampleData* s = group.GetRSampleDataPtr(i, true);
      ASSERT_TRUE(s->SourceBank) << what;
      const RSampleData* from = s->SourceBank->GetRSampleDataPtr(s->SourceIndex, true);
      ASSERT_NE(from, nullptr) << what;
      EXPECT_FALSE(s->Wave.empty()) << what << " sample " << i;
      EXPECT_TRUE(s->Wave == from->Wave) << what << " sample " << i;
    }
  }
  QuietBanks quiet_;
  TempDir dir_;
};

TEST(GroupFile, LinesAreParsedAndWrittenBack) {
  struct TCase {
    const char* value;
    bool percussion, ok;
    // Defaults for the fields a refused case leaves unset.
    int row = 0;
    const char* path = "";
    const char* name = "";
    int bank = 0, program = 0, volume = 100;
  };
  // Also covered: spaces around the path are kept while those around bank:program are not, rows
  // -01 and abc are refused, bank and program need a colon, program 128 is refused, a volume of 0
  // becomes 1 and a missing volume 100.
  const TCase cases[] = {
      {R"(000|/b/Piano.sf2|"Grand"|000:000|100)", false, true, 0, "/b/Piano.sf2", "Grand", 0, 0, 100},
      {R"(009|/b/GM.sf2|"Brush"|128:040|50)", true, true, 9, "/b/GM.sf2", "Brush", 128, 40, 50},
      {R"(127| /b/x.pat |"X"| 001:002 |1000)", false, true, 127, " /b/x.pat ", "X", 1, 2, 1000},
      // The drum-kit table has 16 rows, the programs 128.
      {R"(016|/b/GM.sf2|"Kit"|128:000|100)", true, false},
      {R"(128|/b/GM.sf2|"X"|000:000|100)", false, false},
      {R"(-01|/b/GM.sf2|"X"|000:000|100)", false, false},
      {R"(abc|/b/GM.sf2|"X"|000:000|100)", false, false},
      {R"(001|/b/GM.sf2|"X")", false, false},
      {R"(001|/b/GM.sf2|"X"|000-001|100)", false, false},
      {R"(001|/b/GM.sf2|"X"|000:128|100)", false, false},
      // A volume that is not a number plays unchanged; one out of range is limited.
      {R"(001|/b/GM.sf2|"X"|000:001|loud)", false, true, 1, "/b/GM.sf2", "X", 0, 1, 100},
      {R"(001|/b/GM.sf2|"X"|000:001|5000)", false, true, 1, "/b/GM.sf2", "X", 0, 1, 1000},
      {R"(001|/b/GM.sf2|"X"|000:001|0)", false, true, 1, "/b/GM.sf2", "X", 0, 1, 1},
      {R"(001|/b/GM.sf2|"X"|000:001)", false, true, 1, "/b/GM.sf2", "X", 0, 1, 100},
      // Quotes keep "|" inside a field; single quotes are plain text.
      {R"(002|"/b/a|b.sf2"|"Say ""hi"" | there"|000:002|100)", false, true, 2, "/b/a|b.sf2", R"(Say "hi" | there)", 0, 2, 100},
      {R"(003|/b/it's.sf2|"O'Neil"|000:003|100)", false, true, 3, "/b/it's.sf2", "O'Neil", 0, 3, 100},
  };
  for (const TCase& c : cases) {
    TGroupLine line;
    std::string why;
    // A refused line must explain itself in why; an accepted one is checked field by field, then
    // formatted and parsed again.
    ASSERT_EQ(ParseGroupLine(c.value, c.percussion, line, why), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(line.Row, c.row) << c.value;
    EXPECT_EQ(line.Path, c.path) << c.value;
    EXPECT_EQ(line.PresetName, c.name) << c.value;
    EXPECT_EQ(line.Bank, c.bank) << c.value;
    EXPECT_EQ(line.Program, c.program) << c.value;
    EXPECT_EQ(line.Volume, c.volume) << c.value;
    TGroupLine again;
    // The round trip must keep path and name exactly, quoted pipes and doubled quotes included.
    ASSERT_TRUE(ParseGroupLine(FormatGroupLine(line), c.percussion, again, why)) << FormatGroupLine(line);
    EXPECT_EQ(again.Path, line.Path);
    EXPECT_EQ(again.PresetName, line.PresetName);
  }
  EXPECT_EQ(Line(5, "/b/Piano.sf2", "Grand", 0, 12, 80), R"(005|/b/Piano.sf2|"Grand"|000:012|80)");
}

TEST(GroupFile, SavedAndLoaded) {
  QuietBanks quiet;
  TempDir dir;
  const std::string path = dir.File("g.sfgrp");
  // Comment lines and the [Notes] section must survive a save, while the old [Bank 0] content is
  // replaced.
  WriteText(path, "; made by hand\n[Notes]\nwho=me\n[Bank 0]\n0=old\n");
  TGroupFile group;
  group.Melodic = {{0, "/b/a.sf2", "A", 0, 0, 100}, {40, "/b/v.sf2", "Violin \"solo\"", 0, 40, 70}};
  group.Percussion = {{9, "/b/gm.sf2", "Brush", 128, 40, 100}};
  std::string error;
  ASSERT_TRUE(SaveGroupFile(path, group, error)) << error;
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, text));
  // Quotes inside a name are written doubled: Violin "solo" becomes "Violin ""solo""".
  EXPECT_EQ(text, "; made by hand\n[Notes]\nwho=me\n[Bank 0]\n0=000|/b/a.sf2|\"A\"|000:000|100\n"
                  "1=040|/b/v.sf2|\"Violin \"\"solo\"\"\"|000:040|70\n[Bank 128]\n0=009|/b/gm.sf2|\"Brush\"|128:040|100\n");
  TGroupFile back;
  std::vector<std::string> problems;
  ASSERT_TRUE(LoadGroupFile(path, back, problems, error)) << error;
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(back.Melodic.size(), 2u);
  EXPECT_EQ(back.Melodic[1].PresetName, "Violin \"solo\"");
  EXPECT_EQ(back.Melodic[1].Volume, 70);
  ASSERT_EQ(back.Percussion.size(), 1u);
  EXPECT_EQ(back.Percussion[0].Row, 9);

  // Reading stops at the first missing key; unusable lines are named.
  WriteText(path, "[Bank 128]\n0=020|/b/gm.sf2|\"X\"|128:000|100\n1=000|/b/gm.sf2|\"Y\"|128:000|100\n"
                  "3=001|/b/gm.sf2|\"Z\"|128:001|100\n");
  // Key 0 holds drum row 20, past the 16 drum-kit rows, so it becomes a problem; key 1 loads; key
  // 2 is absent, so key 3 is never read.
  ASSERT_TRUE(LoadGroupFile(path, back, problems, error)) << error;
  ASSERT_EQ(back.Percussion.size(), 1u);
  EXPECT_EQ(back.Percussion[0].PresetName, "Y");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("drum-kit row \"020\""), std::string::npos) << problems[0];

  WriteText(path, "[Something]\na=b\n");
  // A file with no bank section is refused as not a group file.
  EXPECT_FALSE(LoadGroupFile(path, back, problems, error));
  EXPECT_NE(error.find("not a group file"), std::string::npos) << error;
  // Saving into a folder that does not exist fails with the access message.
  EXPECT_FALSE(SaveGroupFile(dir.File("no/such/folder/g.sfgrp"), group, error));
  EXPECT_NE(error.find("Could not write to Group file - access forbidden"), std::string::npos) << error;
}

TEST_F(GroupBank, CopiesPresetsInstrumentsAndSamples) {
  // WriteFile returns the path it wrote, which the group lines use as the source.
  const std::string small = WriteFile(dir_.File("small.sf2"), banktest::SmallBank().Build());
  testdata::GusPatch patch;
  patch.instruments.resize(1);
  patch.instruments[0].name = "Tone";
  testdata::GusSample gs;
  gs.data = testdata::GusWave16(banktest::Ramp(64, 300));
  patch.instruments[0].layers[0] = {gs, gs};
  WriteFile(dir_.File("tone.pat"), patch.Build());
  const std::string group = dir_.File("test.sfgrp");
  // The lines cover one SoundFont at two volumes, a patch named relative to the group file, a
  // plugin path, a missing file, a missing program and one drum kit.
  WriteGroup(group,
             {Line(0, small, "Grand", 0, 0), Line(1, small, "Bright", 0, 1, 50),
              Line(5, "tone.pat", "Tone", 0, 0),  // beside the group file
              Line(6, "/usr/lib/vst/synth.so", "VSTI", 0, 0), Line(7, dir_.File("gone.sf2"), "Gone", 0, 0),
              Line(8, small, "Nope", 0, 99)},
             {Line(9, small, "Standard", 128, 0)});

  TSf2Riff bank(group, false);
  ASSERT_EQ(bank.FileType, ftGroup) << bank.LastError;
  EXPECT_EQ(bank.INAM, "test.sfgrp");
  // Seven presets: every melodic line, failed ones included, plus the kit.
  ASSERT_EQ(bank.Presets.size(), 7u);
  const TSf2Riff* source = Sf2Pool.GetSF(small, false);
  ASSERT_NE(source, nullptr);

  const RPresetData& grand = bank.Presets[0];
  // A copied preset is named after its line's name and its source's file name; its Sf2 is the
  // group, not the source.
  EXPECT_EQ(grand.Name, "Grand (small.sf2)");
  EXPECT_EQ(grand.Bank, 0);
  EXPECT_EQ(grand.Program, 0);
  EXPECT_EQ(grand.Sf2, &bank);
  ASSERT_TRUE(grand.GroupLink);
  EXPECT_EQ(grand.GroupLink->LinkedBank.get(), source) << "the source comes from the pool";
  // LinkVolume is the line's volume over 100: 100 gives 1.0 and 50 gives 0.5.
  EXPECT_FLOAT_EQ(grand.GroupLink->LinkVolume, 1.0f);
  EXPECT_EQ(grand.numLayers, source->Presets[0].numLayers);
  const RPresetData& bright = bank.Presets[1];
  EXPECT_FLOAT_EQ(bright.GroupLink->LinkVolume, 0.5f);
  EXPECT_EQ(bright.Layers[0].numMods, 1) << "the global layer's modulator is copied";
  // One instrument (Piano) and its two samples serve both presets.
  EXPECT_EQ(bright.Layers[1].InstIndex, grand.Layers[1].InstIndex);
  EXPECT_EQ(bank.Presets[2].Name, "Tone (tone.pat)");
  // The group's program comes from the line's row, not from the source: row 5 gives program 5.
  EXPECT_EQ(bank.Presets[2].Program, 5);

  const RPresetData& vst = bank.Presets[3];
  EXPECT_EQ(vst.Name, "VSTI: /usr/lib/vst/synth.so");
  // A plugin line gets a preset named after its path, with one layer and a GroupLink holding no
  // bank.
  EXPECT_EQ(vst.numLayers, 1);
  ASSERT_TRUE(vst.GroupLink);
  EXPECT_FALSE(vst.GroupLink->LinkedBank);
  EXPECT_EQ(bank.Presets[4].Name, "NOT FOUND");
  EXPECT_EQ(bank.Presets[5].Name, "NOT FOUND");
  // Each line that can't be served asks Ignore or Abort once; reading goes on, since later lines
  // still produce presets.
  EXPECT_EQ(quiet_.ask.asked,
            (std::vector<std::string>{"Could not read SoundFont \"" + dir_.File("gone.sf2") + "\".\nIgnore and continue or Abort?",
                                      "Could not find Program 000:099 for Preset Nope.\nIgnore and continue or Abort?"}));
  const RPresetData& kit = bank.Presets[6];
  EXPECT_EQ(kit.Bank, 128);
  EXPECT_EQ(kit.Program, 40);
  EXPECT_EQ(kit.Name, "Standard (small.sf2)");

  // Piano, Tone and Kit; Kit's sample is one Piano has already.
  EXPECT_EQ(bank.numInsts, 3);
  ASSERT_EQ(bank.INSTEX.size(), 4u);
  EXPECT_STREQ(bank.INSTEX[2].achInstName, "Kit");
  EXPECT_EQ(bank.AllSamples.size(), 4u);
  for (const RPresetData& p : bank.Presets)
    for (size_t l = 1; l < p.Layers.size(); ++l) {
      // Every layer points to the group's own copy of its instrument, and its instrument generator
      // holds that same index.
      ASSERT_EQ(p.Layers[l].InstData, &bank.INSTEX[static_cast<size_t>(p.Layers[l].InstIndex)].InstDat) << p.Name;
      EXPECT_EQ(p.Layers[l].Gens[instrument].genAmount.wAmount, p.Layers[l].InstIndex) << p.Name;
    }
  ExpectSourceData(bank, "group");
  RPresetData* found = nullptr;
  // The drum line is found in the group as bank 128, program 40.
  ASSERT_TRUE(bank.GetRPresetData(128, 40, true, true, found, false));
  EXPECT_EQ(found, &bank.Presets[6]);

  // Abort stops the reading; what was read stays.
  quiet_.ask.script = {mrAbort};
  TSf2Riff aborted(group, false);
  ASSERT_EQ(aborted.FileType, ftGroup) << aborted.LastError;
  ASSERT_EQ(aborted.Presets.size(), 5u);
  EXPECT_EQ(aborted.Presets[4].Name, "NOT FOUND");
}

// Whatever a source format does with its data (decoded into memory, wider
// values converted, data in files of their own), the group plays them.
TEST_F(GroupBank, PlaysTheDataOfEverySourceFormat) {
  // The ramp feeds most sources, so each format's decoded data can be checked against the same
  // numbers.
  std::vector<int16_t> ramp = banktest::Ramp(400, 150, -30000);
  testdata::DlsBuilder dls;
  dls.AddWave("w", ramp);
  // One instrument with one default region, as program 3.
  dls.instruments.push_back({"Inst", 0, 3, {}, {{}}});
  testdata::DlsBuilder gig = testdata::GigaSamplerFixture(3);
  // Widening the fixture's waves to 24 bits makes the reader convert them.
  for (auto& w : gig.waves) w.bits = 24;
  testdata::GusPatch patch;
  patch.instruments.resize(1);
  testdata::GusSample gs8;
  gs8.modes = 0;  // 8-bit
  gs8.data = Bytes(300, 0x40);
  patch.instruments[0].layers[0] = {gs8};
  testdata::Bank404 b404;
  b404.patches = {{"Keys", std::vector<float>(35, 0.0f)}};
  b404.keyMaps = {{0, {{0, 0, 127}}}};
  b404.samples.push_back({"s", 0, ramp});
  Bytes wav24;
  // Each 24-bit frame is a 0x5A low byte followed by the 16-bit ramp value, so dropping the low
  // byte gives the ramp back exactly.
  for (int16_t v : ramp) wav24.insert(wav24.end(), {0x5A, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  WriteFile(dir_.File("w24.wav"), testdata::WavFileOf(1, 1, 24, 22050, wav24));
  WriteFile(dir_.File("tone.ogg"), testdata::OggVorbisFile(2, 22050, ramp));
  // The SFZ regions refer to the 24-bit WAV and the Ogg Vorbis file by paths beside the SFZ.
  WriteText(dir_.File("w.sfz"), "<region> sample=w24.wav key=60\n<region> sample=tone.ogg key=61\n");
  WriteFile(dir_.File("stereo.wav"), testdata::Wav16(2, ramp));

  struct TSource {
    std::string file;
    Bytes bytes;
    int program;
  };
  testdata::Sf2Builder sf2 = banktest::SmallBank();
  sf2.headers[0].type = stRight;  // a stereo pair, each half naming the other
  sf2.headers[0].link = 1;
  sf2.headers[1].type = stLeft;
  sf2.headers[1].link = 0;
  const TSource sources[] = {
      {"a.sf2", sf2.Build(), 0},
      {"a.dls", dls.Build(), 3},
      {"a.gig", gig.Build(), 5},  // stereo, 24-bit
      {"a.pat", patch.Build(), 0},
      {"a.404", b404.Build(), 0},
      {"w.sfz", {}, 0},
      {"stereo.wav", {}, 0},
  };
  for (const TSource& s : sources) {
    // The SFZ and stereo WAV files were written above, so only built banks are written here.
    if (!s.bytes.empty()) WriteFile(dir_.File(s.file), s.bytes);
    // The group file is rewritten for each source with a single line and that source's program.
    WriteGroup(dir_.File("g.sfgrp"), {Line(0, dir_.File(s.file), "P", 0, s.program)});
    TSf2Riff group(dir_.File("g.sfgrp"), false);
    ASSERT_EQ(group.FileType, ftGroup) << s.file << ": " << group.LastError;
    ASSERT_EQ(group.Presets[0].Name, "P (" + s.file + ")") << s.file;
    ASSERT_FALSE(group.AllSamples.empty()) << s.file;
    ExpectSourceData(group, s.file);
    // The same data as a bank of its own, read apart from the pool.
    TSf2Riff alone(dir_.File(s.file), false);
    for (const RSampleData& g : group.AllSamples) {
      // SourceIndex is the sample's index in its source bank, so the same sample is taken from the
      // bank read on its own.
      const RSampleData* own = alone.GetRSampleDataPtr(g.SourceIndex, true);
      EXPECT_TRUE(own->Wave == g.Wave) << s.file << " " << g.Name;
      EXPECT_EQ(g.NumSamples, own->NumSamples) << s.file;
      if (g.SampleType == stRight || g.SampleType == stLeft) {
        // The pair stays a pair in the group's own numbering.
        ASSERT_LT(g.SampleLink, group.AllSamples.size()) << s.file;
        // The partner's SourceIndex matches the source's own link, and the partner links back, so
        // the pair is renumbered consistently.
        EXPECT_EQ(group.AllSamples[g.SampleLink].SourceIndex, own->SampleLink) << s.file;
        EXPECT_EQ(group.AllSamples[g.SampleLink].SampleLink, g.Indx) << s.file;
      }
      if (s.file == "stereo.wav") {
        EXPECT_EQ(g.SampleType, stInterleaved);
      }
    }
    // Saved as a SoundFont, the group's samples are written with their data.
    std::string saved = dir_.File("saved.sf2");
    // Saving must put the sample data into the new file, not references to the source.
    ASSERT_TRUE(group.WriteFile(saved, false, false)) << s.file << ": " << group.LastError;
    TSf2Riff back(saved, false);
    ASSERT_EQ(back.FileType, ftSoundFont) << s.file;
    const RSampleData* first = back.GetRSampleDataPtr(0, true);
    // Interleaved samples are left out of the comparison of saved data.
    if (group.AllSamples[0].SampleType != stInterleaved) {
      EXPECT_TRUE(first->Wave == group.AllSamples[0].Wave) << s.file;
    }
    // Clearing the pool makes the next source's group load fresh instead of reusing this g.sfgrp
    // entry.
    Sf2Pool.Clear();
  }
}

TEST_F(GroupBank, RefusesCircularReferences) {
  const std::string small = WriteFile(dir_.File("small.sf2"), banktest::SmallBank().Build());
  // A relative path resolves beside the group file, so "self.sfgrp" names the group itself.
  WriteGroup(dir_.File("self.sfgrp"), {Line(0, "self.sfgrp", "Me", 0, 0), Line(1, small, "Grand", 0, 0)});
  TSf2Riff self(dir_.File("self.sfgrp"), false);
  ASSERT_EQ(self.FileType, ftGroup) << self.LastError;
  // The refused line still takes its place as NOT FOUND; the next line is read normally.
  ASSERT_EQ(self.Presets.size(), 2u);
  EXPECT_EQ(self.Presets[0].Name, "NOT FOUND");
  EXPECT_EQ(self.Presets[1].Name, "Grand (small.sf2)");
  EXPECT_TRUE(quiet_.Logged("Circular reference: the group file cannot reference itself!"));

  // a → b → a: b's line back to a is refused while a is being read.
  WriteGroup(dir_.File("a.sfgrp"), {Line(0, dir_.File("b.sfgrp"), "B", 0, 0)});
  WriteGroup(dir_.File("b.sfgrp"), {Line(0, dir_.File("a.sfgrp"), "A", 0, 0), Line(1, small, "Bright", 0, 1, 50)});
  TSf2Riff a(dir_.File("a.sfgrp"), false);
  ASSERT_EQ(a.FileType, ftGroup) << a.LastError;
  EXPECT_TRUE(quiet_.Logged("refers back to this one")) << "the cycle is named";
  EXPECT_TRUE(quiet_.ask.asked.empty()) << "a refused reference is not a file that cannot be read";

  // A group over a group: the volumes multiply, the data come from the end.
  WriteGroup(dir_.File("outer.sfgrp"), {Line(3, dir_.File("b.sfgrp"), "Bright", 0, 1, 50)});
  TSf2Riff outer(dir_.File("outer.sfgrp"), false);
  ASSERT_EQ(outer.Presets.size(), 1u);
  EXPECT_EQ(outer.Presets[0].Name, "Bright (b.sfgrp)");
  // Volumes multiply level by level: 50 % of the Bright line's 50 % gives 0.25.
  EXPECT_FLOAT_EQ(outer.Presets[0].GroupLink->LinkVolume, 0.25f);
  ExpectSourceData(outer, "outer");
}

TEST_F(GroupBank, PoolKeepsSourcesWhileAGroupHoldsThemAndRereadsTheGroup) {
  const std::string small = WriteFile(dir_.File("small.sf2"), banktest::SmallBank().Build());
  const std::string path = dir_.File("g.sfgrp");
  WriteGroup(path, {Line(0, small, "Grand", 0, 0)});
  std::shared_ptr<TSf2Riff> group = Sf2Pool.GetShared(path, false);
  ASSERT_TRUE(group);
  // Both the group and its source are in the pool.
  EXPECT_EQ(Sf2Pool.Sf2List().size(), 2u);
  // No track uses either bank, but the group holds its source.
  Sf2Pool.Update(true);
  EXPECT_EQ(Sf2Pool.Sf2List().size(), 2u);
  TSf2Riff* source = Sf2Pool.GetSF(small, false);
  TSf2Riff* before = source;
  // DeleteSF does not remove the bank while the group holds it.
  Sf2Pool.DeleteSF(source);
  EXPECT_EQ(source, before) << "a held bank stays";

  // The source changes on disk: it is read again, and so is the group.
  testdata::Sf2Builder changed = banktest::SmallBank();
  // Every sample value becomes 1234, so a reread shows in the data.
  changed.samples.assign(changed.samples.size(), 1234);
  WriteFile(small, changed.Build());
  banktest::TouchLater(small);
  // CheckChanged must find the changed source and reread the group that links to it.
  EXPECT_TRUE(Sf2Pool.CheckChanged(true));
  EXPECT_TRUE(group->Updated);
  ASSERT_EQ(group->Presets.size(), 1u);
  // The source is reread in place: the group still links to the same object.
  EXPECT_EQ(group->Presets[0].GroupLink->LinkedBank.get(), before);
  const RSampleData* s = group->GetRSampleDataPtr(0, true);
  ASSERT_FALSE(s->Wave.empty());
  // The group's sample now carries the new values.
  EXPECT_EQ(s->Wave[5], 1234);

  // Dropping the last reference lets Update remove the group and, with it, the source it held.
  group.reset();
  Sf2Pool.Update(true);
  EXPECT_TRUE(Sf2Pool.Sf2List().empty()) << "the source goes with the last group that held it";
}

TEST_F(GroupBank, MissingOrForeignFilesFail) {
  TSf2Riff missing(dir_.File("none.sfgrp"), false);
  // A missing group file fails with a format error.
  EXPECT_EQ(missing.FileType, ftFailed);
  EXPECT_EQ(missing.ReadResult, brBadFormat);
  WriteText(dir_.File("notes.sfgrp"), "hello\n");
  TSf2Riff foreign(dir_.File("notes.sfgrp"), false);
  EXPECT_EQ(foreign.FileType, ftFailed);
  EXPECT_NE(foreign.LastError.find("not a group file"), std::string::npos) << foreign.LastError;
}

} // namespace
} // namespace tonalith
