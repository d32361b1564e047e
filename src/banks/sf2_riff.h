#pragma once
// One loaded bank file of any format, in the SoundFont-like model.
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "banks/bank_model.h"
#include "banks/sample_conversion.h"
#include "sequence/common.h"

namespace tonalith {

// Results of the bank readers.
enum : int {
  brOk = 0,
  brCannotOpen = -1,
  brReadFailure = -2,
  brShortRead = -3,
  brBadFormat = -4,  // missing file or wrong format marker
};

// Source formats (`FileType`).
enum : uint8_t {
  ftWav = 0,
  ftSoundFont = 1,
  ftSfArk = 2,
  ftDls = 3,
  ftGiga = 4,
  ft404 = 5,
  ftGusPatch = 6,
  ftGroup = 7,
  ftSfz = 8,
  ftFailed = 255,
};

// An entry of a preset picker: its text and the bank and program it stands for.
struct TPresetListEntry {
  std::string Text;
  uint32_t Value;  // Bank + 65536 × Program
};

class TSf2Riff {
 public:
  // Reads the bank; `FileType` tells the format, or ftFailed.
  TSf2Riff(const std::string& aFileName, bool aRomAlarm);
  TSf2Riff(const TSf2Riff&) = delete;
  TSf2Riff& operator=(const TSf2Riff&) = delete;

  // Reads the same file again after it changed on disk.
  void Reopen();
  bool Loaded() const { return FileType != ftFailed; }

  // --- INFO and file ---
  std::string ISNG, INAM, IPRD, ISFT, ICOP, IROM, ICRD, ICMT, IENG, IKEY;
  std::time_t FileAge0 = 0;
  sfVersion ifil, iver;
  int32_t numPresets = 0;
  int32_t numInsts = 0;
  std::vector<RPresetData> Presets;
  std::vector<sfInstEX> INSTEX;
  // The pdta tables; they live only between reading and building the model.
  std::vector<sfSample> SHDR;
  std::vector<sfPresetHeader> PHDR;
  std::vector<sfInstGenList> IGEN;
  std::vector<sfGenList> PGEN;
  std::vector<sfPresetBag> PBAG;
  std::vector<sfModList> PMOD;
  std::vector<sfInstBag> IBAG;
  std::vector<sfInstModList> IMOD;
  std::vector<RSampleData> AllSamples;
  std::string FileName;
  // The sfArk file a bank was decompressed from (its `FileName` is then the
  // extracted SoundFont); empty for other banks.
  std::string SfArkFileName;
  uint16_t UseCount = 0;
  bool RomAlarm = false;
  bool FChanged = false;
  bool Updated = false;
  uint8_t FileType = ftFailed;
  uint8_t BitsPerSample = 16;
  int64_t SampleChunkSize = 0;
  uint32_t SampleFPos = 0;
  bool SamplesChanged = false;
  std::vector<TWaveFormatEx> WavFmts;

  // The reader's result code and, on failure or damage, what it found.
  int ReadResult = brOk;
  std::string LastError;
  // Notes damage that still leaves a usable bank: in the information log,
  // and as `LastError` when it is the first.
  void Report(const std::string& text);

  bool IsStereoWave() const;

  // Saves the bank as a SoundFont 2 file (sf2_writer.cpp). An empty
  // aFileName means the bank's own file; on success it holds the name used.
  // saveAs lets the user choose the name; AskCreateBackup offers to keep the
  // old file as NAME.bak.sf2.
  bool WriteFile(std::string& aFileName, bool saveAs, bool AskCreateBackup);
  std::vector<std::string> GetInfo() const;

  // --- generators and modulators ---
  static bool GetLayerGen(const RPresetLayersData& layer, int gen, genAmountType& amount);
  static bool GetSplitGen(const RInstGenList& split, int gen, genAmountType& amount);
  static bool GetSplitGenOrGlobal(const RInstGenList& split, int gen, genAmountType& amount,
                                  const RInstGenList* global);
  bool SetPGENValue(RPresetData& PresetData, int LayerN, genAmountType GenAmount, int GenOper);
  bool SetIGENValue(RInstData& InstData, int SplitN, genAmountType GenAmount, int GenOper);
  bool DelPGENValue(RPresetData& PresetData, int LayerN, int GenOper);
  bool DelIGENValue(RInstData& InstData, int SplitN, int GenOper);
  int GetNumPGENS(int PresetIndex);
  int GetNumPGENS(int Bank, int Prst);
  int GetNumIGENS(int InstIndex);
  static int FindSplitModulator(const RInstGenList& split, TModDescription& d, const RInstGenList* global);
  static int SetSplitModulator(RInstGenList& split, int position, const TModDescription& d, bool queryOnly);
  static bool DeleteSplitModulator(RInstGenList& split, int position);

  // --- samples ---
  // The sample record, or null; with GetWaveData its data is loaded first.
  // Safe to call from the engine's thread while the user interface loads too.
  RSampleData* GetRSampleDataPtr(size_t Index, bool GetWaveData);
  void SetSampleData(const RSampleData& SD);
  void SetSampleLoop(size_t Index, uint32_t Startloop, uint32_t Endloop);
  std::string GetSampleName(size_t Index) const;
  size_t NumWavSamples() const { return AllSamples.size(); }
  int GetInstrumentsForWav(size_t Index, TWordArr& Instrs) const;
  std::string GetInstDataName(int InstIndex) const;
  bool GetINSTEX(int InstIndex, sfInstEX& out) const;

  // --- presets ---
  bool GetRPresetData(uint16_t Bank, uint16_t Preset, bool GetSampleData, bool Update, RPresetData*& PD,
                      bool BankOptional);
  bool PresetExists(uint16_t B, uint16_t P) const;
  std::string GetPresetName(uint16_t B, uint16_t P) const;
  int NumBankPresets(uint8_t bank) const;
  void FindClosestDrumPatch(uint8_t& Preset1) const;
  // `oneBased` shows program numbers from 1 (a user setting).
  int GetPresetNames(std::vector<TPresetListEntry>& List, bool DrumsOnly, bool oneBased = false) const;

 private:
  void Read();
  void Clear();
  int ReadSoundFont();
  int ReadSfArk();
  void NewSoundFont(const std::string& name);
  int ReadWavBank();
  int ReadDls();   // dls_reader.cpp
  int ReadGiga();  // gig_reader.cpp
  void BuildModel();
  bool LoadSample(RSampleData& s);
  // `count` values of format `f` at byte `pos` of `file`, from a block
  // loaded before when one holds them all, else read now. A stretch that
  // overlaps a block without fitting in it loads the whole of `region` (the
  // bank's own sample data, when given) once instead, so headers that point
  // into each other never cost more memory than the bank's size.
  struct TByteRange {
    uint64_t Pos = 0, Bytes = 0;
  };
  bool LoadValues(const std::string& file, uint64_t pos, TSampleFormat f, uint64_t count, const TByteRange* region,
                  TWave& out);
  void ForgetLoadedBlocks();
  void Fail(int code, const std::string& text);

  std::mutex loadMutex_;
  // The blocks of sample data loaded so far, by file, format and position.
  struct TValueBlock {
    uint64_t Pos = 0, Bytes = 0;
    TWave::TBlock Values;
  };
  using TBlockKey = std::tuple<std::string, int, uint64_t>;
  std::mutex blocksMutex_;
  std::map<TBlockKey, TValueBlock> blocks_;
  TValueBlock region_;  // the bank's whole sample data, once a header needed it
  TSampleFormat wavFormat_ = TSampleFormat::S16;
  int romWarnings_ = 0;
};

} // namespace tonalith
