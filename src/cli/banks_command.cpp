// tonalith-cli banks FILE [--json] [--save OUT.sf2]
#include <iostream>
#include <memory>

#include "app/settings_store.h"
#include "banks/sf2_riff.h"
#include "banks/sfark_extractor.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/json_writer.h"

namespace tonalith::cli {

namespace {

const char* const kUsage =
    "Usage: tonalith-cli banks FILE [--json] [--save OUT.sf2]\n"
    "Lists the presets of a bank file (SoundFont 2, sfArk, DLS, GigaSampler, SFZ, GUS patch, 404 or\n"
    "WAV) as bank:program and name, programs counted as the setting [Options] \"Midi Channel Base\"\n"
    "says. --json prints them with stored numbers (from 0). --save writes the bank as a SoundFont 2\n"
    "file.\n";

} // namespace

// Returns 0 after help, a listing or a save, 2 for a wrong command line, and 1 when the bank
// cannot be read or written.
int BanksCommand(const std::vector<std::string>& args) {
  std::string file, save;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--save") {
      // An empty name after --save is refused as well as a missing one.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        Error("--save needs a file name");
        return 2;
      }
      save = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      Error("unknown option " + a);
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      Error("only one bank file at a time");
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // The constructor reads the bank, with ROM-sample warnings off; Loaded tells whether it
  // succeeded.
  const auto bank = std::make_unique<TSf2Riff>(file, false);
  // SoundFonts extracted from sfArk files stay or go as the settings say.
  struct TExtractedCleanUp {
    ~TExtractedCleanUp() { SfArkExtractor().RemoveExtractedFiles(Settings().SettingBool("Options", "Retain extracted files")); }
  } cleanUp;
  if (!bank->Loaded()) {
    Error(bank->LastError.empty() ? file + ": cannot read this bank" : bank->LastError);
    return 1;
  }
  if (!save.empty()) {
    // Cleared so that an error reported after a failed write comes from the write alone.
    bank->LastError.clear();
    // WriteFile may change the name it is given; the name printed is the one it leaves.
    std::string written = save;
    if (!bank->WriteFile(written, false, false)) {
      Error(bank->LastError.empty() ? "cannot write " + save : bank->LastError);
      return 1;
    }
    std::cout << "Written: " << written << '\n';
    return 0;
  }
  // A WAV bank holds a sample and the closing "EOS" record, so one is counted rather than two.
  const size_t samples = bank->FileType == ftWav ? 1 : bank->AllSamples.size();
  if (json) {
    TJsonWriter w(std::cout);
    w.BeginObject();
    w.Value("file", bank->FileName);
    w.Value("name", bank->INAM);
    w.Value("instruments", int64_t{bank->numInsts});
    w.Value("samples", static_cast<int64_t>(samples));
    w.BeginArray("presets");
    for (const auto& p : bank->Presets) {
      w.BeginObject();
      w.Value("bank", int64_t{p.Bank});
      w.Value("program", int64_t{p.Program});
      w.Value("name", p.Name);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    std::cout << '\n';
    return 0;
  }
  std::cout << "File:        " << Printable(bank->FileName) << '\n'
            << "Name:        " << Printable(bank->INAM) << '\n'
            << "Presets:     " << bank->Presets.size() << '\n'
            << "Instruments: " << bank->numInsts << '\n'
            << "Samples:     " << samples << "\n\n";
  std::vector<TPresetListEntry> list;
  // NumbersFromOne decides whether program numbers in the text list start at 1, unlike the stored
  // 0-based numbers of --json.
  bank->GetPresetNames(list, false, NumbersFromOne());
  for (const auto& e : list) std::cout << Printable(e.Text) << '\n';
  return 0;
}

} // namespace tonalith::cli
