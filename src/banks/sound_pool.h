#pragma once
// The pool keeps every bank file the song uses loaded once and shares it
// among the tracks; it frees banks nothing uses, reloads banks whose files
// changed on disk and keeps the default bank alive.
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "banks/sf2_riff.h"

namespace tonalith {

// What the pool must know of the engine, which installs it. Banks are never
// reopened or freed under a running engine: the engine reads them unlocked.
class TEngineControl {
 public:
  virtual ~TEngineControl() = default;
  // A run has started and has not really ended yet.
  virtual bool EngineRunning() = 0;
  // The run plays a MIDI file or live MIDI input (rather than only keys).
  virtual bool PlayingSongOrLive() = 0;
  // The run's play mode, to start an equal run later; 0 without a run.
  virtual int PlayMode() = 0;
  // Releases the live keys and stops the run; true once it has really ended.
  virtual bool StopAndWait() = 0;
  // Starts a run in `playMode`, on wave-out line 0 without file output.
  virtual void Start(int playMode) = 0;
};

// Settings the pool reads each time it needs them (the banks library does
// not know the settings file; the application supplies them).
struct TPoolOptions {
  std::function<bool()> WarnRomSamples;        // "Warn about ROM samples in SoundFonts"
  std::function<bool()> RetainExtractedFiles;  // "Retain sfArk-extracted Sf2 files for later use"
};

class TSf2Pool {
 public:
  TSf2Pool();
  // Frees every bank without asking; the application clears first.
  ~TSf2Pool();
  TSf2Pool(const TSf2Pool&) = delete;
  TSf2Pool& operator=(const TSf2Pool&) = delete;

  // The bank of a file, loaded when needed; null when it cannot be read.
  // Names compare as canonical paths.
  TSf2Riff* GetSF(const std::string& filename, bool romwarn);
  // The same, for a holder that keeps the bank alive for itself (a group
  // bank playing presets of other banks). A held bank stays pooled, so it is
  // loaded once however many hold it; it is freed once no one does.
  std::shared_ptr<TSf2Riff> GetShared(const std::string& filename, bool romwarn);
  // Frees a bank when no program entry uses it any more; the caller's
  // reference is then null.
  void DeleteSF(TSf2Riff*& Sf2File);
  // Frees all pooled banks, offering to save changed SoundFonts first. False
  // (and nothing freed) while an engine runs.
  bool Clear();
  // Revalidates the default bank and the track table's bank references,
  // recounts use counts and, with RemoveUnused, frees unused banks.
  void Update(bool RemoveUnused);
  // Reloads banks whose files changed on disk; true when one was reloaded.
  bool CheckChanged(bool silent);

  // The default bank lives outside the list.
  TSf2Riff* DefSf2() const { return defSf2_.get(); }
  const std::string& DefSf2FileName() const { return defSf2FileName_; }
  // Why the default file could not be read; empty when it was or was not tried.
  const std::string& DefSf2Error() const { return defSf2Error_; }
  // Names another default file; the old default bank is freed. False while
  // an engine runs.
  bool SetDefSf2FileName(const std::string& name);
  // Frees the default bank, offering to save it when it was changed.
  bool FreeDefSf2();
  // While the user replaces the default bank, Update leaves it alone.
  void SetReplacingDefault(bool on) { replacingDefault_ = on; }
  // The application's "Set default SoundFont file" action, started when the
  // default file is missing.
  void SetDefaultMissingAction(std::function<void()> action) { defaultMissing_ = std::move(action); }

  void SetEngine(TEngineControl* engine) { engine_ = engine; }
  void SetOptions(TPoolOptions options) { options_ = std::move(options); }
  // Where sfArk files are extracted when their own folder will not do.
  void SetDataFolder(const std::string& folder);
  // Deletes the SoundFonts extracted this run unless the settings keep them.
  void RemoveExtractedFiles();

  // The pooled banks, without the default bank.
  std::vector<TSf2Riff*> Sf2List() const;

 private:
  bool EngineRunning() const { return engine_ && engine_->EngineRunning(); }
  bool Pooled(const TSf2Riff* bank) const;
  bool Known(const TSf2Riff* bank) const { return bank && (bank == defSf2_.get() || Pooled(bank)); }
  void RecountUses();
  // Clears the track table's references to a bank about to be freed.
  static void Unreference(const TSf2Riff* bank);
  // Offers to save a changed SoundFont; asks again while saving fails.
  static void OfferToSave(TSf2Riff& bank);
  // followsSource: the bank is a group bank whose source was just read
  // again; it is read again too, without asking.
  bool Reload(TSf2Riff& bank, bool silent, bool& stopped, bool& postponed, bool followsSource);

  mutable std::recursive_mutex mutex_;
  // Held by a group bank besides the pool.
  static bool Held(const std::shared_ptr<TSf2Riff>& bank) { return bank.use_count() > 1; }

  std::vector<std::shared_ptr<TSf2Riff>> list_;
  std::shared_ptr<TSf2Riff> defSf2_;
  std::string defSf2FileName_;
  // A default file that failed is not read again (and its failure not
  // reported again) until it changes on disk or another file is named.
  std::string defSf2Error_;
  std::time_t defSf2FailedAge_ = 0;
  bool replacingDefault_ = false;
  bool yesToAll_ = false;
  std::function<void()> defaultMissing_;
  TEngineControl* engine_ = nullptr;
  TPoolOptions options_;
};

// The one pool of the program.
extern TSf2Pool Sf2Pool;

} // namespace tonalith
