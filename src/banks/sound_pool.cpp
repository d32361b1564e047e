#include "banks/sound_pool.h"

#include <algorithm>
#include <filesystem>

#include "banks/group_bank.h"
#include "banks/sfark_extractor.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {

TSf2Pool Sf2Pool;

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && (a == b || CanonicalPath(a) == CanonicalPath(b));
}

// Every program entry of the track table.
template <typename F>
void ForEachEntry(F f) {
  const int n = std::clamp(NumTracks, 0, kMaxTracks);
  for (int t = 1; t <= n; ++t) {
    TrackInfoRec& track = Tracks[static_cast<size_t>(t)];
    track.numProgs = static_cast<uint16_t>(track.Progs.size());
    for (auto& entry : track.Progs) f(entry);
  }
}

uint16_t CountUses(const TSf2Riff* bank) {
  size_t n = 0;
  ForEachEntry([&](TProgsRec& e) { n += e.Sf2 == bank; });
  return static_cast<uint16_t>(std::min<size_t>(n, 65535));
}

} // namespace

TSf2Pool::TSf2Pool() = default;
TSf2Pool::~TSf2Pool() = default;

bool TSf2Pool::Pooled(const TSf2Riff* bank) const {
  return std::any_of(list_.begin(), list_.end(), [&](const auto& b) { return b.get() == bank; });
}

std::vector<TSf2Riff*> TSf2Pool::Sf2List() const {
  std::lock_guard lock(mutex_);
  std::vector<TSf2Riff*> out;
  for (const auto& b : list_) out.push_back(b.get());
  return out;
}

void TSf2Pool::Unreference(const TSf2Riff* bank) {
  ForEachEntry([&](TProgsRec& e) {
    if (e.Sf2 == bank) {
      e.Sf2 = nullptr;
      e.PPreset = nullptr;
    }
  });
}

TSf2Riff* TSf2Pool::GetSF(const std::string& filename, bool romwarn) { return GetShared(filename, romwarn).get(); }

std::shared_ptr<TSf2Riff> TSf2Pool::GetShared(const std::string& filename, bool romwarn) {
  std::lock_guard lock(mutex_);
  if (filename.empty()) return nullptr;
  if (romwarn && options_.WarnRomSamples) romwarn = options_.WarnRomSamples();

  if (SameFile(filename, defSf2FileName_)) {
    if (!defSf2_) {
      const std::time_t age = MyFileAge(defSf2FileName_);
      if (!defSf2Error_.empty() && age == defSf2FailedAge_) return nullptr;
      auto bank = std::make_shared<TSf2Riff>(defSf2FileName_, romwarn);
      if (!bank->Loaded()) {
        defSf2Error_ = bank->LastError.empty() ? "Cannot read the default bank " + defSf2FileName_ : bank->LastError;
        defSf2FailedAge_ = age;
        Info(defSf2Error_);
        return nullptr;
      }
      defSf2Error_.clear();
      defSf2_ = std::move(bank);
    }
    return defSf2_;
  }
  for (const auto& b : list_) {
    // A bank whose file has gone is stale: it is dropped at the next Update.
    if ((SameFile(filename, b->FileName) || SameFile(filename, b->SfArkFileName)) && FileExists(b->FileName))
      return b;
  }
  std::shared_ptr<TSf2Riff> bank;
  try {
    bank = std::make_shared<TSf2Riff>(filename, romwarn);
  } catch (const std::exception& e) {
    Info(filename + ": " + e.what());
    return nullptr;
  }
  if (!bank->Loaded()) {
    if (!bank->LastError.empty()) Info(bank->LastError);
    return nullptr;
  }
  bank->UseCount = static_cast<uint16_t>(bank->UseCount + 1);
  list_.push_back(bank);
  return bank;
}

void TSf2Pool::DeleteSF(TSf2Riff*& Sf2File) {
  std::lock_guard lock(mutex_);
  if (!Sf2File || Sf2File == defSf2_.get() || EngineRunning()) return;
  const bool wasPooled = Pooled(Sf2File);
  Update(true);
  if (!Pooled(Sf2File)) {
    if (wasPooled) Sf2File = nullptr;  // Update freed it
    return;
  }
  const auto pooled = std::find_if(list_.begin(), list_.end(), [&](const auto& b) { return b.get() == Sf2File; });
  if (Sf2File->UseCount > 0 || Held(*pooled)) return;
  const TSf2Riff* bank = Sf2File;
  Unreference(bank);
  std::erase_if(list_, [&](const auto& b) { return b.get() == bank; });
  Sf2File = nullptr;
}

void TSf2Pool::OfferToSave(TSf2Riff& bank) {
  if (!bank.FChanged || (bank.FileType != ftSoundFont && bank.FileType != ftSfArk)) return;
  // Edits are never dropped unasked, whatever the arrangement setting says;
  // a failed save asks again rather than losing them silently.
  for (;;) {
    const int answer = Ask().Question(DlgType::Confirmation,
                                      "The SoundFont " + bank.FileName + " has changed!\nDo you want to save the changes?",
                                      mbYes | mbNo, mrNo);
    if (answer != mrYes) return;
    std::string name;
    if (bank.WriteFile(name, false, true)) return;
  }
}

bool TSf2Pool::Clear() {
  std::lock_guard lock(mutex_);
  if (EngineRunning()) return false;
  for (auto& b : list_) {
    if (!b) continue;
    try {
      OfferToSave(*b);
    } catch (const std::exception& e) {
      ods(std::string("Clear: ") + e.what());
    }
    Unreference(b.get());
    b.reset();
  }
  list_.clear();
  return true;
}

bool TSf2Pool::FreeDefSf2() {
  std::lock_guard lock(mutex_);
  if (EngineRunning()) return false;
  if (defSf2_) {
    OfferToSave(*defSf2_);
    Unreference(defSf2_.get());
    defSf2_.reset();
  }
  return true;
}

bool TSf2Pool::SetDefSf2FileName(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (SameFile(name, defSf2FileName_)) {
    defSf2FileName_ = name;
    return true;
  }
  if (defSf2_ && !FreeDefSf2()) return false;
  defSf2FileName_ = name;
  defSf2Error_.clear();
  return true;
}

void TSf2Pool::RecountUses() {
  if (defSf2_) defSf2_->UseCount = CountUses(defSf2_.get());
  for (auto& b : list_) b->UseCount = CountUses(b.get());
}

void TSf2Pool::Update(bool RemoveUnused) {
  std::lock_guard lock(mutex_);
  if (EngineRunning()) return;

  // 1. The default bank.
  if (!replacingDefault_) {
    if (defSf2_ && !FileExists(defSf2_->FileName)) {
      Unreference(defSf2_.get());
      defSf2_.reset();
    }
    if (!defSf2_) {
      if (FileExists(defSf2FileName_)) {
        auto bank = std::make_shared<TSf2Riff>(defSf2FileName_, false);
        if (bank->Loaded()) defSf2_ = std::move(bank);
        else Info(bank->LastError);
      } else if (defaultMissing_) {
        defaultMissing_();
      }
    }
  }
  // 2. The default bank is never in the list (it may have been pooled before
  // it became the default).
  if (defSf2_) std::erase_if(list_, [&](const auto& b) { return b.get() == defSf2_.get(); });

  // 3. Every program entry gets a bank whose file exists: its own, the one
  // named as its original, or the default.
  ForEachEntry([&](TProgsRec& e) {
    if (Known(e.Sf2) && FileExists(e.Sf2->FileName)) return;
    TSf2Riff* before = e.Sf2;
    e.Sf2 = FileExists(e.Sf2Orig) ? GetSF(e.Sf2Orig, false) : nullptr;
    if (!e.Sf2) {
      e.Sf2 = defSf2_.get();
      e.Sf2Orig = defSf2FileName_;
    }
    if (e.Sf2 != before) e.PPreset = nullptr;  // it pointed into the other bank
  });

  // 4. to 7. Banks whose files are gone leave the list; no entry uses them
  // any more after step 3.
  std::erase_if(list_, [&](auto& b) {
    if (b && FileExists(b->FileName)) return false;
    Unreference(b.get());
    return true;
  });
  RecountUses();

  // 8. Unused banks are freed; a bank only a freed group bank held is unused
  // in its turn.
  if (RemoveUnused)
    while (std::erase_if(list_, [](const auto& b) { return b->UseCount == 0 && !Held(b); }) > 0) {
    }
}

bool TSf2Pool::Reload(TSf2Riff& bank, bool silent, bool& stopped, bool& postponed, bool followsSource) {
  if (!followsSource && MyFileAge(bank.FileName) <= bank.FileAge0) return false;
  int answer = mrYes;
  if (!followsSource && !silent && !yesToAll_)
    answer = Ask().Question(DlgType::Confirmation,
                            Format("The SoundFont file \"%s\" has changed. Do you want to reload?", bank.FileName.c_str()),
                            mbYes | mbNo | mbYesToAll, mrYes);
  if (answer == mrNo) return false;
  if (!followsSource) yesToAll_ = answer == mrYesToAll;
  if (EngineRunning()) {
    // Reopening under a run would pull the data from under its voices: the
    // run must really have ended, else the reload waits for the next check.
    if (!engine_->StopAndWait() || engine_->EngineRunning()) {
      postponed = true;
      return false;
    }
    stopped = true;
  }
  bank.Reopen();
  ForEachEntry([&](TProgsRec& e) {
    if (e.Sf2 == &bank) e.PPreset = nullptr;  // the presets were read anew
  });
  if (!bank.Loaded()) Info(bank.LastError);
  return bank.Updated;
}

bool TSf2Pool::CheckChanged(bool silent) {
  std::lock_guard lock(mutex_);
  bool changed = false, stopped = false, postponed = false;
  int mode = 0;
  std::vector<const TSf2Riff*> reread;
  const auto reload = [&](TSf2Riff& bank, bool followsSource) {
    try {
      if (Reload(bank, silent, stopped, postponed, followsSource)) {
        changed = true;
        reread.push_back(&bank);
      }
    } catch (const std::exception& e) {
      ods(std::string("CheckChanged: ") + e.what());
    }
  };
  // The default bank first; it never stops a run: its reload waits instead.
  if (defSf2_ && !EngineRunning()) reload(*defSf2_, false);

  if (!list_.empty() && !(engine_ && engine_->PlayingSongOrLive())) {
    Update(false);
    mode = EngineRunning() ? engine_->PlayMode() : 0;
    // Rereading a group file may pool further banks.
    std::vector<TSf2Riff*> banks;
    for (const auto& b : list_) banks.push_back(b.get());
    for (TSf2Riff* b : banks) reload(*b, false);
    // A group bank holds copies of its sources' presets: it is read again
    // after any of them was (and a group over that group after it).
    if (defSf2_ && !EngineRunning()) banks.push_back(defSf2_.get());
    for (size_t i = 0; i < reread.size(); ++i)
      for (TSf2Riff* b : banks)
        if (b->FileType == ftGroup && GroupLinksTo(*b, *reread[i])) reload(*b, true);
  }
  if (stopped && mode != 0 && engine_) engine_->Start(mode);
  if (postponed) ods("CheckChanged: the run did not end; the reload waits for the next check");
  return changed;
}

void TSf2Pool::SetDataFolder(const std::string& folder) { SfArkExtractor().SetDataFolder(folder); }

void TSf2Pool::RemoveExtractedFiles() {
  const bool retain = options_.RetainExtractedFiles ? options_.RetainExtractedFiles() : true;
  SfArkExtractor().RemoveExtractedFiles(retain);
}

} // namespace tonalith
