// Reading SoundFont 2 files into the tables, and building the model from them.
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "banks/riff_file.h"
#include "banks/sf2_riff.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

// Caps how many bytes of one INFO text chunk are read. The walk moves on by the chunk's own size,
// so any longer text is simply skipped.
constexpr size_t kMaxInfoText = 5001;

// Little-endian: the bytes 0x34 0x12 give 0x1234. U32 below builds four bytes the same way, low
// byte first.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// Reads a pdta sub-chunk of `count` records of `size` bytes each.
template <typename T, typename Parse>
bool ReadRecords(TRiffFile& f, uint64_t pos, uint32_t bytes, size_t size, std::vector<T>& out, Parse parse) {
  // A trailing partial record is dropped: 80 bytes of 38-byte records give 2 records, and the last
  // 4 bytes are ignored. `out` is only resized after the read succeeds, so on failure it keeps its
  // old contents.
  const size_t count = bytes / size;
  std::vector<uint8_t> raw(count * size);
  if (!f.Seek(pos) || !f.Read(raw.data(), raw.size())) return false;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) parse(raw.data() + i * size, out[i]);
  return true;
}

std::string FullPath(const std::string& name) {
  char buf[PATH_MAX];
  // Gives the absolute, resolved path. If resolution fails, the name is returned unchanged.
  return ::realpath(name.c_str(), buf) ? std::string(buf) : name;
}

} // namespace

// Fixed-width name fields need not end in a NUL, so the length stops at the width: "Piano"
// followed by NULs gives 5 characters, and 20 non-NUL bytes give all 20.
std::string FixedName(const char* field, size_t width) {
  const size_t n = strnlen(field, width);
  return AnsiToUtf8(std::string_view(field, n));
}

// Builds an empty bank that holds only the terminal records of each table (the EOP preset, one
// bag, one instrument, the EOS sample, one modulator each). The counts stay 0 because they exclude
// the terminal records. The first character of `name` is dropped, so "?new.sf2" becomes "new.sf2".
void TSf2Riff::NewSoundFont(const std::string& name) {
  FileName = name.substr(1);
  FileType = ftSoundFont;
  IENG = IPRD = ICOP = ISFT = "Tonalith Kelvra";
  ISNG = "E-mu 10K1";
  ICMT.clear();
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  ICRD = date;
  INAM = FileName;
  ifil = {2, 1};
  iver = {2, 1};
  numPresets = 0;
  numInsts = 0;
  RPresetData eop;
  eop.Sf2 = this;
  eop.Name = "EOP";
  eop.Bank = 255;
  eop.Program = 255;
  Presets.assign(1, eop);
  PBAG.assign(1, sfPresetBag{});
  INSTEX.assign(1, sfInstEX{});
  IBAG.assign(1, sfInstBag{});
  sfSample eos;
  std::memcpy(eos.achSampleName, "EOS", 3);
  SHDR.assign(1, eos);
  sfModList pmod, imod;
  pmod.sfModTransOper = 1;
  imod.sfModTransOper = 3;
  PMOD.assign(1, pmod);
  IMOD.assign(1, imod);
  FChanged = false;
}

int TSf2Riff::ReadSoundFont() {
  // A missing file whose name starts with '?' is not an error: it asks for a new, empty bank.
  if (!FileExists(FileName)) {
    if (!FileName.empty() && FileName[0] == '?') {
      NewSoundFont(FileName);
      return brOk;
    }
    Fail(brBadFormat, FileMissingText(FileName));
    return brBadFormat;
  }
  // Resolved only after the existence check, so a missing name is reported as it was given.
  FileName = FullPath(FileName);
  TRiffFile f;
  if (!f.Open(FileName)) {
    if (RomAlarm) ShowMessage(DlgType::Error, Format("Error in file \"%s\"", FileName.c_str()));
    Fail(brCannotOpen, "Cannot open " + FileName);
    return brCannotOpen;
  }
  FChanged = false;

  TRiffChunk riff;
  char form[4];
  // Offset 0 must hold the RIFF chunk, and the 4-byte form type read right after it must be sfbk
  // or sfpk.
  if (!f.ChunkAt(0, f.Size(), riff) || !riff.Is("RIFF")) {
    Fail(brBadFormat, FileName + " is not a RIFF file");
    return brBadFormat;
  }
  if (!f.ReadId(form) || (std::memcmp(form, "sfbk", 4) != 0 && std::memcmp(form, "sfpk", 4) != 0)) {
    Fail(brBadFormat, FileName + " is not a SoundFont");
    return brBadFormat;
  }
  // The RIFF size may be wrong; the file's own size bounds every chunk.
  const uint64_t end = f.Size();

  bool haveInfo = false, havePdta = false;
  // 12 = RIFF id (4) + size (4) + form type (4), which is where the first list starts.
  uint64_t pos = 12;
  TRiffChunk list;
  // `pos` advances before any test, so chunks that are not LIST, lists too small for a type, and
  // unreadable types are all skipped without stopping the walk.
  while (f.ChunkAt(pos, end, list)) {
    pos = list.Next();
    char type[4];
    if (!list.Is("LIST") || list.Size < 4 || !f.ReadId(type)) continue;
    // A list that claims to run past the file is clamped to the file's end.
    const uint64_t listEnd = std::min<uint64_t>(list.DataPos + list.Size, end);
    TRiffChunk sub;

    if (std::memcmp(type, "INFO", 4) == 0) {
      haveInfo = true;
      for (uint64_t p = list.DataPos + 4; f.ChunkAt(p, listEnd, sub); p = sub.Next()) {
        // Because `listEnd` is already clamped to the file, this also catches an INFO chunk that
        // runs past the end of the file. This case is fatal here, while the pdta walk below cuts
        // tables short instead.
        if (sub.DataPos + sub.Size > listEnd) {
          Fail(brShortRead, FileName + ": INFO chunk " + sub.IdText() + " runs past its list");
          return brShortRead;
        }
        if (sub.Is("ifil") || sub.Is("iver")) {
          uint8_t v[4];
          if (sub.Size < 4 || !f.Read(v, 4)) {
            Fail(brReadFailure, FileName + ": bad version chunk");
            return brReadFailure;
          }
          (sub.Is("ifil") ? ifil : iver) = {U16(v), U16(v + 2)};
          continue;
        }
        std::string raw(std::min<size_t>(sub.Size, kMaxInfoText), '\0');
        if (!f.Read(raw.data(), raw.size())) {
          Fail(brShortRead, FileName + ": INFO text cut short");
          return brShortRead;
        }
        // Text chunks are NUL-padded, so the string is cut at its first NUL before conversion.
        raw.resize(strnlen(raw.data(), raw.size()));
        const std::string text = AnsiToUtf8(raw);
        if (sub.Is("isng")) ISNG = text;
        else if (sub.Is("INAM")) INAM = text;
        else if (sub.Is("irom")) IROM = text;
        else if (sub.Is("ICRD")) ICRD = text;
        else if (sub.Is("IENG")) IENG = text;
        else if (sub.Is("IPRD")) IPRD = text;
        else if (sub.Is("ICOP")) ICOP = text;
        else if (sub.Is("ICMT")) ICMT = text;
        else if (sub.Is("ISFT")) ISFT = text;
        else if (sub.Is("IKEY")) IKEY = text;
      }
      FileType = ftSoundFont;
    } else if (std::memcmp(type, "sdta", 4) == 0) {
      bool smpl = false, sm24 = false;
      uint32_t smplSize = 0;
      for (uint64_t p = list.DataPos + 4; f.ChunkAt(p, listEnd, sub); p = sub.Next()) {
        if (sub.Is("smpl")) {
          smpl = true;
          smplSize = sub.Size;
          // Remembers where the sample data begin in the file, stored as a 32-bit offset.
          SampleFPos = static_cast<uint32_t>(sub.DataPos);
          // Samples never reach past the end of the file.
          const uint64_t available = end > sub.DataPos ? end - sub.DataPos : 0;
          // For example, smpl claims 1000 bytes at offset 100 in a 600-byte file: 500 bytes are
          // available, so SampleChunkSize becomes 500 and the shortfall is reported.
          SampleChunkSize = std::min<uint64_t>(sub.Size, available);
          if (SampleChunkSize < sub.Size) Report("the sample data is cut short");
        } else if (sub.Is("sm24") && smpl) {
          sm24 = true;
          // sm24 holds one byte per 16-bit sample, i.e. half the smpl byte count, plus one for
          // padding. With smpl of 1000 bytes, 500 or 501 is accepted. A mismatch only produces a
          // message; reading goes on.
          if (sub.Size != smplSize / 2 && sub.Size != smplSize / 2 + 1) {
            if (RomAlarm) ShowMessage(DlgType::Information, "SF2: Aargghhh!!!"); else Info("SF2: Aargghhh!!!");
          }
        }
      }
      // 24-bit extensions are not used: the samples play as 16-bit values.
      if (smpl && !sm24 && ifil.wMajor == 2 && ifil.wMinor == 4) {
        if (RomAlarm) ShowMessage(DlgType::Information, "SF2: No sm24 sub-chunk!!!"); else Info("SF2: No sm24 sub-chunk!!!");
      }
    } else if (std::memcmp(type, "pdta", 4) == 0) {
      havePdta = true;
      bool ok = true;
      int found = 0;
      for (uint64_t p = list.DataPos + 4; ok && f.ChunkAt(p, listEnd, sub); p = sub.Next()) {
        // This test is against the file size, not the list: a table that passes the list's end but
        // stays inside the file is accepted and cut to the list below.
        if (sub.DataPos + sub.Size > f.Size()) {
          ok = false;  // the file ends inside the table
          break;
        }
        // A table longer than its list is cut to the list.
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(sub.Size, listEnd - sub.DataPos));
        const uint64_t at = sub.DataPos;
        if (sub.Is("phdr")) {
          ++found;
          // A 38-byte record: a 20-byte name, preset, bank and bag index (16 bits each), then
          // three 32-bit fields.
          ok = ReadRecords(f, at, bytes, 38, PHDR, [](const uint8_t* r, sfPresetHeader& h) {
            std::memcpy(h.achPresetName, r, 20);
            h.wPreset = U16(r + 20);
            h.wBank = U16(r + 22);
            h.wPresetBagNdx = U16(r + 24);
            h.dwLibrary = U32(r + 26);
            h.dwGenre = U32(r + 30);
            h.dwMorphology = U32(r + 34);
          });
        } else if (sub.Is("pbag") || sub.Is("ibag")) {
          ++found;
          // pbag and ibag share one record layout. ibag is read through the preset type and then
          // copied field by field into IBAG's own type.
          std::vector<sfPresetBag> bags;
          ok = ReadRecords(f, at, bytes, 4, bags, [](const uint8_t* r, sfPresetBag& b) {
            b.wGenNdx = U16(r);
            b.wModNdx = U16(r + 2);
          });
          if (sub.Is("pbag")) {
            PBAG = std::move(bags);
          } else {
            IBAG.resize(bags.size());
            for (size_t i = 0; i < bags.size(); ++i) IBAG[i] = {bags[i].wGenNdx, bags[i].wModNdx};
          }
        } else if (sub.Is("pmod") || sub.Is("imod")) {
          // pmod and imod are not counted toward `found`, so a file may omit them.
          std::vector<sfModList>& mods = sub.Is("pmod") ? PMOD : IMOD;
          ok = ReadRecords(f, at, bytes, 10, mods, [](const uint8_t* r, sfModList& m) {
            m.sfModSrcOper = U16(r);
            m.sfModDestOper = U16(r + 2);
            m.modAmount = static_cast<int16_t>(U16(r + 4));
            m.sfModAmtSrcOper = U16(r + 6);
            m.sfModTransOper = U16(r + 8);
          });
          // An empty modulator table gets one default record so it still has a terminal entry.
          if (mods.empty()) mods.resize(1);
        } else if (sub.Is("pgen") || sub.Is("igen")) {
          // The seven counted tables are phdr, pbag, ibag, pgen, igen, inst and shdr. The counter
          // counts chunks read, so a repeated table counts twice.
          ++found;
          ok = ReadRecords(f, at, bytes, 4, sub.Is("pgen") ? PGEN : IGEN, [](const uint8_t* r, sfGenList& g) {
            g.sfGenOper = U16(r);
            g.genAmount.wAmount = U16(r + 2);
          });
        } else if (sub.Is("inst")) {
          ++found;
          ok = ReadRecords(f, at, bytes, 22, INSTEX, [](const uint8_t* r, sfInstEX& x) {
            std::memcpy(x.achInstName, r, 20);
            x.wInstBagNdx = U16(r + 20);
          });
        } else if (sub.Is("shdr")) {
          ++found;
          ok = ReadRecords(f, at, bytes, 46, SHDR, [](const uint8_t* r, sfSample& s) {
            std::memcpy(s.achSampleName, r, 20);
            s.dwStart = U32(r + 20);
            s.dwEnd = U32(r + 24);
            s.dwStartloop = U32(r + 28);
            s.dwEndloop = U32(r + 32);
            s.dwSampleRate = U32(r + 36);
            s.byOriginalKey = r[40];
            s.chCorrection = static_cast<int8_t>(r[41]);
            s.wSampleLink = U16(r + 42);
            s.sfSampleType = U16(r + 44);
          });
        } else {
          // An unknown sub-chunk ends the pdta walk, so any tables after it are not read.
          break;
        }
      }
      if (!ok) {
        Fail(brShortRead, FileName + ": the preset data is cut short");
        return brShortRead;
      }
      if (found < 7) {
        Fail(brBadFormat, FileName + ": the preset data lacks some of its tables");
        return brBadFormat;
      }
    }
  }
  // Both the INFO and pdta lists are required; sdta is not checked here.
  if (!haveInfo || !havePdta) {
    if (RomAlarm) ShowMessage(DlgType::Error, Format("Error in file \"%s\"", FileName.c_str()));
    Fail(brBadFormat, FileName + (haveInfo ? ": no preset data" : ": no INFO list"));
    return brBadFormat;
  }
  // The last record of each table is a terminal, so it is left out of the counts. An empty table
  // gives 0.
  numPresets = PHDR.empty() ? 0 : static_cast<int32_t>(PHDR.size()) - 1;
  numInsts = INSTEX.empty() ? 0 : static_cast<int32_t>(INSTEX.size()) - 1;
  return brOk;
}

// Meant to run only after a successful ReadSoundFont (or another reader that filled the same
// tables). It turns the raw tables into samples, instruments and presets, then drops the raw
// tables. INSTEX is kept because each record holds its instrument model.
void TSf2Riff::BuildModel() {
  if (INSTEX.empty()) return;
  // DLS and Giga loop points are already relative to the sample. SoundFont loop points are
  // absolute positions in the smpl data and are rebased below.
  const bool relativeLoops = FileType == ftDls || FileType == ftGiga;
  // The sample data are 16-bit, so 1000 bytes give 500 values.
  const uint64_t smplValues = static_cast<uint64_t>(SampleChunkSize) / 2;

  // Samples.
  if (!SHDR.empty()) {
    // One fewer than the SHDR records: the terminal EOS record becomes no sample.
    AllSamples.assign(SHDR.size() - 1, RSampleData{});
    for (size_t i = 0; i + 1 < SHDR.size(); ++i) {
      const sfSample& s = SHDR[i];
      RSampleData& r = AllSamples[i];
      r.Indx = static_cast<uint16_t>(i);
      r.SampleType = s.sfSampleType;
      // ROM samples keep their length but get rate 0. The warning appears once per bank, because
      // Clear resets romWarnings_. The "!ROM: " prefix is added only if the name does not already
      // contain it.
      if (s.sfSampleType > stRomLimit) {
        if (romWarnings_++ == 0 && RomAlarm)
          ShowMessage(DlgType::Warning,
                      Format("The SoundFont \"%s\" contains ROM samples and will not perform as expected.",
                             FileName.c_str()));
        r.NumSamples = s.dwEnd >= s.dwStart ? s.dwEnd - s.dwStart : 0;
        const std::string name = FixedName(s.achSampleName, 20);
        r.Name = name.find("!ROM: ") == std::string::npos ? "!ROM: " + name : name;
        r.SampleRate = 0;
        continue;
      }
      r.Name = FixedName(s.achSampleName, 20);
      uint64_t start = s.dwStart, stop = s.dwEnd;
      bool playable = true;
      if (stop < start) {
        Report("sample \"" + r.Name + "\" ends before it starts");
        stop = start;
        playable = false;
      }
      // Only SoundFont files are checked against the smpl size. For example, start 400, end 600
      // and 500 values give stop 500 and 100 samples, but rate 0 because the sample is marked
      // unplayable.
      if (FileType == ftSoundFont && stop > smplValues) {
        Report("sample \"" + r.Name + "\" reaches past the sample data");
        stop = smplValues;
        start = std::min(start, stop);
        playable = false;
      }
      r.NumSamples = static_cast<uint32_t>(stop - start);
      r.FileOfs = static_cast<uint32_t>(start);
      if (relativeLoops) {
        r.Startloop = s.dwStartloop;
        r.Endloop = s.dwEndloop;
      } else {
        // For example, start 1000 and loop start 1200 give 200. A loop point before the start
        // becomes 0.
        r.Startloop = s.dwStartloop >= start ? static_cast<uint32_t>(s.dwStartloop - start) : 0;
        r.Endloop = s.dwEndloop >= start ? static_cast<uint32_t>(s.dwEndloop - start) : 0;
      }
      // Loops outside the sample would make the engine read outside it.
      r.Startloop = std::min(r.Startloop, r.NumSamples);
      r.Endloop = std::min(r.Endloop, r.NumSamples);
      r.SampleRate = playable ? s.dwSampleRate : 0;
      r.OriginalKey = s.byOriginalKey;
      r.Correction = s.chCorrection;
      // Types below 2 never link. A link must name a real sample, not the terminal one: with 5
      // SHDR records (4 samples), link 4 is rejected because 4 + 1 >= 5.
      r.SampleLink = s.sfSampleType < 2 ? kNoSampleLink : s.wSampleLink;
      if (r.SampleLink != kNoSampleLink && r.SampleLink + 1u >= SHDR.size()) {
        Report("sample \"" + r.Name + "\" links to a sample that does not exist");
        r.SampleLink = kNoSampleLink;
      }
    }
    SHDR.clear();
  }

  // The zones of record i of a table run from its bag index to the next
  // record's; both are kept inside the bag table.
  const auto zoneRange = [](size_t first, size_t next, size_t size, size_t& from, size_t& to) {
    to = std::min(next, size);
    from = std::min(first, to);
    return first <= next && next <= size;
  };

  // Instruments.
  for (int i = 0; i < numInsts; ++i) {
    // INSTEX[i + 1] always exists because numInsts is the table size minus one.
    sfInstEX& x = INSTEX[static_cast<size_t>(i)];
    RInstData& inst = x.InstDat;
    inst.Indx = static_cast<uint16_t>(i);
    inst.Name = FixedName(x.achInstName, 20);
    size_t from, to;
    if (!zoneRange(x.wInstBagNdx, INSTEX[static_cast<size_t>(i) + 1].wInstBagNdx, IBAG.size(), from, to))
      Report("instrument \"" + inst.Name + "\" has zones outside the zone table");
    const auto genRange = [&](size_t bag, size_t& g0, size_t& g1) {
      // The last bag has no successor, so its range is empty, and no report is made for it.
      const size_t next = bag + 1 < IBAG.size() ? IBAG[bag + 1].wInstGenNdx : IBAG[bag].wInstGenNdx;
      if (!zoneRange(IBAG[bag].wInstGenNdx, next, IGEN.size(), g0, g1) && bag + 1 < IBAG.size())
        Report("instrument \"" + inst.Name + "\" has generators outside the generator table");
    };
    // Split 0 is always the global slot. If the first zone has no sampleID, it fills that slot;
    // otherwise an empty slot 0 is added. For example, 3 zones where the first has a sampleID give
    // 4 splits, with the zones at 1..3.
    bool global = to > from;
    if (global) {
      size_t g0, g1;
      genRange(from, g0, g1);
      for (size_t g = g0; g < g1; ++g)
        if (IGEN[g].sfGenOper == sampleID) global = false;
    }
    const size_t zones = to - from;
    inst.numSplits = static_cast<uint16_t>(zones + (global ? 0 : 1));
    // One split means either a lone global zone, or no zones at all plus the empty global slot.
    if (inst.numSplits == 1) ods("numSplits=1?");
    inst.SplitIGENs.assign(inst.numSplits, RInstGenList{});
    for (size_t z = 0; z < zones; ++z) {
      const size_t bag = from + z;
      RInstGenList& split = inst.SplitIGENs[z + (global ? 0 : 1)];
      size_t g0, g1;
      genRange(bag, g0, g1);
      for (size_t g = g0; g < g1; ++g) {
        sfInstGenList& gen = IGEN[g];
        // Gens is indexed by operator, so operators above kMaxGenOper are dropped.
        if (gen.sfGenOper > kMaxGenOper) continue;
        // A velocity high value with its top bit set is clamped to 127. A full 0..127 range is
        // then dropped because it restricts nothing.
        if (gen.sfGenOper == velRange && (gen.genAmount.ranges.byHi & 0x80)) gen.genAmount.ranges.byHi = 127;
        if (gen.sfGenOper == velRange && gen.genAmount.ranges.byLo == 0 && gen.genAmount.ranges.byHi == 127)
          continue;
        if (gen.sfGenOper == sampleID && gen.genAmount.wAmount >= AllSamples.size()) {
          Report("instrument \"" + inst.Name + "\" names a sample that does not exist");
          continue;
        }
        // If an operator appears twice in one zone, the later value wins.
        split.Gens[gen.sfGenOper] = {true, gen.genAmount};
      }
      split.numGens = static_cast<uint16_t>(CountDefined(split.Gens));
      const size_t mnext = bag + 1 < IBAG.size() ? IBAG[bag + 1].wInstModNdx : IBAG[bag].wInstModNdx;
      size_t m0, m1;
      if (!zoneRange(IBAG[bag].wInstModNdx, mnext, IMOD.size(), m0, m1) && bag + 1 < IBAG.size())
        Report("instrument \"" + inst.Name + "\" has modulators outside the modulator table");
      split.Mods.assign(IMOD.begin() + static_cast<std::ptrdiff_t>(m0), IMOD.begin() + static_cast<std::ptrdiff_t>(m1));
      split.numMods = static_cast<uint16_t>(split.Mods.size());
    }
  }

  // Presets.
  Presets.assign(static_cast<size_t>(numPresets), RPresetData{});
  for (int i = 0; i < numPresets; ++i) {
    const sfPresetHeader& h = PHDR[static_cast<size_t>(i)];
    RPresetData& pd = Presets[static_cast<size_t>(i)];
    pd.Sf2 = this;
    // The program is the low byte. A bank of 256 or more is shifted down by 7: 16128 becomes 126.
    pd.Program = static_cast<uint8_t>(h.wPreset & 0xFF);
    pd.Bank = static_cast<uint8_t>(h.wBank < 256 ? h.wBank : h.wBank >> 7);
    pd.Name = FixedName(h.achPresetName, 20);
    size_t from, to;
    if (!zoneRange(h.wPresetBagNdx, PHDR[static_cast<size_t>(i) + 1].wPresetBagNdx, PBAG.size(), from, to))
      Report("preset \"" + pd.Name + "\" has zones outside the zone table");
    // A preset with no zones keeps its name, bank and program but gets no layers.
    if (to == from) {
      ods(Format("Preset %s has no layers!", pd.Name.c_str()));
      continue;
    }
    const auto genRange = [&](size_t bag, size_t& g0, size_t& g1) {
      const size_t next = bag + 1 < PBAG.size() ? PBAG[bag + 1].wGenNdx : PBAG[bag].wGenNdx;
      if (!zoneRange(PBAG[bag].wGenNdx, next, PGEN.size(), g0, g1) && bag + 1 < PBAG.size())
        Report("preset \"" + pd.Name + "\" has generators outside the generator table");
    };
    // The range is non-empty here because of the check above. A first zone without an instrument
    // generator becomes the global layer 0; otherwise an empty layer 0 is added, just as for
    // instruments.
    bool global = true;
    {
      size_t g0, g1;
      genRange(from, g0, g1);
      for (size_t g = g0; g < g1; ++g)
        if (PGEN[g].sfGenOper == instrument) global = false;
    }
    const size_t zones = to - from;
    pd.numLayers = static_cast<uint16_t>(zones + (global ? 0 : 1));
    pd.Layers.assign(pd.numLayers, RPresetLayersData{});
    for (size_t z = 0; z < zones; ++z) {
      const size_t bag = from + z;
      RPresetLayersData& layer = pd.Layers[z + (global ? 0 : 1)];
      size_t g0, g1;
      genRange(bag, g0, g1);
      for (size_t g = g0; g < g1; ++g) {
        const sfGenList& gen = PGEN[g];
        if (gen.sfGenOper > kMaxGenOper) continue;
        // Indices from numInsts up are rejected, which excludes the terminal inst record.
        if (gen.sfGenOper == instrument && gen.genAmount.wAmount >= static_cast<uint32_t>(numInsts)) {
          Report("preset \"" + pd.Name + "\" names an instrument that does not exist");
          continue;
        }
        layer.Gens[gen.sfGenOper] = {true, gen.genAmount};
      }
      layer.numGens = static_cast<uint16_t>(CountDefined(layer.Gens));
      const size_t mnext = bag + 1 < PBAG.size() ? PBAG[bag + 1].wModNdx : PBAG[bag].wModNdx;
      size_t m0, m1;
      if (!zoneRange(PBAG[bag].wModNdx, mnext, PMOD.size(), m0, m1) && bag + 1 < PBAG.size())
        Report("preset \"" + pd.Name + "\" has modulators outside the modulator table");
      layer.Mods.assign(PMOD.begin() + static_cast<std::ptrdiff_t>(m0), PMOD.begin() + static_cast<std::ptrdiff_t>(m1));
      layer.numMods = static_cast<uint16_t>(layer.Mods.size());
      if (layer.Gens[keyRange].defined) {
        layer.KeyLo = layer.Gens[keyRange].genAmount.ranges.byLo;
        layer.KeyHi = layer.Gens[keyRange].genAmount.ranges.byHi;
      }
      if (layer.Gens[velRange].defined) {
        layer.VelLo = layer.Gens[velRange].genAmount.ranges.byLo;
        layer.VelHi = layer.Gens[velRange].genAmount.ranges.byHi;
      }
      if (layer.Gens[instrument].defined) {
        layer.InstIndex = static_cast<int16_t>(layer.Gens[instrument].genAmount.wAmount);
        // Points into INSTEX. It stays valid only while INSTEX is not resized or cleared.
        layer.InstData = &INSTEX[static_cast<size_t>(layer.InstIndex)].InstDat;
      }
    }
  }
  // The raw tables are no longer needed once the model exists. INSTEX stays because layers point
  // into it.
  PMOD.clear();
  PBAG.clear();
  PGEN.clear();
  PHDR.clear();
  IBAG.clear();
  IGEN.clear();
  IMOD.clear();
}

} // namespace tonalith
