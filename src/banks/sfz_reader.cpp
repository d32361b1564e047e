/*
 * Reads an SFZ text file into a bank of one instrument whose splits are the file's regions. The
 * text goes through StripComments and Tokenize into sections of name/value opcodes. Read puts
 * global, master and group opcodes in front of each region's own, so when Apply runs them in order
 * the later, more specific values win. SampleFor resolves each sample path and loads a sample only
 * once per full path. It then tells Apply through isNew whether it may set the sample's own root
 * key and loop points or must write them as generators of the split. Finish hands the collected
 * splits to SetInstrumentPresets.
 */
#include "banks/sfz_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "banks/generator_units.h"
#include "banks/instrument_presets.h"
#include "banks/ogg_sample.h"
#include "banks/sf2_riff.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/path_resolver.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

struct TOpcode {
  std::string Name, Value;
};
using TOpcodes = std::vector<TOpcode>;

struct TSection {
  std::string Header;  // "region", "group", …; empty before the first header
  TOpcodes Ops;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// Characters of an opcode name as OpcodeStartsAt recognises one.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The text without "//" line comments, "/* */" block comments and
// preprocessor lines ("#define", "#include"), which are not followed.
std::string StripComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // True from a line break until the first non-blank character, so '#' counts only as the first
  // visible character of a line.
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The newline that ends the comment is kept; i stays on it and the loop's increment steps
      // past it.
      if (i < text.size()) out += '\n';
      lineStart = true;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      // Keep the line breaks, so values that run to the end of a line still end.
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      for (size_t j = i; j < stop; ++j)
        if (text[j] == '\n') out += '\n';
      out += ' ';
      i = stop - 1;
      continue;
    }
    if (lineStart && c == '#') {
      const size_t eol = text.find('\n', i);
      ods("SFZ: not followed: " + text.substr(i, eol == std::string::npos ? std::string::npos : eol - i));
      // Stops just before the newline, which the next round copies and which sets lineStart again.
      i = eol == std::string::npos ? text.size() : eol - 1;
      continue;
    }
    if (c == '\n') lineStart = true;
    else if (!IsBlank(c)) lineStart = false;
    out += c;
  }
  return out;
}

// Opcodes whose values may hold blanks: they run to the end of the line, or
// to the next opcode or header on it.
bool TakesRestOfLine(const std::string& name) { return name == "sample" || name == "default_path"; }

// True at a header '<', or at a name made of name characters followed directly by '='; "lokey=60"
// qualifies, "lokey =60" does not.
bool OpcodeStartsAt(const std::string& t, size_t p) {
  if (p < t.size() && t[p] == '<') return true;
  size_t q = p;
  while (q < t.size() && IsNameChar(t[q])) ++q;
  return q > p && q < t.size() && t[q] == '=';
}

// Splits the text into sections of opcodes. False when the text is damaged
// (a header without its ">"); the sections before the damage are kept.
bool Tokenize(const std::string& t, std::vector<TSection>& sections) {
  // The first section, with an empty Header, collects the opcodes met before any header.
  sections.assign(1, TSection{});
  size_t p = 0;
  while (p < t.size()) {
    if (IsBlank(t[p])) {
      ++p;
      continue;
    }
    if (t[p] == '<') {
      const size_t close = t.find('>', p);
      const size_t eol = t.find('\n', p);
      // A header must close on its own line; when no newline follows, eol is npos and any '>'
      // counts.
      if (close == std::string::npos || close > eol) return false;
      sections.push_back(TSection{Lower(t.substr(p + 1, close - p - 1)), {}});
      p = close + 1;
      continue;
    }
    size_t q = p;
    while (q < t.size() && !IsBlank(t[q]) && t[q] != '=' && t[q] != '<') ++q;
    std::string name = Lower(t.substr(p, q - p));
    size_t r = q;
    while (r < t.size() && (t[r] == ' ' || t[r] == '\t')) ++r;
    // A word not followed by '=' is logged and skipped; the scan always moves at least one
    // character, so a lone '=' cannot stall it.
    if (r >= t.size() || t[r] != '=' || name.empty()) {
      if (!name.empty()) ods("More data = " + name);
      p = q > p ? q : p + 1;
      continue;
    }
    ++r;
    while (r < t.size() && (t[r] == ' ' || t[r] == '\t')) ++r;
    size_t e = r;
    // A path value stops at a line end or where a blank is followed by a new opcode: "sample=My
    // Piano C4.wav lokey=60" gives "My Piano C4.wav".
    if (TakesRestOfLine(name)) {
      while (e < t.size() && t[e] != '\n' && t[e] != '\r' && !(e > r && IsBlank(t[e - 1]) && OpcodeStartsAt(t, e))) ++e;
    } else {
      while (e < t.size() && !IsBlank(t[e]) && t[e] != '<') ++e;
    }
    // Other values end at the first blank or '<'; trailing blanks are trimmed from both kinds.
    size_t end = e;
    while (end > r && IsBlank(t[end - 1])) --end;
    // Paths keep their spelling; everything else compares in lower case.
    std::string value = t.substr(r, end - r);
    if (!TakesRestOfLine(name)) value = Lower(value);
    sections.back().Ops.push_back({std::move(name), std::move(value)});
    p = e;
  }
  return true;
}

// A number written with "." or "," as the decimal separator.
bool ParseReal(const std::string& text, double& v) {
  std::string s = text;
  // Example: "-,5" becomes "-.5" and then "-0.5"; "+.25" becomes ".25" and then "0.25".
  std::replace(s.begin(), s.end(), ',', '.');
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  // from_chars wants a digit before the point.
  std::string withZero;
  const bool negative = e - b > 1 && *b == '-' && b[1] == '.';
  if ((b != e && *b == '.') || negative) {
    withZero.assign(negative ? "-0" : "0");
    withZero.append(negative ? b + 1 : b, e);
    b = withZero.data();
    e = b + withZero.size();
  }
  const auto [end, ec] = std::from_chars(b, e, v);
  // The whole text must be consumed and the result must be finite, so "12abc", "inf" and "nan"
  // fail.
  return ec == std::errc() && end == e && std::isfinite(v);
}

// The bank's sample names: at most 19 characters, shortened the way the
// program always did so names stay recognisable.
std::string ShortSampleName(std::string name) {
  // Spaces, then underscores, then hyphens are removed, each only while the name is still over 19
  // characters.
  for (char drop : {' ', '_', '-'}) {
    if (name.size() <= 19) break;
    name.erase(std::remove(name.begin(), name.end(), drop), name.end());
  }
  // A name still too long keeps its first 7 and last 12 characters: a 25-character name loses
  // characters 8 to 13.
  if (name.size() > 19) name.erase(7, name.size() - 19);
  return name.substr(0, 19);
}

// The absolute form of a path, with the links of its existing part followed.
std::string FullPath(const std::string& path) {
  std::error_code ec;
  // On an error the path is returned as written.
  const auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : full.string();
}

void Put(RInstGenList& split, int gen, double value) { PutGen(split.Gens, gen, value); }

void PutByte(RInstGenList& split, int gen, int key, bool high) {
  sfInstGenListX& slot = split.Gens[static_cast<size_t>(gen)];
  // An undefined range starts as 0..127, so setting only its low or high byte keeps the other end
  // open.
  if (!slot.defined) slot = {true, GenRange(0, 127)};
  (high ? slot.genAmount.ranges.byHi : slot.genAmount.ranges.byLo) = static_cast<uint8_t>(key);
}

// Sample positions beyond the fine generator's reach go to its coarse one.
void PutOffset(RInstGenList& split, int fineGen, int coarseGen, int64_t amount) {
  // Division truncates toward zero: 100000 gives coarse 3 and fine 1696, and -40000 gives coarse
  // -1 and fine -7232; a zero amount still writes fine 0.
  const int64_t coarse = amount / 32768;
  const int64_t fine = amount - coarse * 32768;
  if (fine != 0 || coarse == 0) Put(split, fineGen, static_cast<double>(fine));
  if (coarse != 0) Put(split, coarseGen, static_cast<double>(coarse));
}

// Opcodes that set one generator from a time, a scaled number or a frequency.
enum class TUnit { Seconds, Number, Hertz, ModSustain };
struct TSimpleOpcode {
  const char* Name;
  int Gen;
  TUnit Unit;
  // Factor applies to Number units only: pan 50 becomes 250 and volume -6 becomes 150.
  double Factor;
};
// Apply takes the first entry whose name matches. The pitcheg_ and fileg_ opcodes share the
// modulation envelope's generators, and group and off_by both set exclusiveClass, so whichever
// comes later in a region wins.
constexpr TSimpleOpcode kSimpleOpcodes[] = {
    {"tune", fineTune, TUnit::Number, 1},
    {"pan", pan, TUnit::Number, 5},
    {"ampeg_delay", delayVolEnv, TUnit::Seconds, 1},
    {"ampeg_attack", attackVolEnv, TUnit::Seconds, 1},
    {"ampeg_hold", holdVolEnv, TUnit::Seconds, 1},
    {"ampeg_decay", decayVolEnv, TUnit::Seconds, 1},
    {"ampeg_release", releaseVolEnv, TUnit::Seconds, 1},
    {"ampeg_vel2attack", velToVolAttack, TUnit::Seconds, 1},
    {"amp_veltrack", velocityTracking, TUnit::Number, 1},
    {"transpose", coarseTune, TUnit::Number, 1},
    {"resonance", initialFilterQ, TUnit::Number, 10},
    {"volume", initialAttenuation, TUnit::Number, -25},
    {"amplfo_delay", delayModLFO, TUnit::Seconds, 1},
    {"amplfo_freq", freqModLFO, TUnit::Hertz, 1},
    {"amplfo_depth", modLfoToVolume, TUnit::Number, 10},
    {"pitch_keytrack", scaleTuning, TUnit::Number, 1},
    {"pitcheg_delay", delayModEnv, TUnit::Seconds, 1},
    {"fileg_delay", delayModEnv, TUnit::Seconds, 1},
    {"pitcheg_attack", attackModEnv, TUnit::Seconds, 1},
    {"fileg_attack", attackModEnv, TUnit::Seconds, 1},
    {"pitcheg_hold", holdModEnv, TUnit::Seconds, 1},
    {"fileg_hold", holdModEnv, TUnit::Seconds, 1},
    {"pitcheg_decay", decayModEnv, TUnit::Seconds, 1},
    {"fileg_decay", decayModEnv, TUnit::Seconds, 1},
    {"pitcheg_sustain", sustainModEnv, TUnit::ModSustain, 1},
    {"fileg_sustain", sustainModEnv, TUnit::ModSustain, 1},
    {"pitcheg_release", releaseModEnv, TUnit::Seconds, 1},
    {"fileg_release", releaseModEnv, TUnit::Seconds, 1},
    {"pitcheg_depth", modEnvToPitch, TUnit::Number, 1},
    {"fileg_depth", modEnvToFilterFc, TUnit::Number, 1},
    {"fileg_vel2attack", velToModAttack, TUnit::Seconds, 1},
    {"pitchlfo_delay", delayVibLFO, TUnit::Seconds, 1},
    {"pitchlfo_freq", freqVibLFO, TUnit::Hertz, 1},
    {"pitchlfo_depth", vibLfoToPitch, TUnit::Number, 1},
    {"group", exclusiveClass, TUnit::Number, 1},
    {"off_by", exclusiveClass, TUnit::Number, 1},
};

// Older spellings of opcodes.
std::string CanonicalName(const std::string& name) {
  if (name == "loopmode") return "loop_mode";
  if (name == "loopstart") return "loop_start";
  if (name == "loopend") return "loop_end";
  return name;
}

// Meant to read one file once: Read drives the parse, Region adds a split for each playable
// region, and Finish moves splits_ into the bank.
class TSfzReader {
 public:
  TSfzReader(const std::string& fileName, TSf2Riff& bank)
      : bank_(bank), fileName_(fileName), folder_(ExtractFileDir(fileName)) {}
  int Read();

 private:
  void Region(const TOpcodes& ops);
  int SampleFor(const std::string& name, bool& isNew);
  void AddSample(const std::string& path, bool ogg);
  void Apply(RInstGenList& split, const TOpcode& op, RSampleData* sample, bool newSample, bool lowPass);
  void Finish();

  TSf2Riff& bank_;
  std::string fileName_, folder_, defaultPath_;
  // The first split belongs to no region; control opcodes met before any region are applied to it.
  std::vector<RInstGenList> splits_{1};
  std::map<std::string, int> sampleIndex_;  // full path → sample
};

int TSfzReader::Read() {
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) {
    bank_.LastError = "Cannot open " + fileName_;
    return brCannotOpen;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    bank_.LastError = "Cannot read " + fileName_;
    return brCannotOpen;
  }
  std::vector<TSection> sections;
  // A damaged header is reported but not fatal: the regions tokenized before it are still read.
  if (!Tokenize(StripComments(buffer.str()), sections))
    bank_.Report("a section header is not closed; the regions after it are left out");

  TOpcodes global, master, group;
  for (const TSection& s : sections) {
    if (s.Header == "region") {
      // Opcodes go in the order global, master, group, region, so the more specific value is
      // applied later and wins: a group's lokey=40 and a region's lokey=48 leave 48.
      TOpcodes ops = global;
      ops.insert(ops.end(), master.begin(), master.end());
      ops.insert(ops.end(), group.begin(), group.end());
      ops.insert(ops.end(), s.Ops.begin(), s.Ops.end());
      Region(ops);
    } else if (s.Header == "group") {
      group = s.Ops;
    } else if (s.Header == "master") {
      master = s.Ops;
      // A new master ends the current group, and a new global ends both, so their opcodes no
      // longer reach later regions.
      group.clear();
    } else if (s.Header == "global") {
      global = s.Ops;
      master.clear();
      group.clear();
    } else if (s.Header == "control") {
      for (const TOpcode& op : s.Ops) {
        if (op.Name == "default_path") {
          // Backslashes become slashes and a trailing slash is added, so a default_path of
          // samples\piano joins a sample name as "samples/piano/name".
          defaultPath_ = AnsiToUtf8(op.Value);
          std::replace(defaultPath_.begin(), defaultPath_.end(), '\\', '/');
          if (!defaultPath_.empty() && defaultPath_.back() != '/') defaultPath_ += '/';
        } else {
          // Other control opcodes go to the split at the back of splits_, with no sample and a
          // low-pass filter assumed.
          Apply(splits_.back(), op, nullptr, false, true);
        }
      }
    }
    // Opcodes before any header and other sections ("effect", "curve", …)
    // do not shape the sound.
  }
  Finish();
  return brOk;
}

void TSfzReader::Region(const TOpcodes& ops) {
  // Only the last sample, trigger and filter type count; a region without fil_type is taken as a
  // 2-pole low-pass.
  std::string sample, trigger, filter = "lpf_2p";
  for (const TOpcode& op : ops) {
    if (op.Name == "sample") sample = op.Value;
    else if (op.Name == "trigger") trigger = op.Value;
    else if (op.Name == "fil_type" || op.Name == "filtype") filter = op.Value;
  }
  // Release samples would start at the note's end; they are not played.
  if (trigger == "release" || trigger == "release_key") return;
  if (sample.empty()) {
    ods("SFZ: a region without sample");
    return;
  }
  // Split numbers must fit in 16 bits, and the count includes the first, region-less split.
  if (splits_.size() >= 65535) {
    bank_.Report("more regions than a bank can hold; the rest are left out");
    return;
  }
  bool isNew = false;
  const int index = SampleFor(sample, isNew);
  // A sample that cannot be used drops the region; a missing file still yields a sample, so its
  // region stays.
  if (index < 0) return;

  RInstGenList split;
  // The split points at its sample by that sample's index in AllSamples, which SampleFor keeps
  // below 65535.
  split.Gens[sampleID].defined = true;
  split.Gens[sampleID].genAmount.wAmount = static_cast<uint16_t>(index);
  // The full key and velocity ranges are the starting point that lokey, hikey, lovel, hivel and
  // key then narrow.
  split.Gens[keyRange] = {true, GenRange(0, 127)};
  split.Gens[velRange] = {true, GenRange(0, 127)};
  const bool lowPass = filter == "lpf_1p" || filter == "lpf_2p";
  // isNew is true only for the region that created the sample, so that region's root key and loop
  // points land on the sample itself.
  for (const TOpcode& op : ops) Apply(split, op, &bank_.AllSamples[static_cast<size_t>(index)], isNew, lowPass);
  // numGens counts the generators defined once all opcodes have run.
  split.numGens = static_cast<uint16_t>(CountDefined(split.Gens));
  splits_.push_back(std::move(split));
}

int TSfzReader::SampleFor(const std::string& written, bool& isNew) {
  const std::string name = AnsiToUtf8(written);
  // The extension comes from the written name, so only names ending in .wav or .ogg go further.
  const std::string ext = LowCaseFileExt(NativePath(name, ""));
  if (ext != ".wav" && ext != ".ogg") {
    bank_.Report("sample " + name + ": only WAV and Ogg Vorbis samples are played");
    return -1;
  }
  const auto find = [&](const std::string& n) {
    std::string found;
    // A sample is looked for under default_path first, then relative to the SFZ file's folder,
    // ignoring letter case.
    if (!defaultPath_.empty()) found = FindFileNoCase(defaultPath_ + n, folder_);
    if (found.empty()) found = FindFileNoCase(n, folder_);
    return found;
  };
  std::string path = find(name);
  bool ogg = ext == ".ogg";
  // A WAV sample that was converted from Ogg Vorbis and is gone: the Ogg
  // file it came from is played instead.
  if (path.empty() && !ogg) {
    // Example: a missing "piano.wav" is looked for as "piano.ogg"; only when that is found is the
    // sample read as Ogg.
    path = find(name.substr(0, name.size() - 4) + ".ogg");
    ogg = !path.empty();
  }
  // When nothing is found, a path is still built, so AddSample reports the missing file and the
  // region stays silent.
  if (path.empty()) path = NativePath(defaultPath_ + name, folder_);
  path = FullPath(path);

  isNew = false;
  // Samples are shared by full path, so later regions naming the same file get the first one's
  // index with isNew false.
  if (const auto it = sampleIndex_.find(path); it != sampleIndex_.end()) return it->second;
  if (bank_.AllSamples.size() >= 65535) {
    bank_.Report("more samples than a bank can hold; the rest are left out");
    return -1;
  }
  isNew = true;
  AddSample(path, ogg);
  const int index = static_cast<int>(bank_.AllSamples.size()) - 1;
  sampleIndex_[path] = index;
  return index;
}

void TSfzReader::AddSample(const std::string& path, bool ogg) {
  auto file = std::make_shared<TsampleFile>();
  file->sFilename = path;
  RSampleData s;
  // Indx is the position the sample takes through the push_back at the end of this function.
  s.Indx = static_cast<uint16_t>(bank_.AllSamples.size());
  std::string base = ExtractFileName(path);
  // Cuts four characters, the ".wav" or ".ogg" extension that SampleFor already required.
  s.Name = ShortSampleName(base.substr(0, base.size() - 4));
  // The root key stays 60 until a key or pitch_keycenter opcode of the creating region changes it.
  s.OriginalKey = 60;
  s.SampleLink = kNoSampleLink;

  int channels = 1;
  uint32_t rate = 44100, bytes = 2;
  uint64_t values = 0;
  std::string problem;
  if (!FileExists(path)) {
    problem = "sample file not found: " + path;
  } else if (ogg) {
    TOggSampleInfo info;
    if (ProbeOggSample(path, info, problem)) {
      channels = info.Channels;
      rate = info.SampleRate;
      // Values count single channel values: frames times channels.
      values = info.Frames * static_cast<uint64_t>(channels);
      file->Ftype = TFileTypes::OGG;
    }
  } else {
    TWaveFormatEx fmt;
    uint32_t dataSize = 0, dataOffset = 0;
    uint16_t tag = 0;
    if (!ReadWaveHeader(path, fmt, dataSize, dataOffset, tag)) {
      problem = path + " is not a WAV file with sample data";
    } else if (!((tag == WAVE_FORMAT_PCM && (fmt.wBitsPerSample == 8 || fmt.wBitsPerSample == 16 ||
                                               fmt.wBitsPerSample == 24)) ||
                 (tag == WAVE_FORMAT_IEEE_FLOAT && fmt.wBitsPerSample == 32))) {
      // Compressed or odd widths (4-bit ADPCM, 12-bit, 32-bit integers) have
      // no whole bytes per value to read.
      problem = Format("%s: %u-bit samples of format %u cannot be played (8, 16 or 24-bit PCM or 32-bit float)",
                       path.c_str(), fmt.wBitsPerSample, tag);
    } else if (fmt.nChannels < 1 || fmt.nChannels > 2 || fmt.nSamplesPerSec == 0) {
      problem = Format("%s: %u channels at %u Hz cannot be played", path.c_str(), fmt.nChannels, fmt.nSamplesPerSec);
    } else {
      channels = fmt.nChannels;
      rate = fmt.nSamplesPerSec;
      bytes = fmt.wBitsPerSample / 8u;
      // A partial frame at the data's end is dropped: 1001 bytes of 16-bit stereo give 250 frames,
      // so 500 values.
      values = dataSize / (bytes * channels) * channels;
      file->FPos = dataOffset;
      file->Ftype = TFileTypes::WAV;
    }
  }
  if (!problem.empty()) {
    // The region stays, silent, as the program keeps a missing sample.
    bank_.Report(problem);
    // The offline sample falls back to mono, 44100 Hz, 2 bytes and no values.
    file->Ftype = TFileTypes::OFFLINE;
    channels = 1;
    rate = 44100;
    bytes = 2;
    values = 0;
  }
  // The value count is capped to fit the 32-bit NumSmpls.
  values = std::min<uint64_t>(values, UINT32_MAX - 1);
  file->NumSmpls = static_cast<uint32_t>(values);
  // SmplSize is bytes per frame: 3 for 24-bit mono, 4 for 16-bit stereo.
  file->SmplSize = static_cast<uint8_t>(bytes * channels);
  file->IsStereo = channels == 2;
  s.SampleRate = rate;
  s.NumSamples = file->NumSmpls;
  s.SampleType = channels == 2 ? stInterleaved : stMono;
  s.sampleFile = std::move(file);
  bank_.AllSamples.push_back(std::move(s));
}

void TSfzReader::Apply(RInstGenList& split, const TOpcode& op, RSampleData* sample, bool newSample, bool lowPass) {
  const std::string name = CanonicalName(op.Name);
  // The first table entry with the opcode's name decides and ends the search; a value that is not
  // a number leaves the split unchanged.
  for (const TSimpleOpcode& rule : kSimpleOpcodes) {
    if (name != rule.Name) continue;
    double x;
    if (!ParseReal(op.Value, x)) {
      ods("SFZ: " + name + " is not a number: " + op.Value);
      return;
    }
    switch (rule.Unit) {
      case TUnit::Seconds: Put(split, rule.Gen, SecondsToTimecents(x)); break;
      case TUnit::Number: Put(split, rule.Gen, x * rule.Factor); break;
      case TUnit::Hertz:
        // Zero or negative frequencies are ignored.
        if (x > 0) Put(split, rule.Gen, HzToAbsoluteCents(x));
        break;
      // Percent turned round onto the generator's scale: sustain 100 gives 0, and 25 gives 750.
      case TUnit::ModSustain: Put(split, rule.Gen, 10 * (100 - x)); break;
    }
    return;
  }

  if (name == "key" || name == "pitch_keycenter" || name == "lokey" || name == "hikey" || name == "lovel" ||
      name == "hivel") {
    // Numbers and note names both work, as in "60" and "c4".
    const int k = SfzKeyValue(op.Value);
    if (k < 0) {
      ods("SFZ: " + name + " is not a key: " + op.Value);
      return;
    }
    if (name == "lokey" || name == "hikey") {
      PutByte(split, keyRange, k, name == "hikey");
    } else if (name == "lovel" || name == "hivel") {
      PutByte(split, velRange, k, name == "hivel");
    } else if (sample && newSample) {
      sample->OriginalKey = static_cast<uint8_t>(k);
      if (name == "pitch_keycenter") Put(split, overridingRootKey, k);
    } else if (name == "pitch_keycenter" || !sample || k != sample->OriginalKey) {
      Put(split, overridingRootKey, k);
    }
    // key also pins the key range to that one key, replacing any lokey or hikey applied before it.
    if (name == "key") split.Gens[keyRange] = {true, GenRange(static_cast<uint8_t>(k), static_cast<uint8_t>(k))};
    return;
  }

  double x = 0;
  const bool number = ParseReal(op.Value, x);
  if (name == "ampeg_sustain") {
    // 0 % is silence at the sustain level, not full level.
    if (number) Put(split, sustainVolEnv, GainToCentibels(std::min(x, 100.0) / 100));
  } else if (name == "cutoff") {
    // The cutoff is set only for low-pass filter types and for 1 Hz and above.
    if (number && lowPass && x >= 1) Put(split, initialFilterFc, HzToAbsoluteCents(x));
  } else if (name == "loop_mode") {
    // loop_continuous, loop_sustain and no_loop set sampleModes to 1, 3 and 0; one_shot sets
    // playToEnd instead, and other values are ignored.
    if (op.Value == "loop_continuous") Put(split, sampleModes, 1);
    else if (op.Value == "loop_sustain") Put(split, sampleModes, 3);
    else if (op.Value == "no_loop") Put(split, sampleModes, 0);
    else if (op.Value == "one_shot") Put(split, playToEnd, 1);
  } else if (name == "loop_start" || name == "loop_end") {
    if (!number || !sample || x < 0) return;
    // The last value of the loop is part of it: the loop's end is one past.
    const bool start = name == "loop_start";
    // Loop points are in frames, so a stereo sample's value count is halved.
    const uint32_t frames = sample->NumSamples / (sample->SampleType == stInterleaved ? 2u : 1u);
    // The value is rounded and clamped to the frame count: loop_end=999 gives 1000 by the one-past
    // rule.
    const uint32_t at = static_cast<uint32_t>(std::min<double>(std::nearbyint(x) + (start ? 0 : 1), frames));
    uint32_t& field = start ? sample->Startloop : sample->Endloop;
    // The creating region stores loop points in the sample, and later regions only add offsets
    // from them: a loop_start of 1200 against the sample's 1000 adds 200.
    if (newSample) field = at;
    else if (at != field)
      PutOffset(split, start ? startloopAddrsOffset : endloopAddrsOffset,
                start ? startloopAddrsCoarseOffset : endloopAddrsCoarseOffset, int64_t{at} - field);
  } else if (name == "offset") {
    // Start offsets above zero are capped at 4e9 frames before being split into fine and coarse
    // parts.
    if (number && x > 0) PutOffset(split, startAddrsOffset, startAddrsCoarseOffset, static_cast<int64_t>(std::min(x, 4e9)));
  } else if (name == "fil_veltrack") {
    if (!number) return;
    // Filter velocity tracking becomes one modulator to initialFilterFc, its amount rounded and
    // clamped to 16 bits.
    TModDescription d;
    d.Destination = initialFilterFc;
    d.SourceIndex = 2;
    d.Amount = static_cast<int16_t>(std::clamp(std::nearbyint(x), -32768.0, 32767.0));
    TSf2Riff::SetSplitModulator(split, -1, d, false);
  } else if (name == "seq_length" || name == "seq_position") {
    if (!number) return;
    // Clamped to 1..256 and then reduced by one so the value fits a byte: seq_length 4 is stored
    // as 3, and 0 is stored as 0.
    const auto n = static_cast<uint8_t>(std::clamp(std::nearbyint(x), 1.0, 256.0) - 1);
    (name == "seq_length" ? split.SeqLength : split.SeqPosition) = n;
  }
}

void TSfzReader::Finish() {
  RInstData inst;
  // The instrument is named after the SFZ file, extension included.
  inst.Name = ExtractFileName(fileName_);
  inst.SplitIGENs = std::move(splits_);
  SetInstrumentPresets(bank_, {std::move(inst)});
}

} // namespace

int SfzKeyValue(const std::string& text) {
  if (text.empty()) return -1;
  double v;
  // Numeric keys are rounded and clamped: "60.6" gives 61 and "200" gives 127.
  if (ParseReal(text, v)) return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 127.0));
  static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (letter < 'a' || letter > 'g') return -1;
  // A note name is a letter, an optional '#' or 'b', and an octave from -1 to 9: "c4" gives 0 + 5
  // * 12 = 60, and "a#3" gives 10 + 48 = 58.
  int key = kSemitone[letter - 'a'];
  size_t p = 1;
  if (p < text.size() && text[p] == '#') {
    ++key;
    ++p;
  } else if (p < text.size() && (text[p] == 'b' || text[p] == 'B')) {
    --key;
    ++p;
  }
  int octave = 0;
  const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), octave);
  if (ec != std::errc() || end != text.data() + text.size() || octave < -1 || octave > 9) return -1;
  key += (octave + 1) * 12;
  // Results outside 0..127, such as "cb-1" at -1 or "g#9" at 128, are rejected rather than
  // clamped.
  return key >= 0 && key <= 127 ? key : -1;
}

int ReadSFZFile(const std::string& FileName, TSf2Riff& bank) {
  // A missing file reports brBadFormat, while a file that exists but cannot be opened or read
  // reports brCannotOpen through Read.
  if (!FileExists(FileName)) {
    bank.LastError = FileMissingText(FileName);
    return brBadFormat;
  }
  return TSfzReader(FileName, bank).Read();
}

} // namespace tonalith
