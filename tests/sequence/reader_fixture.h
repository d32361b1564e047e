/*
 * Provides a gtest fixture that installs itself as the diagnostics outlet and a ScriptedAsk as the
 * question handler for each test, and restores the previous ones afterwards. Read writes the given
 * bytes to a temporary file, resets the reader's global settings and calls MidiIO.ReadFile on that
 * path. Tr, Kind, Logged and Debugged then inspect the global Tracks table and the captured lines.
 */
#pragma once
// Reads fixtures built in code through the real file path and captures what
// the reader says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/midi_builder.h"
#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"

namespace tonalith::testing {

using testdata::Bytes;
using testdata::SmfBuilder;
using testdata::TrackBuilder;

// Records questions and answers them from a script (or quietly).
class ScriptedAsk : public TAsk {
 public:
  int Question(DlgType type, const std::string& text, unsigned, int quiet) override {
    asked.push_back(text);
    types.push_back(type);
    // A scripted answer wins; with answer left at mrNone the caller's quiet default is returned,
    // so tests that script nothing get the default.
    return answer != mrNone ? answer : quiet;
  }
  std::vector<std::string> asked;
  std::vector<DlgType> types;
  int answer = mrNone;
};

class ReaderTest : public ::testing::Test, public TDiagnosticsOutlet {
 protected:
  void SetUp() override {
    previousOutlet_ = SetDiagnosticsOutlet(this);
    previousAsk_ = SetAsk(&ask);
  }
  void TearDown() override {
    SetDiagnosticsOutlet(previousOutlet_);
    SetAsk(previousAsk_);
  }
  void InfoLine(const std::string& t) override { info.push_back(t); }
  void DebugLine(const std::string& t) override { debug.push_back(t); }

  // Reads bytes as a file; the split answer and track placement are the
  // application's defaults without an arrangement.
  bool Read(const Bytes& bytes, bool skipWarnings = true, int32_t split = splitNotAsked,
            const std::string& name = "song.mid") {
    const std::string path = testdata::WriteFile(dir.File(name), bytes);
    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = split;
    MidiIO.Rearrange = rearrange;
    // Reset on each read because a No to All answer in an earlier read sets it and would suppress
    // the next question.
    MidiIO.IgnoreBadNotes = false;
    return MidiIO.ReadFile(path, skipWarnings);
  }

  // Tracks is indexed directly by track number, as the tests count tracks from 1.
  static const TrackInfoRec& Tr(int t) { return Tracks[static_cast<size_t>(t)]; }
  // A negative meta accepts any event of the kind; otherwise Note must match, since meta events
  // keep their type there.
  static std::vector<const TrackDataRec*> Kind(int t, uint8_t ctrl, int meta = -1) {
    std::vector<const TrackDataRec*> out;
    for (const auto& e : Tr(t).Data)
      if (e.Ctrl == ctrl && (meta < 0 || e.Note == meta)) out.push_back(&e);
    return out;
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : info)
      if (l == text) return true;
    return false;
  }
  bool Debugged(const std::string& text) const {
    for (const auto& l : debug)
      if (l == text) return true;
    return false;
  }

  testdata::TempDir dir;
  ScriptedAsk ask;
  // Copied into MidiIO.Rearrange on each Read; set it false before Read to get split tracks
  // appended instead.
  bool rearrange = true;
  std::vector<std::string> info, debug;

 private:
  TDiagnosticsOutlet* previousOutlet_ = nullptr;
  TAsk* previousAsk_ = nullptr;
};

} // namespace tonalith::testing
