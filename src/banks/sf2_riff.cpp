// The bank object: choosing a reader, reopening, and the access operations
// the engine and the editors use on generators, modulators and samples.
#include "banks/sf2_riff.h"

#include <algorithm>
#include <filesystem>

#include "banks/bank404_reader.h"
#include "banks/group_bank.h"
#include "banks/gus_patch_reader.h"
#include "banks/sfark_extractor.h"
#include "banks/sfz_reader.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {

TSf2Riff::TSf2Riff(const std::string& aFileName, bool aRomAlarm) : FileName(aFileName), RomAlarm(aRomAlarm) {
  // A folder keeps its name, so the message says what it is.
  std::error_code ec;
  // A name with no extension is read as a SoundFont. A folder keeps its name instead.
  if (LowCaseFileExt(FileName).empty() && !std::filesystem::is_directory(FileName, ec)) FileName += ".sf2";
  // The constructor reads at once; callers check ReadResult and FileType.
  Read();
}

// FileType is left as it was; Fail is what marks a bank as failed.
void TSf2Riff::Clear() {
  ForgetLoadedBlocks();
  Presets.clear();
  INSTEX.clear();
  SHDR.clear();
  PHDR.clear();
  IGEN.clear();
  PGEN.clear();
  PBAG.clear();
  PMOD.clear();
  IBAG.clear();
  IMOD.clear();
  AllSamples.clear();
  WavFmts.clear();
  numPresets = numInsts = 0;
  SampleChunkSize = 0;
  SampleFPos = 0;
  ReadResult = brOk;
  LastError.clear();
  romWarnings_ = 0;
}

void TSf2Riff::Report(const std::string& text) {
  // Only the first problem is kept in LastError, but every problem is logged. None of these
  // reports stops the read.
  if (LastError.empty()) LastError = FileName + ": " + text;
  Info(FileName + ": " + text);
}

// A failed read leaves nothing that could pass for a loaded bank.
void TSf2Riff::Fail(int code, const std::string& text) {
  // Clear runs first because it empties LastError and resets ReadResult, which are then set here.
  Clear();
  ReadResult = code;
  LastError = text;
  FileType = ftFailed;
}

void TSf2Riff::Read() {
  Clear();
  Updated = false;
  UseCount = 0;
  // An sfArk bank reads its archive again: the extraction is reused when it
  // is still there and redone when it is not.
  const std::string ext = LowCaseFileExt(SfArkFileName.empty() ? FileName : SfArkFileName);
  // Any exception thrown by a reader ends as brReadFailure with its message.
  try {
    if (ext == ".wav") {
      ReadResult = ReadWavBank();
    } else if (ext == ".sf2") {
      FileType = ftSoundFont;
      ReadResult = ReadSoundFont();
      // The model is built only when the raw tables were read without error.
      if (ReadResult == brOk) BuildModel();
    } else if (ext == ".sfark") {
      ReadResult = ReadSfArk();
    } else if (ext == ".dls") {
      ReadResult = ReadDls();
    } else if (ext == ".gig") {
      ReadResult = ReadGiga();
    } else if (ext == ".sfz" || ext == ".pat" || ext == ".404" || ext == ".sfgrp") {
      ReadResult = ext == ".sfz"     ? ReadSFZFile(FileName, *this)
                   : ext == ".pat"   ? TGUSFile().ReadFile(FileName, *this)
                   : ext == ".sfgrp" ? ReadGroupFile(FileName, *this)
                                     : T404File().ReadFile(FileName, *this);
      if (ReadResult == brOk) {
        // FileType is set only on success, so a failed read keeps ftFailed from Fail.
        FileType = ext == ".sfz" ? ftSfz : ext == ".pat" ? ftGusPatch : ext == ".sfgrp" ? ftGroup : ft404;
      } else {
        // The reader left its reason in LastError.
        Fail(ReadResult, LastError.empty() ? FileName + ": cannot read this bank" : LastError);
        if (RomAlarm) ShowMessage(DlgType::Error, LastError);
      }
    } else {
      std::error_code ec;
      Fail(brBadFormat, std::filesystem::is_directory(FileName, ec) ? FileMissingText(FileName)
                                                                     : "Unknown file format: " + FileName);
      // This message is shown whether or not RomAlarm is set.
      ShowMessage(DlgType::Error, LastError);
    }
  } catch (const std::exception& e) {
    Fail(brReadFailure, FileName + ": " + e.what());
  }
  // The file's age is recorded only after a successful read.
  if (FileType != ftFailed) FileAge0 = MyFileAge(FileName);
}

int TSf2Riff::ReadSfArk() {
  // The archive name is stored only on the first read, so later reads reuse it after FileName has
  // moved to the extraction.
  if (SfArkFileName.empty()) SfArkFileName = FileName;
  std::string why;
  const std::string sf2 = SfArkExtractor().Decompress(SfArkFileName, &why);
  if (sf2.empty()) {
    // No presets to offer: the pool then falls back to the default bank.
    Fail(brReadFailure, why);
    return brReadFailure;
  }
  FileName = sf2;
  FileType = ftSoundFont;
  const int result = ReadSoundFont();
  if (result != brOk) {
    // A failed read drops the extraction, so the next read extracts again.
    SfArkExtractor().Discard(sf2);
    return result;
  }
  BuildModel();
  // Set after ReadSoundFont and BuildModel, which both treat the bank as a plain SoundFont while
  // they run.
  FileType = ftSfArk;
  return brOk;
}

void TSf2Riff::Reopen() {
  // Loaded sample data go with the old reading.
  std::lock_guard lock(loadMutex_);
  Read();
  Updated = true;
}

bool TSf2Riff::IsStereoWave() const {
  return FileType == ftWav && !WavFmts.empty() && WavFmts[0].nChannels == 2;
}

std::vector<std::string> TSf2Riff::GetInfo() const {
  return {"Name: " + INAM,
          "Engine: " + ISNG,
          "Producer: " + IPRD,
          "ROMVersion: " + ISFT,
          "Copyright: " + ICOP,
          "ROMType: " + IROM,
          "Created: " + ICRD,
          "Comment: " + ICMT,
          "Editor: " + IENG,
          Format("File version: %d.%d", ifil.wMajor, ifil.wMinor),
          Format("Iver version: %d.%d", iver.wMajor, iver.wMinor)};
}

// --- generators ---

bool TSf2Riff::GetLayerGen(const RPresetLayersData& layer, int gen, genAmountType& amount) {
  return GetGen(layer.Gens, gen, amount);
}

bool TSf2Riff::GetSplitGen(const RInstGenList& split, int gen, genAmountType& amount) {
  return GetGen(split.Gens, gen, amount);
}

// A generator missing from the split falls back to the global zone. Returns false with amount 0
// when the operator is out of range or undefined in both. With no global zone, this is a plain
// lookup.
bool TSf2Riff::GetSplitGenOrGlobal(const RInstGenList& split, int gen, genAmountType& amount,
                                   const RInstGenList* global) {
  if (!global) return GetGen(split.Gens, gen, amount);
  amount.wAmount = 0;
  if (gen < 0 || gen > kMaxGenOper) return false;
  const sfInstGenListX* slot = &split.Gens[static_cast<size_t>(gen)];
  if (!slot->defined) slot = &global->Gens[static_cast<size_t>(gen)];
  if (!slot->defined) return false;
  amount = slot->genAmount;
  return true;
}

bool TSf2Riff::SetPGENValue(RPresetData& PresetData, int LayerN, genAmountType GenAmount, int GenOper) {
  if (LayerN < 0 || LayerN >= static_cast<int>(PresetData.Layers.size()) || GenOper < 0 || GenOper > kMaxGenOper)
    return false;
  RPresetLayersData& layer = PresetData.Layers[static_cast<size_t>(LayerN)];
  // SetGen returns the new count of defined generators, which keeps numGens in step.
  layer.numGens = static_cast<uint16_t>(SetGen(layer.Gens, GenOper, GenAmount));
  PresetData.PChanged = true;
  FChanged = true;
  return true;
}

bool TSf2Riff::SetIGENValue(RInstData& InstData, int SplitN, genAmountType GenAmount, int GenOper) {
  if (SplitN < 0 || SplitN >= static_cast<int>(InstData.SplitIGENs.size()) || GenOper < 0 || GenOper > kMaxGenOper)
    return false;
  RInstGenList& split = InstData.SplitIGENs[static_cast<size_t>(SplitN)];
  split.numGens = static_cast<uint16_t>(SetGen(split.Gens, GenOper, GenAmount));
  InstData.IChanged = true;
  FChanged = true;
  return true;
}

namespace {

template <typename Zone>
bool DeleteGen(Zone& zone, int GenOper) {
  if (GenOper < 0 || GenOper > kMaxGenOper || zone.numGens == 0) return false;
  sfInstGenListX& slot = zone.Gens[static_cast<size_t>(GenOper)];
  const bool was = slot.defined;
  slot.defined = false;
  // numGens only drops when a defined slot is removed, so deleting an absent generator leaves the
  // count alone.
  if (was) --zone.numGens;
  return was;
}

} // namespace

bool TSf2Riff::DelPGENValue(RPresetData& PresetData, int LayerN, int GenOper) {
  if (LayerN < 0 || LayerN >= static_cast<int>(PresetData.Layers.size())) return false;
  const bool was = DeleteGen(PresetData.Layers[static_cast<size_t>(LayerN)], GenOper);
  if (was) PresetData.PChanged = FChanged = true;
  return was;
}

bool TSf2Riff::DelIGENValue(RInstData& InstData, int SplitN, int GenOper) {
  if (SplitN < 0 || SplitN >= static_cast<int>(InstData.SplitIGENs.size())) return false;
  const bool was = DeleteGen(InstData.SplitIGENs[static_cast<size_t>(SplitN)], GenOper);
  if (was) InstData.IChanged = FChanged = true;
  return was;
}

// Each layer's numGens is recounted here, so stale counts are repaired as a side effect. An index
// out of range gives 0.
int TSf2Riff::GetNumPGENS(int PresetIndex) {
  if (PresetIndex < 0 || PresetIndex >= static_cast<int>(Presets.size())) return 0;
  int sum = 0;
  for (auto& layer : Presets[static_cast<size_t>(PresetIndex)].Layers) {
    layer.numGens = static_cast<uint16_t>(CountDefined(layer.Gens));
    sum += layer.numGens;
  }
  return sum;
}

int TSf2Riff::GetNumPGENS(int Bank, int Prst) {
  // Only the first preset with a matching bank and program is counted.
  for (size_t i = 0; i < Presets.size(); ++i)
    if (Presets[i].Bank == Bank && Presets[i].Program == Prst) return GetNumPGENS(static_cast<int>(i));
  return 0;
}

int TSf2Riff::GetNumIGENS(int InstIndex) {
  // The terminal inst record is excluded by the numInsts check.
  if (InstIndex < 0 || InstIndex >= numInsts || InstIndex >= static_cast<int>(INSTEX.size())) return 0;
  int sum = 0;
  for (auto& split : INSTEX[static_cast<size_t>(InstIndex)].InstDat.SplitIGENs) {
    split.numGens = static_cast<uint16_t>(CountDefined(split.Gens));
    sum += split.numGens;
  }
  return sum;
}

// --- modulators ---

int TSf2Riff::FindSplitModulator(const RInstGenList& split, TModDescription& d, const RInstGenList* global) {
  const int found = FindModulator(split.Mods, d);
  // The global zone is searched only when the split has no match and is not itself the global
  // zone.
  if (found >= 0 || !global || global == &split) return found;
  return FindModulator(global->Mods, d);
}

// Position -1, or a position equal to the size, updates the matching modulator or appends a new
// one. A position inside the list overwrites that entry, but is refused if the same modulator
// already sits elsewhere. For example, with 3 modulators and a match at 1: position -1 updates 1,
// position 2 gives -1, and position 5 gives -1. queryOnly only returns the match's index.
int TSf2Riff::SetSplitModulator(RInstGenList& split, int position, const TModDescription& d, bool queryOnly) {
  if (position > static_cast<int>(split.Mods.size())) return -1;
  TModDescription probe = d;
  const int existing = FindModulator(split.Mods, probe);
  if (queryOnly) return existing;
  int at;
  if (position < 0 || position == static_cast<int>(split.Mods.size())) {
    at = existing;
    if (at < 0) {
      split.Mods.push_back(sfModList{});
      at = static_cast<int>(split.Mods.size()) - 1;
    }
  } else {
    if (existing >= 0 && existing != position) return -1;
    at = position;
  }
  PackModulator(d, split.Mods[static_cast<size_t>(at)]);
  split.numMods = static_cast<uint16_t>(split.Mods.size());
  return at;
}

bool TSf2Riff::DeleteSplitModulator(RInstGenList& split, int position) {
  if (position < 0 || position >= static_cast<int>(split.Mods.size())) return false;
  split.Mods.erase(split.Mods.begin() + position);
  split.numMods = static_cast<uint16_t>(split.Mods.size());
  return true;
}

// --- samples ---

RSampleData* TSf2Riff::GetRSampleDataPtr(size_t Index, bool GetWaveData) {
  if (Index >= AllSamples.size()) return nullptr;
  RSampleData& s = AllSamples[Index];
  // The flag is checked again under the lock, so a caller that waited on the lock finds the sample
  // loaded and skips loading it a second time.
  if (GetWaveData && !s.Loaded.Value.load(std::memory_order_acquire)) {
    // One loader at a time per bank; the render thread calls this while it
    // schedules notes, never inside the block loop.
    std::lock_guard lock(loadMutex_);
    if (!s.Loaded.Value.load(std::memory_order_relaxed)) LoadSample(s);
  }
  return &s;
}

void TSf2Riff::SetSampleData(const RSampleData& SD) {
  // The target is found by SD.Indx. Loop points are clamped to that sample's own length, and
  // fields other than the loops, key and correction are left unchanged.
  if (SD.Indx >= AllSamples.size()) return;
  RSampleData& s = AllSamples[SD.Indx];
  s.Startloop = std::min(SD.Startloop, s.NumSamples);
  s.Endloop = std::min(SD.Endloop, s.NumSamples);
  s.OriginalKey = SD.OriginalKey;
  s.Correction = SD.Correction;
  FChanged = true;
}

void TSf2Riff::SetSampleLoop(size_t Index, uint32_t Startloop, uint32_t Endloop) {
  if (Index >= AllSamples.size()) return;
  RSampleData& s = AllSamples[Index];
  s.Startloop = std::min(Startloop, s.NumSamples);
  s.Endloop = std::min(Endloop, s.NumSamples);
  FChanged = true;
}

std::string TSf2Riff::GetSampleName(size_t Index) const {
  // 65535 is answered with "Global" before the range check; other indices out of range give an
  // empty name.
  if (Index == 65535) return "Global";
  return Index < AllSamples.size() ? AllSamples[Index].Name : std::string();
}

int TSf2Riff::GetInstrumentsForWav(size_t Index, TWordArr& Instrs) const {
  Instrs.clear();
  for (int i = 0; i < numInsts && i < static_cast<int>(INSTEX.size()); ++i)
    for (const auto& split : INSTEX[static_cast<size_t>(i)].InstDat.SplitIGENs)
      if (split.Gens[sampleID].defined && split.Gens[sampleID].genAmount.wAmount == Index) {
        Instrs.push_back(static_cast<uint16_t>(i));
        // Each instrument is listed once, even when several of its splits use the sample.
        break;
      }
  return static_cast<int>(Instrs.size());
}

std::string TSf2Riff::GetInstDataName(int InstIndex) const {
  if (InstIndex < 0 || InstIndex >= static_cast<int>(INSTEX.size())) return {};
  return FixedName(INSTEX[static_cast<size_t>(InstIndex)].achInstName, 20);
}

bool TSf2Riff::GetINSTEX(int InstIndex, sfInstEX& out) const {
  if (InstIndex < 0 || InstIndex >= static_cast<int>(INSTEX.size())) return false;
  out = INSTEX[static_cast<size_t>(InstIndex)];
  return true;
}

} // namespace tonalith
