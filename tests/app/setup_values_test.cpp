/*
 * Tests the value layer behind the setup dialog. LoadSetupValues turns stored keys and the present
 * devices into a TSetupValues, with fallbacks and clamping. SaveSetupValues and StoreSetupValues
 * write the values back together with the settings-file choice, and WriteImmediate writes single
 * keys at once. Caption and conversion helpers, language listing, moving arrangements to a new
 * folder, folder captions and tuning-scale editing are covered as well. Loaded writes INI text
 * into a fresh folder and loads it, Devices builds lists of fake device names, and TRecordingAsk
 * records each dialog.
 */
#include "app/setup_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "app/settings_store.h"
#include "app/tuning_scale_edit.h"
#include "app/tuning_scales.h"
#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;
using testdata::TempDir;

void Put(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteFileAtomic(path, data)); }

class TRecordingAsk final : public TAsk {
 public:
  TRecordingAsk() : previous_(SetAsk(this)) {}
  ~TRecordingAsk() override { SetAsk(previous_); }
  int Question(DlgType type, const std::string& text, unsigned, int quiet) override {
    shown.push_back({type, text});
    // Returns its quiet argument as the answer, rather than a fixed button.
    return quiet;
  }
  std::vector<std::pair<DlgType, std::string>> shown;

 private:
  TAsk* previous_;
};

// Output i is named "alsa:out i" and input i "alsa:in i", so tests can check which device was
// matched.
TSetupDevices Devices(int outputs, int midiInputs) {
  TSetupDevices d;
  for (int i = 0; i < outputs; ++i) d.AudioOutputs.push_back("alsa:out " + std::to_string(i));
  for (int i = 0; i < midiInputs; ++i) d.MidiInputs.push_back("alsa:in " + std::to_string(i));
  return d;
}

// Members are initialised in declaration order: the folder, the file path inside it, the store on
// that path, then the values.
struct Loaded {
  TempDir dir;
  std::string ini = dir.File("Tonalith.ini");
  TSettingsStore store{ini};
  TSetupValues values;
  explicit Loaded(const std::string& text, const TSetupDevices& devices = Devices(2, 3)) {
    // Empty text writes no file, so loading falls back to defaults.
    if (!text.empty()) Put(ini, text);
    EXPECT_TRUE(LoadSetupValues(store, devices, values));
  }
};

// The stored values the dialog reads differently from how they are stored.
TEST(SetupValues, StoredValuesAsTheDialogShowsThem) {
  // Each case names itself for SCOPED_TRACE, gives the INI text, and checks the loaded values with
  // a plain function.
  struct Case {
    const char* name;
    std::string ini;
    void (*check)(const TSetupValues&);
  };
  const Case cases[] = {
      {"a file without keys gives the defaults", "",
       [](const TSetupValues& v) {
         EXPECT_TRUE(v.CutShort);
         EXPECT_EQ(v.CutShortSlider, 0);
         EXPECT_EQ(v.SampleRateIndex, 2);
         EXPECT_EQ(v.BufferSizeIndex, 3);
         EXPECT_EQ(v.BufferNumber, 4);
         EXPECT_EQ(v.MaxPolyphony, "512");
         EXPECT_EQ(v.MetronomeVolume, 50);
         EXPECT_TRUE(v.OpenLastFile);
         EXPECT_FALSE(v.ChannelBase1);
       }},
      {"cut-short time of -0.115", "[Options]\nNote Cut Short Time=" + std::to_string(FloatToBits(-0.115f)) + "\n",
       [](const TSetupValues& v) {
         EXPECT_FALSE(v.CutShort);
         // A negative stored time turns cutting short off. 115 ms is slider step 4: 15 + 4 × 25,
         // as the captions at 760 and 761 confirm.
         EXPECT_EQ(v.CutShortSlider, 4);
         EXPECT_EQ(CutShortCaption(v.CutShortSlider), "115 ms");
       }},
      {"sample rate 32000", "[Options]\nOutput sample rate=32000\n",
       [](const TSetupValues& v) { EXPECT_EQ(SampleRateOfIndex(v.SampleRateIndex), 44100); }},
      {"only Render quality 0", "[Options]\nRender quality=0\n",
       [](const TSetupValues& v) { EXPECT_EQ(SampleRateOfIndex(v.SampleRateIndex), 22050); }},
      {"sample rate 0 falls back to Render quality", "[Options]\nOutput sample rate=0\nRender quality=3\n",
       [](const TSetupValues& v) { EXPECT_EQ(SampleRateOfIndex(v.SampleRateIndex), 44100); }},
      {"sample rate 96000", "[Options]\nOutput sample rate=96000\n",
       [](const TSetupValues& v) { EXPECT_EQ(v.SampleRateIndex, 4); }},
      {"buffer size -1 and number 1", "[Options]\nSmall Buffer Size=-1\nSmall Buffer Number=1\n",
       [](const TSetupValues& v) {
         // A buffer size of -1 selects 3072 samples, and a buffer number of 1 is raised to 4.
         EXPECT_EQ(BufferSamples()[static_cast<size_t>(v.BufferSizeIndex)], 3072);
         EXPECT_EQ(v.BufferNumber, 4);
       }},
      {"no empty bars allowed unticks the check", "[Options]\nMaxNum Empty Bars=0\nCheck Empty Bars=1\n",
       [](const TSetupValues& v) { EXPECT_FALSE(v.CheckEmptyBars); }},
      {"empty-bar check kept with a number", "[Options]\nMaxNum Empty Bars=2\nCheck Empty Bars=1\n",
       [](const TSetupValues& v) { EXPECT_TRUE(v.CheckEmptyBars); }},
      {"channel base above 0", "[Options]\nMidi Channel Base=5\n",
       [](const TSetupValues& v) { EXPECT_TRUE(v.ChannelBase1); }},
      {"polyphony not offered", "[Options]\nMax polyphony=64\n",
       [](const TSetupValues& v) { EXPECT_EQ(v.MaxPolyphony, "512"); }},
      {"root key above B", "[Options]\nDefault Tuning root key=12\n",
       [](const TSetupValues& v) { EXPECT_EQ(v.DefaultRootKey, 0); }},
      {"old Show Play Controls", "[Options]\nShow Play Controls=0\n",
       [](const TSetupValues& v) { EXPECT_FALSE(v.ShowPlayControls); }},
      {"renumbered output found by name", "[Options]\nAudioOutputPort=0\nAudioOutputPortName=alsa:out 1\n",
       [](const TSetupValues& v) { EXPECT_EQ(v.AudioOutputIndex, 2); }},
      {"output number gone", "[Options]\nAudioOutputPort=7\n",
       [](const TSetupValues& v) {
         EXPECT_EQ(v.AudioOutputIndex, 0);
         EXPECT_EQ(v.AudioOutputName, "");
       }},
      {"output by number gets its name", "[Options]\nAudioOutputPort=1\n",
       [](const TSetupValues& v) {
         EXPECT_EQ(v.AudioOutputIndex, 2);
         EXPECT_EQ(v.AudioOutputName, "alsa:out 1");
       }},
      {"an unknown device name is kept", "[Options]\nAudioOutputPortName=null\n",
       [](const TSetupValues& v) {
         EXPECT_EQ(v.AudioOutputIndex, 0);
         EXPECT_EQ(v.AudioOutputName, "null");
       }},
      {"MIDI inputs out of range", "[Options]\nMidiInputPort0=9\nMidiInputPort1=1\n",
       [](const TSetupValues& v) {
         // 9 lies beyond the three inputs and is dropped; the valid 1 ends up in the first slot
         // and the second is cleared to -1.
         EXPECT_EQ(v.MidiInputPort0, 1);
         EXPECT_EQ(v.MidiInputPort1, -1);
       }},
      {"one MIDI port twice", "[Options]\nMidiInputPort0=2\nMidiInputPort1=2\n",
       [](const TSetupValues& v) {
         EXPECT_EQ(v.MidiInputPort0, 2);
         EXPECT_EQ(v.MidiInputPort1, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(c.ini);
    c.check(l.values);
  }
}

TEST(SetupValues, OldMidiInputKeyMovesToItsNewName) {
  Loaded l("[Options]\nMidiInputPort=2\n");
  EXPECT_EQ(l.values.MidiInputPort0, 2);
  TIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(l.ini));
  // Loading rewrites the file itself, moving the old key to MidiInputPort0 and removing it.
  EXPECT_EQ(ini.ReadString("Options", "MidiInputPort0", ""), "2");
  EXPECT_FALSE(ini.ValueExists("Options", "MidiInputPort"));
  EXPECT_EQ(MidiInputCaptions(l.values, Devices(0, 3)),
            (std::vector<std::string>{"[NONE]", "alsa:in 0", "alsa:in 1", "alsa:in 2 -> Slot 0..15"}));
}

TEST(SetupValues, DevicesFewerThanTheStoredPorts) {
  const std::string ini = "[Options]\nMidiInputPort0=0\nMidiInputPort1=1\nAudioOutputPort=0\n";
  {
    // With one input, port 0 is kept and port 1 is cleared.
    Loaded one(ini, Devices(1, 1));
    EXPECT_EQ(one.values.MidiInputPort0, 0);
    EXPECT_EQ(one.values.MidiInputPort1, -1);
  }
  Loaded none(ini, Devices(0, 0));
  EXPECT_EQ(none.values.MidiInputPort0, -1);
  EXPECT_EQ(none.values.MidiInputPort1, -1);
  EXPECT_TRUE(none.values.AudioOutputNone);
  TIniFile out;
  StoreSetupValues(none.values, Devices(0, 0), out);
  // With no outputs, AudioOutputNone is stored as port -2.
  EXPECT_EQ(out.ReadInteger("Options", "AudioOutputPort", 0), -2);
}

TEST(SetupValues, MidiInputSelectionGivesTheSlots) {
  TSetupValues v;
  const TSetupDevices d = Devices(0, 3);
  // The first listed input takes slots 0..15 and the second takes 16..32.
  SelectMidiInputs(v, {2, 0});
  EXPECT_EQ(MidiInputCaptions(v, d),
            (std::vector<std::string>{"[NONE]", "alsa:in 0 -> Slot 16..32", "alsa:in 1", "alsa:in 2 -> Slot 0..15"}));
  SelectMidiInputs(v, {});
  EXPECT_EQ(v.MidiInputPort0, -1);
  EXPECT_EQ(v.MidiInputPort1, -1);
}

TEST(SetupValues, OkWritesTheKeysAndTheSettingsChoice) {
  TempDir root;
  fs::create_directories(root.File("prog"));
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile({root.File("prog"), root.File("config"), {}}, loc));
  TSettingsStore store(loc.IniPath);
  ASSERT_TRUE(store.WriteString("Options", "Custom", "kept"));
  const TSetupDevices d = Devices(2, 2);
  TSetupValues v;
  ASSERT_TRUE(LoadSetupValues(store, d, v));
  v.ChannelBase1 = true;
  v.SampleRateIndex = 3;
  v.CutShort = false;
  v.CutShortSlider = 4;
  // Saved as 12, the top of the range.
  v.OutputVolume = 20;  // out of the slider's range
  v.MaxEmptyBars = 0;
  v.CheckEmptyBars = true;
  // Index 2 is device position 1, so port 1 and its name are stored.
  SelectAudioOutput(v, d, 2);
  SelectMidiInputs(v, {1});
  ASSERT_TRUE(SaveSetupValues(store, v, d, loc));

  TIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(loc.IniPath));
  EXPECT_EQ(ini.ReadString("Options", "Midi Channel Base", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "Output sample rate", ""), "48000");
  EXPECT_EQ(ini.ReadInteger("Options", "Note Cut Short Time", 0), FloatToBits(-0.115f));
  EXPECT_EQ(ini.ReadString("Options", "Output volume adjustment", ""), "12");
  // No empty bars allowed, so the check is stored as off even though it is ticked.
  EXPECT_EQ(ini.ReadString("Options", "Check Empty Bars", ""), "0");
  EXPECT_EQ(ini.ReadString("Options", "AudioOutputPort", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "AudioOutputPortName", ""), "alsa:out 1");
  EXPECT_EQ(ini.ReadString("Options", "MidiInputPort0", ""), "1");
  EXPECT_EQ(ini.ReadString("Options", "MidiInputPort1", ""), "-1");
  EXPECT_EQ(ini.ReadString("Options", "Custom", ""), "kept");
  // Every key written reads back as written.
  TSetupValues again;
  ASSERT_TRUE(LoadSetupValues(store, d, again));
  EXPECT_EQ(again.CutShortSlider, 4);
  EXPECT_FALSE(again.CutShort);
  EXPECT_EQ(again.SampleRateIndex, 3);
  EXPECT_EQ(again.AudioOutputIndex, 2);

  std::string pointer;
  ASSERT_TRUE(ReadWholeFile(root.File("config/config-path"), pointer));
  // Saving without an override also writes the choice: a pointer holding the configuration
  // folder's path and a newline.
  EXPECT_EQ(pointer, loc.AppDataIniPath + "\n");

  // A file named by --config leaves the user's choice alone.
  fs::remove(root.File("config/config-path"));
  TSettingsLocation named;
  ASSERT_TRUE(LocateSettingsFile({root.File("prog"), root.File("config"), root.File("other.ini")}, named));
  TSettingsStore other(named.IniPath);
  ASSERT_TRUE(SaveSetupValues(other, v, d, named));
  // A settings file named by --config leaves no pointer, and its choices do not offer the
  // configuration-folder file.
  EXPECT_FALSE(FileExists(root.File("config/config-path")));
  EXPECT_FALSE(SettingsFileChoices(named).AppDataEnabled);
}

TEST(SetupValues, AFailedWriteIsReported) {
  TempDir dir;
  TRecordingAsk ask;
  // A folder where the file should be: nothing can replace it.
  fs::create_directories(dir.File("Tonalith.ini"));
  TSettingsStore store(dir.File("Tonalith.ini"));
  TSetupValues v;
  // A folder in the file's place makes loading fail as well as saving.
  EXPECT_FALSE(LoadSetupValues(store, Devices(0, 0), v));
  TSettingsLocation loc;
  // Overridden is set so that saving does not also write the settings-file choice.
  loc.Overridden = true;
  EXPECT_FALSE(SaveSetupValues(store, v, Devices(0, 0), loc));
  ASSERT_EQ(ask.shown.size(), 1u);
  EXPECT_EQ(ask.shown[0].second, "Cannot save settings to Tonalith.ini!");
}

TEST(SetupValues, ImmediateKeysAreWrittenAtOnce) {
  Loaded l("[Options]\nMidi Channel Base=0\n");
  l.values.ShowHints = false;
  // Show hints is written to both the Options and the PianoRoll section.
  ASSERT_TRUE(WriteImmediate(l.store, l.values, TImmediate::ShowHints));
  l.values.ShowPlayControls = false;
  ASSERT_TRUE(WriteImmediate(l.store, l.values, TImmediate::ShowPlayControls));
  l.values.Language = 1031;
  ASSERT_TRUE(WriteImmediate(l.store, l.values, TImmediate::Language));
  l.values.ChannelBase1 = true;  // an OK key: not written by the others
  ASSERT_TRUE(WriteImmediate(l.store, l.values, TImmediate::OpenLastFile));
  TIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(l.ini));
  EXPECT_EQ(ini.ReadString("Options", "Show hints", ""), "0");
  EXPECT_EQ(ini.ReadString("PianoRoll", "Show hints", ""), "0");
  EXPECT_EQ(ini.ReadString("Play Controls", "Show", ""), "0");
  EXPECT_EQ(ini.ReadString("Options", "Language", ""), "1031");
  // Each immediate write saves only its own key, so the changed channel base stays 0 in the file.
  EXPECT_EQ(ini.ReadString("Options", "Midi Channel Base", ""), "0");
}

TEST(SetupValues, DerivedValues) {
  // Indices outside 0..4 give 44100.
  const std::pair<int, int32_t> rates[] = {{0, 11025}, {1, 22050}, {2, 44100}, {3, 48000}, {4, 96000}, {5, 44100}, {-1, 44100}};
  for (const auto& [index, rate] : rates) EXPECT_EQ(SampleRateOfIndex(index), rate) << index;
  EXPECT_EQ(OutputVolumeCaption(0), "1.00 x");
  // The captions fit a factor of 2 raised to step/6: -12 gives 2^-2 = 0.25, and 7 gives 2^(7/6) ≈
  // 2.24.
  EXPECT_EQ(OutputVolumeCaption(-12), "0.25 x");
  EXPECT_EQ(OutputVolumeCaption(7), "2.24 x");
  EXPECT_EQ(CutShortCaption(0), "15 ms");
  EXPECT_EQ(CutShortCaption(10), "265 ms");
  EXPECT_EQ(CutShortBits(0, true), 1014350479);
  EXPECT_EQ(CutShortSliderOf(0.015f), 0);
  // Times past the last step are held at slider 10.
  EXPECT_EQ(CutShortSliderOf(9.0f), 10);
  EXPECT_EQ(MetronomeCaption(50), "50 %");
  // The id appears as four upper-case hex digits: 3082 is 0x0C0A.
  EXPECT_EQ(LanguageFileName(3082), "Tonalith.0C0A.wlx");
  EXPECT_EQ(CentsFactorCaption(0), "1.000");
  // 100 cents is a factor of 2^(100/1200) ≈ 1.059.
  EXPECT_EQ(CentsFactorCaption(100), "1.059");
}

TEST(SetupValues, LanguagesOlderThanTheProgramAreNotOffered) {
  TempDir dir;
  const std::string program = dir.File("tonalith");
  Put(program, "x");
  Put(dir.File("Tonalith.0407.wlx"), "x");
  Put(dir.File("Tonalith.040C.wlx"), "x");
  const utimbuf old{1000000, 1000000};
  // Back-dates the 040C file so that it is older than the program file.
  ASSERT_EQ(::utime(dir.File("Tonalith.040C.wlx").c_str(), &old), 0);
  const auto langs = AvailableLanguages(dir.path(), program);
  // English (US) comes first, then the 0407 file's id, 1031; the back-dated file is left out.
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(langs[0].Name, "English (US)");
  EXPECT_EQ(langs[1].Id, 1031);
}

TEST(SetupValues, ChosenArrangementFolderTakesTheArrangements) {
  TempDir dir;
  const std::string from = dir.File("old"), to = dir.File("new");
  fs::create_directories(from);
  fs::create_directories(to);
  Put(from + "/a.sfarr", "[Arrangement]\n");
  Put(from + "/b.SFARR", "[Arrangement]\n");
  Put(from + "/notes.txt", "x");
  Put(to + "/b.SFARR", "mine");
  Loaded l("[Files]\nSfArr folder=" + from + "\n");
  TRecordingAsk ask;
  int moved = 0;
  // Only a.sfarr moves: b.SFARR already exists in the target, and notes.txt is not an arrangement.
  ASSERT_TRUE(ChooseArrFolder(l.store, l.values, to, true, &moved));
  EXPECT_EQ(moved, 1);
  EXPECT_TRUE(FileExists(to + "/a.sfarr"));
  EXPECT_FALSE(FileExists(from + "/a.sfarr"));
  // The new folder's own arrangement of that name is not overwritten.
  EXPECT_TRUE(FileExists(from + "/b.SFARR"));
  std::string kept;
  ASSERT_TRUE(ReadWholeFile(to + "/b.SFARR", kept));
  EXPECT_EQ(kept, "mine");
  EXPECT_TRUE(FileExists(from + "/notes.txt"));
  // The new folder is stored in the file and also set in the values.
  EXPECT_EQ(l.store.Setting("Files", "SfArr folder"), to);
  EXPECT_EQ(l.values.ArrFolder, to);
}

TEST(SetupValues, FolderCaptions) {
  // With true, the mount part /mnt/stick is shown in brackets.
  EXPECT_EQ(FolderCaption("/mnt/stick/Songs/arr", true), "[/mnt/stick]/Songs/arr");
  EXPECT_EQ(FolderCaption("/media/anna/STICK/Songs/arr", false), "/media/anna/STICK/Songs/arr");
  EXPECT_EQ(VstFolderCaption("/usr/lib/vst", true), "/usr/lib/vst/**/...");
  Loaded l("[VST Folders]\n/usr/lib/vst=1\n/opt/vst=0\n");
  EXPECT_EQ(l.values.VstFolders, (std::vector<std::string>{"/usr/lib/vst/**/...", "/opt/vst"}));
  EXPECT_EQ(l.values.VstiFolders, l.values.VstFolders);
}

TEST(SetupValues, RestoreIsOfferedOnlyWithABackup) {
  Loaded without("[Options]\n");
  EXPECT_FALSE(without.values.RestoreEnabled);
  // Restore is offered once a backup exists beside the settings file.
  Put(without.dir.File("Tonalith_ini.bak"), "[Options]\n");
  TSetupValues v;
  ASSERT_TRUE(LoadSetupValues(without.store, Devices(0, 0), v));
  EXPECT_TRUE(v.RestoreEnabled);
}

TEST(SetupValues, SettingsFileChoices) {
  TSettingsLocation loc;
  loc.ProgramFolder = "/opt/tonalith";
  loc.AppDataIniPath = "/home/a/.config/Tonalith/Tonalith.ini";
  loc.ProgramFolderWritable = true;
  TSettingsFileChoices c = SettingsFileChoices(loc);
  EXPECT_EQ(c.LocalPath, "/opt/tonalith/Tonalith.ini");
  EXPECT_TRUE(c.AppDataEnabled);
  // The local copy is offered only once it exists and the program folder is writable; copying to
  // it needs only the writable folder.
  EXPECT_FALSE(c.LocalEnabled);  // no local copy yet
  EXPECT_TRUE(c.CopyToLocalEnabled);
  EXPECT_FALSE(c.CopyToAppDataEnabled);
  loc.LocalCopyPath = "/opt/tonalith/Tonalith.ini";
  loc.LocalCopyInUse = true;
  c = SettingsFileChoices(loc);
  EXPECT_TRUE(c.LocalEnabled);
  EXPECT_TRUE(c.LocalSelected);
  EXPECT_TRUE(c.CopyToAppDataEnabled);
  // A read-only program folder disables both the local file and the copy to it.
  loc.ProgramFolderWritable = false;
  c = SettingsFileChoices(loc);
  EXPECT_FALSE(c.LocalEnabled);
  EXPECT_FALSE(c.CopyToLocalEnabled);
}

TEST(TuningScaleEdit, SavedScaleShowsAgainAsEdited) {
  TempDir dir;
  const std::string previousIni = IniPath();
  SetIniPath(dir.File("Tonalith.ini"));
  // The scale file's path is derived from the global IniPath, which the test sets and later puts
  // back.
  const std::string file = TuningScalesSavePath();
  Put(file, "[Scales]\nWerckmeister=0,-10,-8,-6,-10,-2,-12,-4,-8,-12,-4,-8\nEqual Temperament=0,0,0,0,0,0,0,0,0,0,0,0\n");
  // Names come back sorted.
  EXPECT_EQ(TuningScaleNames(file), (std::vector<std::string>{"Equal Temperament", "Werckmeister"}));
  // Root D: C shows value number 10.
  std::array<int, 12> shown = ShownScale(file, "Werckmeister", 2);
  EXPECT_EQ(shown[0], -4);
  EXPECT_EQ(shown[2], 0);
  shown[2] = 5;  // the root
  // Saving rotates back, so the 5 at the root position is stored first.
  ASSERT_TRUE(SaveTuningScale("Mine", 2, shown));
  EXPECT_EQ(ShownScale(file, "Mine", 2), shown);
  TIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(file));
  EXPECT_EQ(ini.ReadString("Scales", "Mine", ""), "5,-10,-8,-6,-10,-2,-12,-4,-8,-12,-4,-8");
  EXPECT_EQ(TuningScaleNames(file), (std::vector<std::string>{"Equal Temperament", "Mine", "Werckmeister"}));
  ASSERT_TRUE(DeleteTuningScale("Mine"));
  EXPECT_EQ(TuningScaleNames(file).size(), 2u);
  // Equal Temperament is not editable, so saving under its name is refused.
  EXPECT_FALSE(ScaleEditable("Equal Temperament"));
  EXPECT_FALSE(SaveTuningScale("Equal Temperament", 0, shown));
  SetIniPath(previousIni);
}

TEST(TuningScaleEdit, AFailedSaveNamesTheFile) {
  TempDir dir;
  const std::string previousIni = IniPath();
  SetIniPath(dir.File("Tonalith.ini"));
  // A folder at the scale file's path makes the save fail, and the one message names that path.
  fs::create_directories(TuningScalesSavePath());  // a folder in the file's place
  TRecordingAsk ask;
  EXPECT_FALSE(SaveTuningScale("Mine", 0, {}));
  ASSERT_EQ(ask.shown.size(), 1u);
  EXPECT_EQ(ask.shown[0].second,
            "Could not save Scale Tuning file: \"" + TuningScalesSavePath() + "\".\r\nPlease try again later.");
  SetIniPath(previousIni);
}

} // namespace
} // namespace tonalith
