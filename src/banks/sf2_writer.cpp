// Writing a bank as a SoundFont 2 file: the pdta tables are rebuilt from the
// model, every sample's 16-bit data goes into one smpl chunk.
#include "banks/sf2_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "banks/sf2_riff.h"
#include "banks/sfark_extractor.h"
#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;

// Set by a "No to all" answer and cleared only by ForgetBackupAnswer. While it is set, WriteFile
// skips the backup question for every bank, not just the one being saved.
std::atomic<bool> noBackupThisRun{false};

// Counted in 16-bit values, so each sample is followed by 64 zero bytes, and the write position
// `a` moves on by n + 32.
constexpr uint32_t kSamplePadding = 32;  // zero values after every sample
constexpr size_t kMaxIndex = 65535;      // the tables index each other with 16-bit words
// Attenuation that halves the gain: players take a centibel of this
// generator as 0.04 dB, and 1.0046^-151 is 0.5008.
constexpr int kHalfGainAttenuation = 151;

// Replaces what follows the last dot of the name part, or appends `ext` when there is none.
// "x/b.dls" with ".sf2" gives "x/b.sf2", and "x/b.sf2" with ".bak.sf2" gives "x/b.bak.sf2". An
// empty `ext` strips the extension.
std::string ReplaceExt(const std::string& name, const std::string& ext) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder name: "d.v/song" becomes "d.v/song.sf2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// A fixed 20-byte name field: at most 19 characters and a terminating zero.
void PutName(char (&field)[20], const std::string& utf8) {
  // The field is zero-filled first, so a name of 19 bytes or more is cut to 19 after conversion
  // and still ends with a zero.
  const std::string ansi = Utf8ToCp1252(utf8);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, ansi.data(), std::min<size_t>(ansi.size(), 19));
}

// Buffered little-endian output that remembers the first error.
class TOut {
 public:
  // Output collects in a buffer of about 1 MiB before it is written.
  explicit TOut(int fd) : fd_(fd) { buf_.reserve(1 << 20); }
  bool ok() const { return ok_; }
  int error() const { return err_; }
  uint64_t pos() const { return pos_; }

  // pos_ counts every byte handed over, buffered or not, so pos() is the file offset of the next
  // byte. SizeSlot, Close and smplPos rely on this.
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
    pos_ += n;
    // Write errors are only recorded; callers check ok() at chosen points rather than after each
    // value.
    if (buf_.size() >= (1 << 20)) Flush();
  }
  void Id(const char* id) { Bytes(id, 4); }
  void U8(uint8_t v) { Bytes(&v, 1); }
  // Low byte first whatever the host's byte order, as RIFF requires.
  void U16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    Bytes(b, 4);
  }
  void Zeros(size_t n) {
    buf_.insert(buf_.end(), n, 0);
    pos_ += n;
    if (buf_.size() >= (1 << 20)) Flush();
  }
  // The unsigned cast keeps the two's-complement bit pattern, so -1 is written as FF FF.
  void Samples(const int16_t* v, size_t n) {
    for (size_t i = 0; i < n; ++i) U16(static_cast<uint16_t>(v[i]));
  }
  // A size field to fill in once the chunk is complete.
  uint64_t SizeSlot() {
    const uint64_t at = pos_;
    U32(0);
    return at;
  }
  // Loops over short writes and retries on EINTR. Any other error stops it. The buffer is emptied
  // either way, so once ok() is false all later data is dropped.
  void Flush() {
    const uint8_t* p = buf_.data();
    size_t n = buf_.size();
    while (ok_ && n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    buf_.clear();
  }
  // Flushes first so that the placeholder is already in the file before pwrite overwrites it.
  // pwrite leaves the file offset alone, so later writes still go to the end.
  void Patch(uint64_t at, uint32_t v) {
    Flush();
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    // A failed pwrite that left errno at zero is reported as EIO.
    if (ok_ && ::pwrite(fd_, b, 4, static_cast<off_t>(at)) != 4) Fail(errno ? errno : EIO);
  }
  // The size of a chunk whose size field is at `slot`, up to here.
  void Close(uint64_t slot) { Patch(slot, static_cast<uint32_t>(pos_ - slot - 4)); }
  // Keeps the first error code only; later failures do not overwrite it.
  void Fail(int err) {
    if (ok_) err_ = err;
    ok_ = false;
  }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
  uint64_t pos_ = 0;
  bool ok_ = true;
  int err_ = 0;
};

// Sample data the program keeps interleaved (left, right) are written as two
// linked mono samples, which is what other SoundFont programs understand.
bool IsInterleaved(const RSampleData& s) {
  // Covers the program's interleaved type, stereo WAV data, and samples whose external file is
  // stereo.
  return s.SampleType == stInterleaved || s.SampleType == stWavStereo || (s.sampleFile && s.sampleFile->IsStereo);
}

// One entry per model sample, mapping it to its position or positions in the written shdr table.
struct TSamplePlan {
  uint16_t first = 0;  // index of the (left) sample in the file
  bool split = false;  // a right sample follows at first + 1
};

// `gens` is an owned, reordered copy, while `mods` points into the model's layer or split. The
// model must therefore stay unchanged until the tables are written.
struct TZone {
  std::vector<sfGenList> gens;
  const std::vector<sfModList>* mods = nullptr;
};

// Only defined generators are kept. keyRange comes first, velRange second, and `last` (instrument
// or sampleID) at the end, as SoundFont 2 zones require; the others follow in generator-number
// order. A zone whose `last` is undefined ends without it and so reads as a global zone.
template <typename Zone>
std::vector<sfGenList> OrderedGens(const Zone& z, uint16_t last) {
  std::vector<sfGenList> out;
  const auto add = [&](int g) {
    if (z.Gens[static_cast<size_t>(g)].defined) out.push_back({static_cast<uint16_t>(g), z.Gens[static_cast<size_t>(g)].genAmount});
  };
  add(keyRange);
  add(velRange);
  for (int g = 0; g < kNumGenerators; ++g)
    if (g != keyRange && g != velRange && g != last) add(g);
  add(last);
  return out;
}

// Bag entries hold each zone's first index into the gen and mod tables, as running sums. Zones
// with 3 and 2 generators get bag gen indices 0 and 3, and the terminal bag holds 5. Every table
// ends with one terminal record, counted in its chunk size.
void WriteZoneTables(TOut& out, const char* bagId, const char* modId, const char* genId,
                     const std::vector<TZone>& zones, uint16_t modTerminalTrans) {
  out.Id(bagId);
  out.U32(static_cast<uint32_t>((zones.size() + 1) * 4));
  uint32_t g = 0, m = 0;
  for (const auto& z : zones) {
    out.U16(static_cast<uint16_t>(g));
    out.U16(static_cast<uint16_t>(m));
    g += static_cast<uint32_t>(z.gens.size());
    m += static_cast<uint32_t>(z.mods ? z.mods->size() : 0);
  }
  out.U16(static_cast<uint16_t>(g));
  out.U16(static_cast<uint16_t>(m));

  out.Id(modId);
  out.U32((m + 1) * 10);
  for (const auto& z : zones)
    if (z.mods)
      for (const auto& mod : *z.mods) {
        out.U16(mod.sfModSrcOper);
        out.U16(mod.sfModDestOper);
        out.U16(static_cast<uint16_t>(mod.modAmount));
        out.U16(mod.sfModAmtSrcOper);
        out.U16(mod.sfModTransOper);
      }
  // The terminal modulator is 8 zero bytes followed by the caller's value in its transform field.
  out.Zeros(8);
  out.U16(modTerminalTrans);

  out.Id(genId);
  out.U32((g + 1) * 4);
  for (const auto& z : zones)
    for (const auto& gen : z.gens) {
      out.U16(gen.sfGenOper);
      out.U16(gen.genAmount.wAmount);
    }
  out.Zeros(4);
}

// Counts that must fit the tables' 16-bit indices; false after the message.
bool FitsIndex(size_t count, const char* what) {
  if (count < kMaxIndex + 1) return true;
  ShowMessage(DlgType::Error, Format("The number of %s, %zu, is too big (limit is 65535).\nThe file cannot be saved.",
                                     what, count));
  return false;
}

} // namespace

// Lets the backup question appear again after a "No to all".
void ForgetBackupAnswer() { noBackupThisRun = false; }

// The order is: choose the target, ask about a backup, plan the samples, build the zones, check
// every 16-bit limit, write a temporary file beside the target, rename it over the target, then
// point the model at the new file. A failure after the temporary file exists removes it, sets
// LastError and leaves the target untouched.
bool TSf2Riff::WriteFile(std::string& aFileName, bool saveAs, bool AskCreateBackup) {
  // --- the target ---
  std::string target = aFileName.empty() ? FileName : aFileName;
  // A name without an extension gets ".sf2".
  if (LowCaseFileExt(target).empty()) target += ".sf2";
  if (FileType == ftSfArk) {
    ShowMessage(DlgType::Information,
                "The change will NOT be saved to the sfArk file, but to the decompressed SoundFont file!\n"
                "The SoundFont will be retained after closing Tonalith/Kelvra.");
    target = ReplaceExt(target, ".sf2");
    SfArkExtractor().Forget(target);
  } else if (FileType != ftSoundFont && LowCaseFileExt(target) != ".sf2" && CanonicalPath(target) == CanonicalPath(FileName)) {
    // A bank read from another format is never overwritten with SoundFont
    // data: saving it under its own name makes NAME.sf2.
    target = ReplaceExt(target, ".sf2");
  }
  // Saving under a new name goes through the file dialog. Cancelling it returns false with a
  // message, before anything is written.
  if (saveAs) {
    TSaveChoice choice;
    choice.Title = "New SoundFont file";
    choice.Filter = "SF2 files (*.sf2)|*.sf2";
    choice.FileName = target;
    if (!Ask().ChooseSaveFile(choice)) {
      ShowMessage(DlgType::Information, "File was NOT saved");
      return false;
    }
    target = choice.FileName;
    if (LowCaseFileExt(target).empty()) target += ".sf2";
  }
  // A symbolic link stays a link: the file it points to is replaced.
  {
    std::error_code ec;
    // Resolving the link makes the final rename replace the file the link points to, not the link
    // itself.
    if (fs::is_symlink(target, ec)) target = CanonicalPath(target);
  }
  const bool targetExists = FileExists(target);
  // A backup is only made when the target is the bank's own file.
  const bool ownFile = CanonicalPath(target) == CanonicalPath(FileName);
  bool backup = false;
  // The question is asked only when overwriting an existing file in place and the caller wants it.
  // Cancel aborts with nothing written.
  if (!saveAs && targetExists && AskCreateBackup && !noBackupThisRun) {
    const int answer = Ask().Question(DlgType::Confirmation, "Create backup of original file?",
                                      mbYes | mbNo | mbCancel | mbNoToAll, mrNo);
    if (answer == mrCancel) return false;
    backup = answer == mrYes;
    if (answer == mrNoToAll) noBackupThisRun = true;
  }

  // --- the sample plan: file index of every model sample ---
  // A WAV bank keeps the file's terminal record among its samples; the
  // writer adds its own.
  size_t nSamples = AllSamples.size();
  // The trailing record is recognised by its name "EOS", zero length and zero rate; it is not
  // written as a sample.
  if (nSamples > 0 && AllSamples.back().Name == "EOS" && AllSamples.back().NumSamples == 0 &&
      AllSamples.back().SampleRate == 0)
    --nSamples;
  std::vector<TSamplePlan> plan(nSamples);
  size_t fileSamples = 0;
  for (size_t i = 0; i < nSamples; ++i) {
    // File indices are running sums: mono, stereo, mono samples get firsts 0, 1 and 3, and
    // fileSamples becomes 4. The clamp only applies when the total is already over the limit that
    // FitsIndex rejects.
    plan[i].first = static_cast<uint16_t>(std::min(fileSamples, kMaxIndex));
    // Samples past stRomLimit are never split.
    plan[i].split = AllSamples[i].SampleType <= stRomLimit && IsInterleaved(AllSamples[i]);
    fileSamples += plan[i].split ? 2 : 1;
  }
  // The +1 is the terminal EOS record.
  if (!FitsIndex(fileSamples + 1, "Samples")) return false;

  // --- the preset and instrument zones ---
  std::vector<sfPresetHeader> phdr;
  std::vector<TZone> pzones;
  // A negative numPresets counts as 0, and the vector's size caps the count.
  const size_t nPresets = std::min(static_cast<size_t>(std::max(numPresets, 0)), Presets.size());
  size_t pgenCount = 0;
  for (size_t p = 0; p < nPresets; ++p) {
    RPresetData& pd = Presets[p];
    GetNumPGENS(static_cast<int>(p));
    sfPresetHeader h;
    PutName(h.achPresetName, pd.Name);
    h.wPreset = pd.Program;
    h.wBank = pd.Bank;
    // The number of zones written so far is this preset's first bag index.
    h.wPresetBagNdx = static_cast<uint16_t>(std::min(pzones.size(), kMaxIndex));
    phdr.push_back(h);
    for (size_t l = 0; l < pd.Layers.size(); ++l) {
      const RPresetLayersData& layer = pd.Layers[l];
      // An empty first (global) layer is left out.
      if (l == 0 && layer.numGens == 0 && layer.Mods.empty()) continue;
      // A later zone without an instrument is ignored by every player; written
      // first (after an empty global zone left out) it would become the global one.
      if (l > 0 && layer.InstIndex < 0) continue;
      pzones.push_back({OrderedGens(layer, instrument), &layer.Mods});
      pgenCount += pzones.back().gens.size();
    }
  }
  // Includes the terminal generator; the limit is the same one FitsIndex applies.
  if (pgenCount + 1 >= kMaxIndex + 1) {
    ShowMessage(DlgType::Error, Format("The number of Preset Generators, %zu, is too big (limit is 65535).\n"
                                       "The file cannot be saved.", pgenCount + 1));
    return false;
  }

  std::vector<sfInstEX> inst;
  std::vector<TZone> izones;
  const size_t nInsts = std::min(static_cast<size_t>(std::max(numInsts, 0)), INSTEX.size());
  size_t igenCount = 0;
  for (size_t i = 0; i < nInsts; ++i) {
    GetNumIGENS(static_cast<int>(i));
    const RInstData& id = INSTEX[i].InstDat;
    sfInstEX x;
    PutName(x.achInstName, FixedName(INSTEX[i].achInstName, 20));
    // As for presets, the zones written so far give this instrument's first bag index.
    x.wInstBagNdx = static_cast<uint16_t>(std::min(izones.size(), kMaxIndex));
    inst.push_back(x);
    for (size_t z = 0; z < id.SplitIGENs.size(); ++z) {
      const RInstGenList& split = id.SplitIGENs[z];
      // An empty global split is left out, as for presets.
      if (z == 0 && split.numGens == 0 && split.Mods.empty()) continue;
      std::vector<sfGenList> gens = OrderedGens(split, sampleID);
      const sfInstGenListX& smp = split.Gens[sampleID];
      // The model's sample index becomes its file index, e.g. model sample 2 after a stereo sample
      // is written as 3. An undefined or out-of-range sampleID is written unchanged.
      if (smp.defined && smp.genAmount.wAmount < plan.size()) {
        const TSamplePlan& sp = plan[smp.genAmount.wAmount];
        // Because OrderedGens puts a defined sampleID last, it is the final generator here.
        gens.back().genAmount.wAmount = sp.first;
        if (sp.split) {
          // Left and right zones, panned apart around the split's own pan.
          // Interleaved data plays each side at half gain, a hard-panned
          // zone at full gain: the two zones are attenuated by the same
          // factor, so the bank keeps its level.
          const auto ownOrGlobal = [&](int gen) {
            // Uses the split's own value, then the instrument's global zone (only for non-global
            // splits), then 0.
            if (split.Gens[gen].defined) return int{split.Gens[gen].genAmount.shAmount};
            if (z > 0 && id.SplitIGENs[0].Gens[gen].defined) return int{id.SplitIGENs[0].Gens[gen].genAmount.shAmount};
            return 0;
          };
          const int centre = ownOrGlobal(pan);
          const int16_t attenuation =
              static_cast<int16_t>(std::min(kGenLimits[initialAttenuation].Max, ownOrGlobal(initialAttenuation) + kHalfGainAttenuation));
          std::vector<sfGenList> left, right;
          for (const auto& g : gens) {
            // The split's pan and attenuation are dropped here and replaced by the per-side values
            // below.
            if (g.sfGenOper == pan || g.sfGenOper == initialAttenuation) continue;
            if (g.sfGenOper == sampleID) {
              // Pans sit 500 either side of the centre, clamped to ±500. A centre of 200 gives
              // left -300 and right 500. They are inserted just before sampleID so that sampleID
              // stays last.
              left.push_back({pan, GenAmount(static_cast<int16_t>(std::max(-500, centre - 500)))});
              right.push_back({pan, GenAmount(static_cast<int16_t>(std::min(500, centre + 500)))});
              left.push_back({initialAttenuation, GenAmount(attenuation)});
              right.push_back({initialAttenuation, GenAmount(attenuation)});
            }
            left.push_back(g);
            right.push_back(g);
          }
          // The right zone's last generator is its sampleID, pointed at the right-channel sample
          // at first + 1.
          right.back().genAmount.wAmount = static_cast<uint16_t>(sp.first + 1);
          igenCount += left.size() + right.size();
          izones.push_back({std::move(left), &split.Mods});
          izones.push_back({std::move(right), &split.Mods});
          continue;
        }
      }
      igenCount += gens.size();
      izones.push_back({std::move(gens), &split.Mods});
    }
  }
  if (igenCount + 1 >= kMaxIndex + 1) {
    ShowMessage(DlgType::Error, Format("The number of Instrument Generators, %zu, is too big (limit is 65535).\n"
                                       "The file cannot be saved.", igenCount + 1));
    return false;
  }
  size_t pmods = 0, imods = 0;
  // Every zone was built with a pointer to its layer's or split's modulators, so `mods` is never
  // null here.
  for (const auto& z : pzones) pmods += z.mods->size();
  for (const auto& z : izones) imods += z.mods->size();
  if (!FitsIndex(pzones.size() + 1, "Preset Zones") || !FitsIndex(izones.size() + 1, "Instrument Zones") ||
      !FitsIndex(pmods + 1, "Preset Modulators") || !FitsIndex(imods + 1, "Instrument Modulators") ||
      !FitsIndex(phdr.size() + 1, "Presets") || !FitsIndex(inst.size() + 1, "Instruments"))
    return false;

  // --- the temporary file beside the target ---
  const std::string folder = ExtractFileDir(target);
  // The counter is shared by all calls and, with the process id, gives fresh names. O_EXCL makes a
  // name that already exists fail with EEXIST, which tries the next one, up to 100 times; any
  // other error stops.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // When SaveFaultInjected reports true for a stage, that step is handled as if it had failed.
  if (!SaveFaultInjected(TSaveStage::CreateTemp, target)) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = JoinPath(folder, "." + ExtractFileName(target) + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++));
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    ShowMessage(DlgType::Error, "Could not open file for writing");
    LastError = "Could not open file for writing: " + target;
    return false;
  }
  struct stat old {};
  // The new file takes the existing target's permission bits, so replacing it keeps its mode.
  if (targetExists && ::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  bool fdOpen = true;
  // Closes the descriptor if it is still open, deletes the temporary file, records the reason, and
  // returns false for `return fail(...)`.
  const auto fail = [&](const std::string& why) {
    if (fdOpen) ::close(fd);
    ::unlink(temp.c_str());
    LastError = why;
    Info(why);
    return false;
  };

  TOut out(fd);
  out.Id("RIFF");
  const uint64_t riffSize = out.SizeSlot();
  out.Id("sfbk");

  // INFO
  out.Id("LIST");
  const uint64_t infoSize = out.SizeSlot();
  out.Id("INFO");
  out.Id("ifil");
  out.U32(4);
  // Other programs refuse versions other than 2.x; banks read from other
  // formats carry none.
  const sfVersion version = ifil.wMajor == 2 ? ifil : sfVersion{2, 1};
  out.U16(version.wMajor);
  out.U16(version.wMinor);
  // "NONE" clears the member itself, so no irom chunk is written.
  if (IROM == "NONE") IROM.clear();
  // An empty INAM becomes the target's file name without its extension, and an empty isng becomes
  // "EMU8000". Texts that are still empty are not written.
  const std::pair<const char*, std::string> texts[] = {
      {"INAM", INAM.empty() ? ExtractFileName(ReplaceExt(target, "")) : INAM},
      {"isng", ISNG.empty() ? std::string("EMU8000") : ISNG},
      {"IPRD", IPRD}, {"ISFT", ISFT}, {"ICOP", ICOP}, {"irom", IROM},
      {"ICRD", ICRD}, {"IENG", IENG}, {"ICMT", ICMT}};
  for (const auto& [id, text] : texts) {
    if (text.empty()) continue;
    std::string ansi = Utf8ToCp1252(text);
    // Each text ends with a zero and is padded to even length: "Pian" becomes 6 bytes, and so does
    // "Piano".
    ansi.push_back('\0');
    if (ansi.size() % 2) ansi.push_back('\0');
    out.Id(id);
    out.U32(static_cast<uint32_t>(ansi.size()));
    out.Bytes(ansi.data(), ansi.size());
  }
  out.Close(infoSize);

  // sdta: every sample's data followed by zeros
  out.Id("LIST");
  const uint64_t sdtaSize = out.SizeSlot();
  out.Id("sdta");
  out.Id("smpl");
  const uint64_t smplSize = out.SizeSlot();
  // The file offset of the first sample value, kept for the model once saving succeeds.
  const uint64_t smplPos = out.pos();
  std::vector<sfSample> shdr;
  shdr.reserve(fileSamples + 1);
  // Filled only for unsplit samples; these are the new positions the model takes after the save.
  std::vector<uint32_t> newOfs(nSamples, 0), newLen(nSamples, 0);
  // `a` counts 16-bit values written to smpl so far, padding included; shdr offsets use this unit.
  uint64_t a = 0;
  std::vector<int16_t> channel;
  for (size_t i = 0; i < nSamples && out.ok(); ++i) {
    RSampleData& s = AllSamples[i];
    sfSample h;
    std::string name = s.Name;
    // ROM samples lose their "!ROM: " display prefix.
    if (s.SampleType > stRomLimit && name.rfind("!ROM: ", 0) == 0) name.erase(0, 6);
    h.dwSampleRate = s.SampleRate;
    h.byOriginalKey = s.OriginalKey;
    h.chCorrection = s.Correction;
    // WAV mono is stored as the standard mono type.
    h.sfSampleType = s.SampleType == stWavMono ? uint16_t{stMono} : s.SampleType;
    // Links are translated through the plan. No link, or one past the model's samples, becomes 0.
    h.wSampleLink = s.SampleLink == kNoSampleLink ? 0
                    : s.SampleLink < plan.size() ? plan[s.SampleLink].first : 0;

    // The data: what is in memory, else read for the writing only, so that
    // nothing the engine may be using is loaded or released here.
    TWave loaded;
    const TWave* wave = nullptr;
    bool silent = false;
    if (s.SampleType > stRomLimit) {
      silent = true;  // ROM data never live in a file
    } else if (s.Loaded.Value.load(std::memory_order_acquire)) {
      wave = &s.Wave;
    } else if ((s.sampleFile && s.sampleFile->Ftype == TFileTypes::OFFLINE) || (!s.sampleFile && s.NumSamples == 0)) {
      silent = true;  // nothing to read
    } else {
      // The copy carries just what LoadSample is given here, so loading fills a local record and
      // the shared one stays as it was.
      RSampleData copy;
      copy.NumSamples = s.NumSamples;
      copy.FileOfs = s.FileOfs;
      copy.SampleType = s.SampleType;
      copy.SmplSize = s.SmplSize;
      copy.sampleFile = s.sampleFile;
      copy.SourceBank = s.SourceBank;
      copy.SourceIndex = s.SourceIndex;
      copy.Name = s.Name;
      if (!LoadSample(copy)) return fail("Could not read the data of sample \"" + s.Name + "\"; the file was not saved");
      loaded = std::move(copy.Wave);
      wave = &loaded;
    }

    // Offsets are absolute in values and loop points are capped at the length. With a = 1000, n =
    // 500 and a loop of 100..600, the header gets start 1000, end 1500, loops 1100 and 1500, and
    // `a` then becomes 1532.
    const auto put = [&](const int16_t* data, size_t n, uint32_t loopStart, uint32_t loopEnd, sfSample hdr) {
      hdr.dwStart = static_cast<uint32_t>(a);
      hdr.dwEnd = static_cast<uint32_t>(a + n);
      hdr.dwStartloop = static_cast<uint32_t>(a + std::min<uint64_t>(loopStart, n));
      hdr.dwEndloop = static_cast<uint32_t>(a + std::min<uint64_t>(loopEnd, n));
      // Without data, the sample's length is written as silence.
      if (data) out.Samples(data, n); else out.Zeros(2 * n);
      out.Zeros(2 * kSamplePadding);
      a += n + kSamplePadding;
      shdr.push_back(hdr);
    };
    if (plan[i].split) {
      // Without data, frames is 0 and the loop below never reads through `wave`.
      const size_t frames = wave ? wave->size() / 2 : 0;
      // Interleaved loops count frames for the program's own type 6, values
      // of both channels otherwise.
      const uint32_t div = s.SampleType == stInterleaved ? 1 : 2;
      // For stereo WAV data, a loop of 200..1000 values becomes 100..500 frames.
      const uint32_t ls = s.Startloop / div, le = s.Endloop / div;
      for (int c = 0; c < 2; ++c) {
        channel.resize(frames);
        for (size_t f = 0; f < frames; ++f) channel[f] = (*wave)[2 * f + static_cast<size_t>(c)];
        sfSample hc = h;
        // The name is cut to 17 characters so that " L" or " R" still fits the 19 available.
        PutName(hc.achSampleName, name.substr(0, 17) + (c == 0 ? " L" : " R"));
        hc.sfSampleType = c == 0 ? stLeft : stRight;
        // Left links to right at first + 1 and right back to left at first, matching the
        // stLeft/stRight types.
        hc.wSampleLink = static_cast<uint16_t>(c == 0 ? plan[i].first + 1 : plan[i].first);
        put(channel.data(), frames, ls, le, hc);
      }
    } else {
      PutName(h.achSampleName, name);
      size_t n = 0;
      if (wave) n = wave->size();
      else if (s.SampleType <= stRomLimit) n = s.sampleFile ? s.sampleFile->NumSmpls : s.NumSamples;
      newOfs[i] = static_cast<uint32_t>(a);
      newLen[i] = static_cast<uint32_t>(n);
      put(wave && !silent ? wave->data() : nullptr, n, s.Startloop, s.Endloop, h);
    }
    // The smpl size in bytes (a × 2) must fit the 32-bit chunk size; this is checked after each
    // sample.
    if (a * 2 > 0xFFFFFFF0ull) return fail("The sample data are too big for a SoundFont file; the file was not saved");
  }
  // Write errors in the sample data are caught here, before the chunk sizes are patched.
  if (!out.ok()) return fail("Could not write " + temp + ": " + std::strerror(out.error()));
  out.Close(smplSize);
  out.Close(sdtaSize);
  if (SaveFaultInjected(TSaveStage::Write, target))
    return fail("Could not write " + temp + ": " + std::strerror(EIO));

  // pdta
  out.Id("LIST");
  const uint64_t pdtaSize = out.SizeSlot();
  out.Id("pdta");
  out.Id("phdr");
  // 38 bytes per preset header. The terminal EOP's bag index is the total zone count, where the
  // last preset's zones end.
  out.U32(static_cast<uint32_t>((phdr.size() + 1) * 38));
  sfPresetHeader eop;
  std::memcpy(eop.achPresetName, "EOP", 3);
  eop.wPreset = eop.wBank = 255;
  eop.wPresetBagNdx = static_cast<uint16_t>(pzones.size());
  phdr.push_back(eop);
  for (const auto& h : phdr) {
    out.Bytes(h.achPresetName, 20);
    out.U16(h.wPreset);
    out.U16(h.wBank);
    out.U16(h.wPresetBagNdx);
    out.U32(h.dwLibrary);
    out.U32(h.dwGenre);
    out.U32(h.dwMorphology);
  }
  WriteZoneTables(out, "pbag", "pmod", "pgen", pzones, 1);
  out.Id("inst");
  // 22 bytes per instrument, plus the terminal EOI, whose bag index closes the last instrument's
  // zones.
  out.U32(static_cast<uint32_t>((inst.size() + 1) * 22));
  sfInstEX eoi;
  std::memcpy(eoi.achInstName, "EOI", 3);
  eoi.wInstBagNdx = static_cast<uint16_t>(izones.size());
  inst.push_back(eoi);
  for (const auto& x : inst) {
    out.Bytes(x.achInstName, 20);
    out.U16(x.wInstBagNdx);
  }
  WriteZoneTables(out, "ibag", "imod", "igen", izones, 3);
  out.Id("shdr");
  // 46 bytes per sample header, plus the terminal EOS record.
  out.U32(static_cast<uint32_t>((shdr.size() + 1) * 46));
  sfSample eos;
  std::memcpy(eos.achSampleName, "EOS", 3);
  shdr.push_back(eos);
  for (const auto& h : shdr) {
    out.Bytes(h.achSampleName, 20);
    out.U32(h.dwStart);
    out.U32(h.dwEnd);
    out.U32(h.dwStartloop);
    out.U32(h.dwEndloop);
    out.U32(h.dwSampleRate);
    out.U8(h.byOriginalKey);
    out.U8(static_cast<uint8_t>(h.chCorrection));
    out.U16(h.wSampleLink);
    out.U16(h.sfSampleType);
  }
  out.Close(pdtaSize);
  // RIFF is closed last, as its size spans every other chunk.
  out.Close(riffSize);
  out.Flush();
  if (!out.ok()) return fail("Could not write " + temp + ": " + std::strerror(out.error()));
  // The data must be on disk before the rename makes the new file the target.
  if (SaveFaultInjected(TSaveStage::Sync, target) || ::fsync(fd) != 0)
    return fail("Could not write " + temp + ": " + std::strerror(errno ? errno : EIO));
  // Cleared before close so that fail does not close the descriptor a second time.
  fdOpen = false;
  if (::close(fd) != 0) return fail("Could not write " + temp + ": " + std::strerror(errno));

  // --- replacing the target ---
  if (backup && ownFile && targetExists) {
    // The old file gets its backup name without ever being missing: a second
    // link to it replaces an older backup in one step.
    const std::string bak = ReplaceExt(target, ".bak.sf2");
    // The hard link gives the old file a second name, and the rename moves that name onto the
    // .bak.sf2 in one step. If either fails, the file is copied instead.
    const std::string bakTemp = temp + ".bak";
    std::string why;
    const bool made = (::link(target.c_str(), bakTemp.c_str()) == 0 && ::rename(bakTemp.c_str(), bak.c_str()) == 0) ||
                      CopyFileAtomic(target, bak, &why);
    ::unlink(bakTemp.c_str());
    if (!made) {
      ShowMessage(DlgType::Error, "Could not create the backup " + bak + "; the file was not saved");
      return fail("Could not create the backup " + bak + (why.empty() ? "" : ": " + why));
    }
  }
  // The rename replaces the target in one step, so readers see either the old file or the new one.
  if (SaveFaultInjected(TSaveStage::Rename, target) || ::rename(temp.c_str(), target.c_str()) != 0) {
    ShowMessage(DlgType::Error, "File is locked! Could not save it.");
    return fail("File is locked! Could not save it. (" + target + ")");
  }
  {
    // Syncing the folder makes the rename itself durable; failures here are ignored.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  // --- the model follows the written file ---
  for (auto& pd : Presets) pd.PChanged = false;
  for (auto& x : INSTEX) x.InstDat.IChanged = false;
  FChanged = false;
  SamplesChanged = false;
  // The caller receives the name that was actually written.
  aFileName = target;
  // Only SoundFont and sfArk banks start reading their samples from the new file.
  if (FileType == ftSoundFont || FileType == ftSfArk) {
    // Samples now load from the written file. Split stereo data (only ever
    // from an external file) keep their source, as the model still holds
    // them as one sample.
    std::lock_guard lock(loadMutex_);
    // The lock keeps loads that take loadMutex_ from running while the file name, offsets and
    // cached blocks change.
    ForgetLoadedBlocks();  // their positions were the old file's
    FileName = CanonicalPath(target);
    SampleFPos = static_cast<uint32_t>(smplPos);
    // In bytes, including the padding after every sample.
    SampleChunkSize = static_cast<int64_t>(a * 2);
    for (size_t i = 0; i < nSamples; ++i) {
      RSampleData& s = AllSamples[i];
      if (plan[i].split || s.SampleType > stRomLimit) continue;
      s.FileOfs = newOfs[i];
      s.NumSamples = newLen[i];
      // Without its external file, the sample is read from the bank file at its new FileOfs.
      s.sampleFile.reset();
    }
    // FileAge0 takes the age of the newly written file.
    FileAge0 = MyFileAge(FileName);
  }
  return true;
}

} // namespace tonalith
