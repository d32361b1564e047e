#include "app/run_settings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "app/arrangement.h"
#include "app/settings_store.h"
#include "app/tuning_scales.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

template <typename T>
T SettingOr(const char* key, T fallback) {
  if (IniPath().empty()) return fallback;
  if constexpr (std::is_same_v<T, bool>)
    return Settings().SettingBool("Options", key);
  else if constexpr (std::is_same_v<T, float>)
    return Settings().SettingFloat("Options", key);
  else
    return static_cast<T>(Settings().SettingInteger("Options", key));
}

} // namespace

TRunConfig RunConfigFromSettings() {
  TRunConfig c;
  c.OutputSampleRate = SettingOr<int>("Output sample rate", 44100);
  if (c.OutputSampleRate <= 0) c.OutputSampleRate = 44100;
  c.PolyphonyLimit = SettingOr<int>("Max polyphony", 512);
  c.OneForAll = SettingOr<bool>("One note for all", true);
  const float cut = SettingOr<float>("Note Cut Short Time", 0.015f);
  c.NoteCutShort = cut > 0;
  c.CutShortPosition = std::max(0, static_cast<int>(std::lrint((std::fabs(cut) - 0.015) / 0.025)));
  c.OutputGain = static_cast<float>(std::pow(10.0, SettingOr<int>("Output volume adjustment", 0) / 20.0));
  c.UseAudigyHolds = SettingOr<bool>("Use SBLive Env Limits", false);
  c.MaxRenderSeconds = 60.0 * SettingOr<int>("Max render minutes", 240);
  c.FileVolume = SettingOr<bool>("Use Playback Volumes", true);
  // The song's tuning: its arrangement's, else the settings' default.
  const TArrangement& song = Arrangement();
  std::string why;
  if (!ReadScaleTuning(TuningScalesPath(), song.TuningScale, song.TuningRootKey, c.ScaleTuning, &why))
    Info("The song plays in equal temperament: " + why);
  // The sound card pulls from the ring, so the ring is only how far the
  // engine renders ahead: four blocks (186 ms at 44.1 kHz) ride out the
  // scheduler, while a ring of eleven would put half a second between a
  // key and what is heard.
  c.RingBlocks = 4;
  return c;
}

} // namespace tonalith
