#pragma once
// Uses a bank read from fuzzed bytes the way the program does: presets
// resolved, samples loaded, every preset playing a few notes, lists built.
// Traps when the bank breaks a promise of the model.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "banks/sf2_riff.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith::fuzz {

// `perfectPitch` chooses the interpolation the notes play with.
inline void ExerciseBank(TSf2Riff& b, bool perfectPitch) {
  TSf2Riff* bank = &b;
  if (!bank->Loaded()) {
    if (!bank->Presets.empty() || !bank->AllSamples.empty()) __builtin_trap();
    return;
  }
  for (const auto& p : bank->Presets) {
    RPresetData* pd = nullptr;
    bank->GetRPresetData(p.Bank, p.Program, true, true, pd, true);
    if (!pd) __builtin_trap();
    for (size_t l = 1; l < pd->Layers.size(); ++l) {
      const RInstData* inst = pd->Layers[l].InstData;
      if (!inst) continue;
      for (const auto& split : inst->SplitIGENs) {
        if (!split.Gens[sampleID].defined) continue;
        const RSampleData* s = bank->GetRSampleDataPtr(split.Gens[sampleID].genAmount.wAmount, false);
        if (!s) __builtin_trap();
        if (!s->Wave.empty() && s->Wave.size() < s->NumSamples) __builtin_trap();
        if (s->Startloop > s->NumSamples || s->Endloop > s->NumSamples) __builtin_trap();
      }
    }
  }
  // Every preset plays a few notes: whatever the bank says, the voices must
  // never read outside their sample data.
  static TRender* render = nullptr;
  if (!render) {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = 1;
    Tracks[1].NewVol = 127;
    Tracks[1].LPFIlterAmount = 200;
    render = new TRender(TRunConfig{});
  }
  Tracks[1].PerfectPitch = perfectPitch;
  for (auto& p : bank->Presets) {
    for (int key : {0, 60, 127}) {
      EventRec e;
      e.Note = static_cast<uint8_t>(key);
      e.Vel = static_cast<uint8_t>(key == 60 ? 100 : 1);
      e.Track = 1;
      if (render->CreateWave(e, p, true, key == 127 ? 24 : -3) == 0) continue;
      for (WNoteWaveRec* v = e.WTR; v; v = v->WNextRec) {
        render->ActivateVoice(*v, e.Vel);
        render->AddVoice(v);
      }
      render->ProcessNoteInfo(0, 300);
      for (WNoteWaveRec* v = e.WTR; v; v = v->WNextRec) render->ReleaseVoice(v, false);
      render->ProcessNoteInfo(300, 600);
      for (int i = 0; i <= render->LastNote; ++i) render->NoteInfo[static_cast<size_t>(i)] = nullptr;
      render->LastNote = -1;
      FreeVoiceChain(e.WTR);
    }
  }

  std::vector<TPresetListEntry> list;
  bank->GetPresetNames(list, true);
  uint8_t kit = 5;
  bank->FindClosestDrumPatch(kit);
}

// Reads the bytes as a bank file with the extension `ext` and uses it.
inline void ReadAndExercise(const uint8_t* data, size_t size, const char* ext) {
  static const std::string base = "/tmp/tonalith-fuzz-" + std::to_string(::getpid());
  const std::string path = base + ext;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto bank = std::make_unique<TSf2Riff>(path, false);
  ExerciseBank(*bank, (size & 4) != 0);
}

} // namespace tonalith::fuzz
