/*
 * Builds an in-memory bank from a group file, where each melodic or percussion line becomes one
 * preset. The preset's layers, instruments and sample records are copied from a source bank taken
 * from Sf2Pool, while the sample data stay in that source. Read loads the lines, and AddLine opens
 * each source and copies its preset through CopyPreset, CopyInstrument and CopySample; these
 * append to the bank and remember copies per source and index, so anything shared is copied once.
 * Finish must run last, since counts, pointers and stereo links are final only when nothing more
 * is appended.
 */
#include "banks/group_bank.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "banks/group_file.h"
#include "banks/sf2_riff.h"
#include "banks/sound_pool.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/path_resolver.h"

namespace tonalith {

namespace {

// The group files this thread is reading, innermost last: a source among
// them would be read inside its own reading, for ever.
thread_local std::vector<std::string> tReading;

// A WAV file used as a bank plays its sample by rules of its own; in a
// group bank a stereo one plays as the program's own interleaved type,
// whose loops count frames.
void AsGroupSample(RSampleData& s) {
  // Only the two WAV types change; other types pass through untouched. For stereo, a Startloop of
  // 2000 becomes 1000.
  if (s.SampleType == stWavMono) {
    s.SampleType = stMono;
  } else if (s.SampleType == stWavStereo) {
    s.SampleType = stInterleaved;
    s.Startloop /= 2;
    s.Endloop /= 2;
  }
}

// Reads one group file into one bank; one instance serves a single Read call.
class TGroupBankReader {
 public:
  TGroupBankReader(const std::string& fileName, TSf2Riff& bank) : file_(fileName), bank_(bank) {}
  int Read();

 private:
  using TSource = std::shared_ptr<TSf2Riff>;
  using TKey = std::pair<const TSf2Riff*, int>;

  // False when the user chose to stop reading.
  bool AddLine(const TGroupLine& line, bool percussion);
  // Returns null without touching abort on a circular reference; abort becomes true only when the
  // user answers Abort to the question about an unreadable source.
  TSource OpenSource(const std::string& path, bool& abort);
  bool CopyPreset(const RPresetData& from, const TSource& source, RPresetData& to);
  int CopyInstrument(const TSource& source, int index);
  int CopySample(const TSource& source, int index);
  void Finish();

  std::string file_;
  TSf2Riff& bank_;
  // Map a source bank and its instrument or sample index to the index of the copy in bank_, so
  // each is copied at most once per reading.
  std::map<TKey, int> instruments_, samples_;
};

int TGroupBankReader::Read() {
  if (!FileExists(file_)) {
    bank_.LastError = "File not found: " + file_;
    return brBadFormat;
  }
  TGroupFile group;
  std::vector<std::string> problems;
  std::string error;
  if (!LoadGroupFile(file_, group, problems, error)) {
    bank_.LastError = error;
    // The error text from LoadGroupFile decides the result: a message containing "not a group
    // file" is a format error, and any other failure is brCannotOpen.
    return error.find("not a group file") != std::string::npos ? brBadFormat : brCannotOpen;
  }
  // Rejected lines are only reported; the lines that parsed still build presets.
  for (const std::string& p : problems) bank_.Report(p);
  bank_.INAM = ExtractFileName(file_);

  // Pushed before any source is opened so OpenSource can compare against tReading.back(); TPop
  // pops it on every way out of this function, an exception included.
  tReading.push_back(CanonicalPath(file_));
  struct TPop {
    ~TPop() { tReading.pop_back(); }
  } pop;
  // Once a line returns false, the remaining melodic and percussion lines add no preset, but
  // Finish still runs so the presets built so far are usable.
  bool go = true;
  for (const TGroupLine& line : group.Melodic)
    if (go) go = AddLine(line, false);
  for (const TGroupLine& line : group.Percussion)
    if (go) go = AddLine(line, true);
  Finish();
  return brOk;
}

std::shared_ptr<TSf2Riff> TGroupBankReader::OpenSource(const std::string& path, bool& abort) {
  // A relative path is taken from the group file's folder, so that a folder
  // of banks with its group file can move as a whole.
  const std::string found = FindFileNoCase(path, ExtractFileDir(file_));
  if (!found.empty()) {
    const std::string canonical = CanonicalPath(found);
    // The last entry is this group file itself; any earlier entry is an outer group file whose
    // reading led here. Both cases are reported without a question, and abort stays false.
    if (canonical == tReading.back()) {
      bank_.Report("Circular reference: the group file cannot reference itself!");
      return nullptr;
    }
    if (std::find(tReading.begin(), tReading.end(), canonical) != tReading.end()) {
      bank_.Report("Circular reference: \"" + path + "\" is a group file that refers back to this one!");
      return nullptr;
    }
    // A null from the pool falls through to the same question as a missing file.
    if (TSource source = Sf2Pool.GetShared(found, false)) return source;
  }
  // Ignore is the default answer; only Abort stops the reading.
  abort = Ask().Question(DlgType::Error,
                         Format("Could not read SoundFont \"%s\".", path.c_str()) + "\nIgnore and continue or Abort?",
                         mbAbort | mbIgnore, mrIgnore) == mrAbort;
  return nullptr;
}

bool TGroupBankReader::AddLine(const TGroupLine& line, bool percussion) {
  RPresetData p;
  p.Sf2 = &bank_;
  p.Name = line.PresetName + " (" + ExtractFileName(line.Path) + ")";
  // Percussion lines go to bank 128 with their program taken from kDrumKitPrograms at the row,
  // which ParseGroupLine bounds to that table's size; melodic lines use the row itself as program.
  p.Bank = percussion ? 128 : 0;
  p.Program = percussion ? kDrumKitPrograms[static_cast<size_t>(line.Row)] : static_cast<uint8_t>(line.Row);
  auto link = std::make_shared<TGroupLink>();
  link->LinkBank = line.Bank;
  link->LinkProgram = line.Program;
  // Volume is a percentage, so 150 gives 1.5. A linked group preset multiplies it further: 80 here
  // over 0.5 there gives 0.4.
  link->LinkVolume = static_cast<float>(line.Volume) / 100.0f;

  bool abort = false;
  // Plug-in paths are never opened as banks; they fall through to the placeholder preset below.
  if (!IsGroupPlugin(line.Path)) {
    if (TSource source = OpenSource(line.Path, abort)) {
      RPresetData* found = nullptr;
      // If that bank:program is absent, a source with exactly one preset uses that preset whatever
      // its number.
      if (!source->GetRPresetData(line.Bank, line.Program, false, false, found, true))
        found = source->Presets.size() == 1 ? &source->Presets[0] : nullptr;  // a single-instrument file
      if (!found) {
        const std::string program = Format("%.3d:%.3d", line.Bank, line.Program);
        abort = Ask().Question(DlgType::Error,
                               Format("Could not find Program %s for Preset %s.", program.c_str(), line.PresetName.c_str()) +
                                   "\nIgnore and continue or Abort?",
                               mbAbort | mbIgnore, mrIgnore) == mrAbort;
      } else if (!CopyPreset(*found, source, p)) {
        // Only a message: abort stays false, and the line becomes a NOT FOUND preset.
        ShowMessage(DlgType::Error, Format("Could not read Instruments for Program %s.", line.PresetName.c_str()) +
                                        "\nIgnore and continue or Abort?");
      } else {
        // A preset of another group file plays at its own volume there too.
        if (found->GroupLink) link->LinkVolume *= found->GroupLink->LinkVolume;
        // Setting LinkedBank is what marks success for the check below, and it keeps the source
        // alive with the preset.
        link->LinkedBank = std::move(source);
      }
    }
  }
  // Each line reached yields one preset; a failed one gets a single empty layer.
  if (!link->LinkedBank) {
    p.Name = IsGroupPlugin(line.Path) ? "VSTI: " + line.Path : "NOT FOUND";
    p.numLayers = 1;
    p.Layers.assign(1, RPresetLayersData{});
  }
  p.GroupLink = std::move(link);
  bank_.Presets.push_back(std::move(p));
  return !abort;
}

bool TGroupBankReader::CopyPreset(const RPresetData& from, const TSource& source, RPresetData& to) {
  // Works on a copy so the source preset is untouched; a preset with no layers gets one default
  // layer so layer 0 exists.
  std::vector<RPresetLayersData> layers = from.Layers;
  if (layers.empty()) layers.emplace_back();
  // Layer 0 gets no instrument copied. Each later layer's instrument is copied into bank_, and its
  // index is rewritten in both InstIndex and the instrument generator.
  for (size_t l = 1; l < layers.size(); ++l) {
    RPresetLayersData& layer = layers[l];
    layer.InstData = nullptr;
    const int index = CopyInstrument(source, layer.InstIndex);
    if (index < 0) return false;
    layer.InstIndex = static_cast<int16_t>(index);
    if (layer.Gens[instrument].defined) layer.Gens[instrument].genAmount.wAmount = static_cast<uint16_t>(index);
  }
  // Pointers into the source are cleared; Finish points them into bank_.INSTEX once it no longer
  // grows.
  layers[0].InstData = nullptr;
  to.Layers = std::move(layers);
  to.numLayers = static_cast<uint16_t>(to.Layers.size());
  to.DimKeyLo = from.DimKeyLo;
  to.DimKeyHi = from.DimKeyHi;
  to.HasKeySwitchDim = from.HasKeySwitchDim;
  to.HasModWheelDim = from.HasModWheelDim;
  to.HasBreathDim = from.HasBreathDim;
  to.HasRoundRobinDim = from.HasRoundRobinDim;
  to.HasAftertouchDim = from.HasAftertouchDim;
  return true;
}

int TGroupBankReader::CopyInstrument(const TSource& source, int index) {
  const TKey key{source.get(), index};
  if (const auto done = instruments_.find(key); done != instruments_.end()) return done->second;
  // The 32767 cap keeps the new index within the int16_t InstIndex of a preset layer.
  if (index < 0 || index >= source->numInsts || static_cast<size_t>(index) >= source->INSTEX.size() ||
      bank_.INSTEX.size() >= 32767)
    return -1;
  const sfInstEX& from = source->INSTEX[static_cast<size_t>(index)];
  sfInstEX x;
  std::memcpy(x.achInstName, from.achInstName, sizeof x.achInstName);
  x.wInstBagNdx = 0;
  x.InstDat = from.InstDat;
  RInstData& inst = x.InstDat;
  // The position the copy will take in bank_.INSTEX, so it equals the returned index.
  inst.Indx = static_cast<uint16_t>(bank_.INSTEX.size());
  inst.IChanged = false;
  inst.numSplits = static_cast<uint16_t>(inst.SplitIGENs.size());
  // Split 0 is skipped as layer 0 is; a sample is copied only where the split's sampleID generator
  // is defined.
  for (size_t i = 1; i < inst.SplitIGENs.size(); ++i) {
    sfInstGenListX& sample = inst.SplitIGENs[i].Gens[sampleID];
    if (!sample.defined) continue;
    const int copied = CopySample(source, sample.genAmount.wAmount);
    if (copied < 0) return -1;
    sample.genAmount.wAmount = static_cast<uint16_t>(copied);
  }
  // Recorded only after all its samples were copied, so a failed instrument is not remembered and
  // a later preset tries it again.
  instruments_.emplace(key, inst.Indx);
  bank_.INSTEX.push_back(std::move(x));
  return static_cast<int>(bank_.INSTEX.size()) - 1;
}

int TGroupBankReader::CopySample(const TSource& source, int index) {
  const TKey key{source.get(), index};
  if (const auto done = samples_.find(key); done != samples_.end()) return done->second;
  // kNoSampleLink also marks "no partner" in SampleLink, so indexes stay below it.
  if (index < 0 || static_cast<size_t>(index) >= source->AllSamples.size() ||
      bank_.AllSamples.size() >= kNoSampleLink)
    return -1;
  // The data are not copied: another thread may be loading them into the
  // source right now. The copy asks the source for them when it needs them.
  const RSampleData& from = source->AllSamples[static_cast<size_t>(index)];
  RSampleData s;
  s.NumSamples = from.NumSamples;
  s.Startloop = from.Startloop;
  s.Endloop = from.Endloop;
  s.SampleRate = from.SampleRate;
  s.FileOfs = from.FileOfs;
  s.Name = from.Name;
  s.Correction = from.Correction;
  s.SampleLink = from.SampleLink;  // the source's numbering until Finish
  s.SampleType = from.SampleType;
  s.OriginalKey = from.OriginalKey;
  s.SmplSize = from.SmplSize;
  AsGroupSample(s);
  s.Indx = static_cast<uint16_t>(bank_.AllSamples.size());
  // SourceBank keeps the source alive as long as this record; SourceIndex names the record to
  // fetch the data from.
  s.SourceBank = source;
  s.SourceIndex = static_cast<uint16_t>(index);
  // Only reported; the sample is still added.
  if (s.SampleType < stRomLimit && s.SampleRate == 0) bank_.Report("Bad SampleRate!");
  samples_.emplace(key, s.Indx);
  bank_.AllSamples.push_back(std::move(s));
  return static_cast<int>(bank_.AllSamples.size()) - 1;
}

void TGroupBankReader::Finish() {
  // Counts the copied instruments only, not the empty record appended next.
  bank_.numInsts = static_cast<int32_t>(bank_.INSTEX.size());
  bank_.INSTEX.emplace_back();
  bank_.numPresets = static_cast<int32_t>(bank_.Presets.size());
  // Set only now because each push_back into INSTEX may move its elements and leave earlier
  // pointers dangling.
  for (RPresetData& p : bank_.Presets)
    for (size_t l = 1; l < p.Layers.size(); ++l)
      p.Layers[l].InstData = &bank_.INSTEX[static_cast<size_t>(p.Layers[l].InstIndex)].InstDat;
  // A stereo pair stays a pair when both halves were copied.
  for (RSampleData& s : bank_.AllSamples) {
    if (s.SampleLink == kNoSampleLink) continue;
    // The partner is looked up by its index in the same source. For example, source samples 7 and
    // 8 copied as 3 and 4 give 3 a link of 4, while a partner never copied leaves kNoSampleLink.
    const auto partner = samples_.find({s.SourceBank.get(), s.SampleLink});
    s.SampleLink = partner == samples_.end() ? kNoSampleLink : static_cast<uint16_t>(partner->second);
  }
}

} // namespace

int ReadGroupFile(const std::string& fileName, TSf2Riff& bank) { return TGroupBankReader(fileName, bank).Read(); }

// Compares object identity, so a separate bank loaded from the same file does not count.
bool GroupLinksTo(const TSf2Riff& group, const TSf2Riff& source) {
  return std::any_of(group.Presets.begin(), group.Presets.end(), [&](const RPresetData& p) {
    return p.GroupLink && p.GroupLink->LinkedBank.get() == &source;
  });
}

} // namespace tonalith
