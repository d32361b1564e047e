#pragma once
// The engine object of one run: channel state, voice slots, block buffers,
// and the operations that start, release, cut and render voices.
#include <array>
#include <atomic>
#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "engine/controllers.h"
#include "engine/effect_host.h"
#include "engine/engine_messages.h"
#include "engine/engine_notify.h"
#include "engine/engine_tables.h"
#include "engine/live_input.h"
#include "engine/run_config.h"
#include "engine/spsc_queue.h"
#include "engine/voice.h"
#include "engine/voice_pool.h"
#include "platform/audio_output.h"
#include "platform/doorbell.h"
#include "platform/frame_clock.h"
#include "sequence/sequence_types.h"

namespace tonalith {

struct RPresetData;
struct RInstGenList;

// Voice slots. A limit of 1024 or more means none, so the slots go well
// past it: a dense song on layered presets keeps every voice.
inline constexpr int kMaxVoices = 8192;
inline constexpr size_t kMidiOutQueueSize = 8192;  // messages waiting for the external ports' clock
// The WPointr of voices of single notes (keys), which a song's note-offs
// never pair with.
inline constexpr uint32_t kKeyboardNote = 0xFFFFFFFEu;
inline constexpr int kChannels = 32;

class TSf2Riff;
class TAudioOutput;
class TMidiOutput;
class TPlayRealtime;
class TMemoryMappedFile;
class TFileBlockQueue;

// Progress of a run, for the user interface to read while it plays.
struct TEventTime {
  std::atomic<uint32_t> AtTime{0};   // playing time in milliseconds
  std::atomic<uint32_t> BeatEx{0};   // beat number
  std::atomic<uint32_t> EventPos{0}; // tick
  std::atomic<int16_t> Polyp{0};     // sounding voices
};

// One output file: the mixed file (entry 0) or a channel's own file.
struct TChnlFile {
  bool Writing = false;       // this channel is written to its own file
  bool WaveFileOutOK = false; // the file is open
  std::array<bool, 34> OtherChnls{};
  std::unique_ptr<TEncoderOut> Writer;
  uint64_t WaveDataSize = 0;  // bytes of sample data handed on
  std::vector<uint8_t> Buffer;        // the file block in the output bit format
  std::vector<uint8_t> WriterBuffer;  // the writer's copy, when a writer thread encodes
};

// The application's preset lookup (bank file, bank, program, with its
// fallback rules) and its default bank, as the engine needs them.
class TPresetFinder {
 public:
  virtual ~TPresetFinder() = default;
  virtual TSf2Riff* DefaultBank() = 0;
  virtual RPresetData* Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber,
                                   int program) = 0;
  // The bank file that replaces the default bank for (bank, program), with
  // the numbers to use in it; none when no override names a file.
  virtual TSf2Riff* OverrideBank(int& /*bank*/, int& /*program*/) { return nullptr; }
  // A bank file by name, opened when needed; none when it cannot be.
  virtual TSf2Riff* OpenBank(const std::string& /*fileName*/) { return nullptr; }
};

// Bytes of one stereo frame of a file block.
uint32_t FrameBytes(TOutputBitFormat format);

// What the engine keeps of a track for the run: taken from the track table
// when the run starts and changed afterwards only by commands, so the user
// interface may change its table while the engine plays.
struct TTrackMix {
  bool Play = false;
  bool PresetChanged = false;  // notes sound with `Preset`, handed over while playing
  bool PerfectPitch = false;
  int8_t Transpose = 0;
  int8_t NewPan = 0;
  uint16_t NewVol = 127;
  uint16_t VelDyn = 0;
  uint8_t LPFIlterAmount = 255;
  uint8_t PanSpreadType = 0;
  uint8_t PanSpreadAmountLeft = 100;
  uint16_t CurrProg = 0;
  RPresetData* Preset = nullptr;
  // The presets of the track's program entries, resolved when the run started.
  std::vector<RPresetData*> ProgPresets;
  uint16_t NotesPlaying = 0, MaxNotesPlaying = 0;
  uint16_t NotesShown = 0, MaxShown = 0;  // what the last TrackNotes event said
  // A track on an external MIDI port (1..): its events go there instead.
  int8_t Port = 0;
  bool SendProgram = false;  // each event is preceded by this program change
  uint8_t AltPreset = 0, AltBank = 0;
  std::vector<uint8_t> ProgPrograms;  // the program each program entry sends
};


class TRender final : public TPullSource {
 public:
  explicit TRender(const TRunConfig& config);
  ~TRender() override;
  TRender(const TRender&) = delete;
  TRender& operator=(const TRender&) = delete;

  TRunConfig Config;

  // --- run constants ---
  const TEngineTables& Tables;
  uint32_t OutputSampleRate;
  float pi_fs;
  uint32_t NoteShutOff;
  uint16_t VSTBufferSize;
  float MinWEnv = 0.001f;
  bool UseAudigyHolds;
  bool NoteCutShort;
  bool LiveMode = false;
  // Voices take the fast loops for their steady stretches (tests compare
  // them with the general loop, which gives the same samples).
  bool SteadyRuns = true;
  bool UsePresetData = true;
  int16_t SingleLayer = 0, SingleSplit = 0;
  std::array<int8_t, 128> TuningScale{};
  std::array<float, 129> SemitoneFactor{};  // for -64..64 semitones
  std::atomic<bool> AbortRender{false};

  // --- channel state ---
  std::array<std::array<float, 128>, kChannels> CAftertouch;
  std::array<int16_t, kChannels> CPitchWheel{};
  std::array<float, kChannels> PitchWheelFactor{};
  std::array<int8_t, kChannels> MasterCoarseTuning{};
  std::array<float, kChannels> MasterFineTuning{};
  std::array<float, kChannels> CReleaseTime;
  std::array<int16_t, kChannels> FilterFcNRPN{};
  std::array<bool, kChannels> CHoldPedal{};
  std::array<std::vector<float>, kChannels> CModWheel0;  // per-sample wheel values of the block
  std::array<std::vector<float>, kChannels> chnlBufL, chnlBufR;
  struct TTrackGain {
    float left = 1, right = 1;
  };
  std::array<TTrackGain, 256> TrackVolume;
  std::array<TTrackMix, 256> Mix;
  TVoicePool VoicePool;

  TControllers CModWheel, CChnlPress, CExpression, CVolume;
  std::array<uint8_t, kChannels> CSoundVariation{};
  std::array<uint8_t, kChannels> RPNFine_100, RPNCoarse_101;
  std::array<uint8_t, kChannels> NRPN99{}, NRPN98{};
  std::array<uint8_t, kChannels> LiveBank{};
  uint8_t DefBankCC = 0;  // live bank select: 0 = controller 0, 1 = controller 32
  // A pending data-entry LSB, per channel (a channel's LSB never completes another's entry).
  struct TDataEntryLSB {
    uint8_t value = 0;
    bool pending = false;
  };
  std::array<TDataEntryLSB, kChannels> DataEntryLSB{};
  std::array<RPresetData*, kChannels> Presets{};  // current preset of each channel
  PlayModes PlayMode = PlayMidiFile;
  bool Playing = true;
  TEventArray* EventList = nullptr;  // the file run's list (none in live runs)
  int NextEvent = 0;
  std::array<TPanController, kChannels> CPan;
  std::array<bool, kChannels> CLegato{};
  std::array<bool, kChannels> ChannelHasNoteData{};

  // --- voices ---
  // Kept apart from the run's record (8,192 slots, 64 KB): a run is made
  // for every play, and a smaller record is cheaper to make.
  std::vector<WNoteWaveRec*> NoteInfo = std::vector<WNoteWaveRec*>(kMaxVoices, nullptr);
  int LastNote = -1;
  int polyphony = 0;
  int MaxVoices = 0;  // the run's highest polyphony
  int MaxNotes = 0;   // the run's highest slot in use
  std::array<std::bitset<128>, 256> VSTiNotesOn;  // notes sounding on each track's VST instrument

  // --- the run: transport, scheduling and outputs ---
  // The jump request (GoToPos) comes as a command; these are flags.
  std::atomic<bool> StopRender{false};
  std::atomic<bool> AppClosing{false};
  bool waveOutLine = false, waveOutFile = false, testMode = false;
  TEventArray OwnEventList;
  int LastEvent = 0;
  int EventDelay = 0;
  uint32_t NextEventPos = 0;
  uint32_t NextEventStart = 0;
  uint32_t VSTi_FrameStart = 0;
  uint16_t VSTIx = 0;
  uint32_t StartTick = 0, StopTick = 0, PlayStartTick = 0;
  int LoopStartEvent = 0;
  uint32_t StopAtEx = 0;
  int LastEventEx = 0;
  int32_t LastBarWhen = 0;
  bool ExecLoop = false;
  int LoopCount = 0;
  bool StoppedAtMark = false;
  bool setMinWEnv = false;
  double samplesPerTick = 0, samplesPerTickFactor = 0;
  uint16_t samplesPerTickW = 0, samplesPerTickWCtr = 0;
  double TempoFactor = 1;
  double RunningError = 0;  // the fraction of a sample carried to later events
  // The song position of the next event in output samples (tempo changes
  // and the tempo factor in force honoured), for the progress shown.
  double SongSamples = 0;
  uint32_t StartPos = 0;    // NextEventPos at the first event, where a loop restarts
  int32_t Tempo0 = 500000;
  int32_t BeatsPerBar0 = 4;
  uint32_t LastNoteOffTime = 0, LastNoteONTime = 0, TotNumNotes = 0;
  int PolyphonyLimit = 1024;
  bool OneForAll = true;
  TEventTime EventData;
  std::atomic<int> maxLevelL{0}, maxLevelR{0};
  // Over the whole run, for the report at its end (read after Join): samples
  // of the mix beyond 16-bit full scale, and the largest sample value.
  uint64_t ClippedSamples = 0;
  int64_t PeakSample = 0;
  float OutputGain = 1, MasterGainL = 1, MasterGainR = 1;
  // The loop switch, count and end as the player shows them now.
  bool LoopChecked = false, LoopEndless = true, ContinueAfterLoop = false;
  uint32_t UserStopTick = 0;  // the stop mark asked for; StopTick is the one in force
  int32_t CurrentTempo = 500000;
  bool NoVolumeCtrl = true;
  float MetroVol = 0.5f;
  int32_t MetronomeBeatSamples = 0, MetronomeCountdown = 0, MetronomeClickPos = -2;
  uint64_t RenderedSamples = 0;  // samples rendered by this run
  // Mixing and outputs.
  std::array<bool, kChannels> toVSTBus{};
  std::array<std::array<bool, 16>, 17> BusVSTEffect{};
  std::array<bool, 16> MainVSTEffect{};
  bool HasVSTEffects = false, HasMainVSTEffects = false, BypassVST = false;
  std::atomic<bool> newVSTEffects{false};
  const TEffectChains* Effects = nullptr;
  std::vector<float> VSTInputBufferLMain, VSTInputBufferRMain;
  bool toChannelFiles = false, toSingleWave = true, toChnlBufs = false;
  bool HasAudioTracks = false;
  std::array<TChnlFile, kChannels> ChannelFile;
  std::array<std::string, kChannels> WaveFileOutChannelName;
  uint32_t wo = 0;
  uint32_t SizeOfFileBuffer = 0;
  std::vector<int16_t> StereoBuffer;  // the sound card's block, 16-bit stereo frames
  TAudioOutput* Device = nullptr;
  std::unique_ptr<TFileBlockQueue> FileQueue;  // file writing off the real-time path
  // The external MIDI ports of the run (by port number − 1) and the clock
  // that sends to them.
  std::vector<std::unique_ptr<TMidiOutput>> MidiOutHandles;
  std::unique_ptr<TPlayRealtime> CurrentRealtime;
  // Opens the ports the run's tracks send to; false when none could be.
  bool OpenMidiOutPorts();
  // An audio track mixed in from its mapped file.
  // The engine's own read position: the track table's audio record is
  // the user interface's.
  struct TAudioSource {
    int Track = 0;
    int Channel = 0;
    uint8_t Layout = 0;  // the record's `typ`
    std::unique_ptr<TMemoryMappedFile> Map;
    const uint8_t* Begin = nullptr;
    const uint8_t* Data = nullptr;
    const uint8_t* Stop = nullptr;
    bool Active = false;
  };
  std::vector<TAudioSource> AudioSources;
  std::array<uint16_t, 256> track_prog{};  // each track's program entry at run start
  std::string RunError;  // why the run failed; empty when it did not
  std::vector<std::string> FilesWritten;

  // --- the user interface ---
  // Called only while the run is set up, on the thread that sets it up.
  TEngineNotify* Notify = nullptr;
  TPresetFinder* PresetFinder = nullptr;
  // The two doors: commands in, applied at the start of a block (and while
  // the engine waits for the sound card); events out, never waited for.
  TSpscQueue<TEngineCommand> Commands{512};
  TSpscQueue<TEngineEvent> Events{8192};
  // Rung by every command; what a paused engine sleeps on.
  TDoorbell Bell;
  // Messages for the external MIDI ports, for the clock that sends them
  // when the sound card has played up to their frame; its room is made when
  // a run opens a port.
  TSpscQueue<TMidiOutEvent> MidiOut;
  TDoorbell MidiOutBell;
  bool HasMidiOut = false;  // the run sends to external ports
  std::atomic<uint32_t> MidiOutDropped{0};
  std::atomic<uint32_t> EventsDropped{0};  // events lost to a full queue
  std::atomic<uint32_t> VoicesRefused{0};  // notes made while playing that found no free record

  // From the user interface's thread: queues a command and wakes the
  // engine. False when the queue is full.
  bool Post(const TEngineCommand& command);
  bool PostPause(bool pause);
  bool PostGoTo(uint32_t tick);
  bool PostTempoFactor(double factor);
  bool PostMasterVolume(int left, int right);
  bool PostLoop(bool on);
  bool PostLoopCount(int count);
  bool PostContinueAfterLoop(bool on);
  bool PostStopMark(uint32_t tick);
  bool PostTrackPlay(int track, bool play);
  bool PostVolumeTrack(int track, int volume, int pan);
  bool PostTranspose(int track, int semitones);
  bool PostAllTrackNotesOff(int track);
  bool PostTrackPreset(int track, RPresetData* preset);
  bool PostPlayOneNote(int channel, int key, int velocity, int track = 0, RPresetData* preset = nullptr);
  bool PostKeyOff(int channel, int key);
  bool PostMetronome(bool on);
  // A live channel's new preset, resolved by FindPreset.
  bool PostChannelPreset(int channel, RPresetData* preset);
  bool PostResetLiveBanks();
  // Every voice of a live run stops at once.
  bool AllLiveKeysOff();

  // The output frame the run has reached: what it has rendered, in the
  // stream the sound card plays.
  uint64_t OutputFrame() const { return BlocksDone * VSTBufferSize + VSTIx; }
  uint64_t BlocksDone = 0;

  // --- live play (PlayKeyboard and LiveMidiInput) ---
  // Sets up a live run on the caller's thread: presets for every channel,
  // the input ports, and the sound card, which from then on pulls each
  // period from Fill. False when it cannot start (`RunError` says why).
  bool StartLive();
  // Ends it: ports and device closed, every voice freed.
  void StopLive();
  // Opens input port `index` as the configuration names it; a failure goes
  // to the information log and the run goes on without it.
  bool OpenPort(int index);
  void CloseMidiInPort(int index);
  // The ports' callback: stamps and queues the message, nothing more.
  static void MidiInProc(void* port, int64_t stampNs, const uint8_t* bytes, size_t size);
  // The sound card's callback in a live run (TPullSource).
  void Fill(int16_t* out, uint32_t frames, uint64_t streamFrame, std::chrono::steady_clock::time_point when) override;
  // One block of a live run: what the ports queued is placed at its own
  // sample, everything due inside the block is applied there.
  void RenderLiveBlock();
  void AddEvents();
  // A live program change (user interface's thread): the first track on
  // the channel takes program and bank; the preset with its samples
  // loaded, or null.
  RPresetData* FindPreset(int channel, int program, int bank);
  // Bank selects forgotten (render thread, or before the run starts).
  void ResetLiveBanks();
  // The preset a track plays now (its current program entry's, with the
  // fallbacks), its samples loaded; user interface's thread.
  RPresetData* TrackPreset(int track);
  // Frees every voice at once.
  void AllKeysOff();
  std::array<TLivePort, kMaxLivePorts> MidiIns;
  std::array<TLiveEntry, kLiveQueueSize> LiveEventQueue{};
  int LiveEventCount = 0;
  std::array<uint8_t, kChannels> LiveTrack{};  // the first track on each channel, 0: none
  bool Pulled = false;  // the device pulls blocks from Fill
  std::atomic<bool> LiveReady{false};
  // Frames from a message's stamp to its sound: the device's period or
  // the block, the larger.
  uint32_t LiveLatency = 0;
  std::atomic<uint32_t> LiveLate{0};  // messages that came too late for their sample
  std::atomic<uint32_t> LiveSilentNotes{0};  // note-ons that made no voice

  // --- controllers and channel messages ---
  // Applies a control change; false when the number is not one the engine
  // understands. With `testOnly` nothing changes.
  bool ApplyController(const EventRec* event, int channel, int number, bool testOnly, int value);
  static bool TestController(int number);
  void SetController(TControllers& array, int ch, bool immediate, uint32_t time, float value, uint8_t raw);
  void SetPan(int ch, int raw, bool immediate);
  void ResetControllers(int ch);  // -1: all channels, at run start
  void PitchBend(int ch, int bend);
  // `time` is the event's tick: changes at one tick are immediate, later ones glide.
  void ChannelPressure(int ch, int value, uint32_t time = 0);
  void PolyAftertouch(int ch, int key, int value);
  void SetScaleTuning(int cents, int pitchClass);
  void SetnoteShutOff(double seconds);
  void CalcFilterFc(int ch, int data);
  // Multiplies the channel buffers of samples [from, to) by the channels'
  // volume, pressure, expression and pan, advancing their glides.
  void ChannelGainStage(int from, int to);
  bool ChannelSounds(int ch) const;

  // Fills the per-sample modulation wheel values of samples [from, to).
  void FillModWheel(int from, int to);
  void CountPolyphony();
  // Cuts every voice of a track.
  void AllTrackNotesOff(int track);
  // The preset of a track's program entry, with the fallbacks to the default bank.
  RPresetData* StartFindPreset(int track, int index);
  // Joins repeated notes under the legato pedal into one (before playback).
  static void LegatoAnalysis(TEventArray& events, int ppqn);
  // Frees every voice chain of an event list, and empties it.
  static void FreeEventArray(TEventArray& events);

  // --- run lifecycle ---
  // The start of every run: tables, gains, controllers and presets from the
  // track table and the configuration.
  void RenderStart_Common();
  // The engine's copy of each track's mix state, from the track table.
  void TakeTrackMix();
  // Sets up a file run on the caller's thread: outputs, the event list and
  // its voices. False when the run cannot start (`RunError` says why, empty
  // when there is simply nothing to play).
  bool StartMidiFile();
  // The run itself (the thread body): the render loop, then the clean-up.
  void Execute();
  // Asks the run to end, from any thread; returns at once. A flag rather
  // than a command, so a full queue can never keep a run from ending.
  void Stop();
  // Runs Execute on a thread of its own; Join waits for it.
  void StartThread();
  void Join();
  std::atomic<bool> StopRequested{false};
  std::atomic<bool> Finished{false};  // Execute has returned
  // The clean-up of a file run: finishes or removes the output files.
  void RenderStopped();
  // Builds the run's event list with the voices of every note.
  bool BuildEventList();
  // A track's events; a layer track plays its parent's.
  static const std::vector<TrackDataRec>& TrackEvents(const TrackInfoRec& tr);
  static bool HasNoteOn(const TrackInfoRec& tr);
  // A note-on from tick `from` on and before `to` (0: to the end).
  static bool HasNoteOn(const TrackInfoRec& tr, uint32_t from, uint32_t to);
  // Opens one output file: the mixed file (channel 0) or a channel's file.
  bool CreateFile(int channel, const std::string& name);
  // The run's playing time from the start mark to the song's end (or the
  // stop mark) and its final decay, in seconds at the tempo factor.
  double SongSeconds() const;
  // Refuses (with `RunError`) a file run whose song outlasts the limit or
  // whose `files` files named after `name` would not fit their folder.
  bool CheckRunLimits(const std::string& name, int files);
  // The names of the channel files for base name `base`.
  std::string ChannelFileName(const std::string& base, int channel) const;

  // --- commands and events (engine thread) ---
  // Applies every queued command.
  void ApplyCommands();
  void ApplyCommand(const TEngineCommand& c);
  // Queues an event at the current output frame; a full queue drops it.
  void PostEvent(TEventKind kind, int track = 0, int small = 0, int32_t a = 0, int32_t b = 0, uint32_t c = 0);
  void PostEventAt(uint64_t frame, TEventKind kind, int track, int small, int32_t a, int32_t b, uint32_t c);
  // Hands a block to the sound card, taking commands while it waits.
  void WriteToDevice(const int16_t* block);
  // Waits while paused.
  void WaitWhilePaused();
  // The stop position and loop end from the stop mark and the loop switch.
  void UpdateStopRange();
  // The track's notes per track, when they changed.
  void PostTrackNotes();
  // An event of a track on an external port, for the clock to send;
  // `catchingUp` leaves notes out.
  void PostMidiOut(const EventRec& e, bool catchingUp);
  void PostMidiMarker(TMidiOutKind kind);
  // The replayed automation: the next point of each list.
  size_t AutoIxL = 0, AutoIxR = 0, AutoIxBPM = 0;
  // Applies the automation points due at `tick`.
  void ReplayAutomation(uint32_t tick);
  // After a jump: the pointers move to the first points at or after `tick`,
  // and the points before it are applied.
  void SeekAutomation(uint32_t tick);
  bool Paused = false;
  bool JumpPending = false;
  uint32_t JumpTick = 0;
  bool InEventLoop = false;

  // --- scheduling ---
  void RenderMidiFile();
  void StartRenderLoop();
  // Renders EventDelay samples in spans up to the block ends.
  void PlayNotes_Complete();
  void SetTempo(int32_t tempo);
  // A new tempo factor while playing: the wait for the next event follows it.
  void SetTempoFactor(double factor);
  void GoForwardToPos(uint32_t StartNext, bool reset_waveOut);
  void BackwardToPos(uint32_t Position);
  // Moves the audio tracks to `frames` from the start of the run.
  void SeekAudioTracks(uint32_t frames);
  void GoForwardToLoopStart();
  void DispatchEvent(EventRec& e);
  void NoteOn(EventRec& e);
  void NoteOff(const EventRec& e);

  // --- end of block ---
  // Finishes the first `n` samples of the block (all of it but at the very end).
  void BlockEnd(int n);
  void UpdateVSTEffects();
  void HandleAudioTracks(int n);
  void HandleVSTBusEffects(int n);
  void HandleChannelFiles(int n);
  void HandleMainVSTEffects(int n);
  void HandleFinalOutput(int n);
  // Hands a full (or the last partial) file block of channel `ch` on.
  void HandOnFileBlock(int ch, uint32_t bytes);
  // Ends the run with a message: a file could not be written.
  void FailRun(const std::string& message);

  // Makes the voices of a note-on event from a preset (the chain hangs on
  // the event's WTR); returns how many (a stereo pair counts once).
  int CreateWave(EventRec& event, RPresetData& preset, bool GetWaveData, int transpose);
  // The same with records from the pool, for notes made while the run
  // plays: the chain is returned (the event keeps its own), nothing is
  // allocated and no sample data is loaded.
  WNoteWaveRec* CreatePoolWave(const EventRec& event, RPresetData& preset, int transpose);
  // Puts a chain into slots and starts it, with the polyphony limit; true
  // when it sounds.
  bool StartChain(WNoteWaveRec* chain, int channel, int key, uint8_t velocity, uint32_t time);
  // A voice leaves its slot for good: pool records go back to the pool,
  // records of the event list are reset for a later pass.
  void RetireVoice(WNoteWaveRec* v);
  // Prepares a made voice to sound: velocity gain, track gains, pitch, filter.
  void ActivateVoice(WNoteWaveRec& v, uint8_t velocity);
  // Puts a voice into a free slot; false when every slot is taken.
  bool AddVoice(WNoteWaveRec* v);
  void ReleaseVoice(WNoteWaveRec* v, bool honourHold);
  void CutVoice(WNoteWaveRec* v, bool retrigger, bool exclusive);
  void VolumeTrack(int track);
  void ApplyVoiceVolume(WNoteWaveRec& v);
  // A key of the on-screen keyboard (or another single note) on a channel.
  void PlayOneNote(int channel, int key, int velocity, int track, RPresetData* preset);
  void KeyOff(int channel, int key);

  // Renders every voice for samples [from, to) of the block into the channel
  // buffers; true when some voice ended (its slot is then freed and the
  // slots compacted).
  bool ProcessNoteInfo(int from, int to);
  // Renders one voice; true when it ended.
  bool RenderVoice(WNoteWaveRec& v, int from, int to);
  // The same, told whether the voice's wheel rests at zero over the range.
  bool RenderVoice(WNoteWaveRec& v, int from, int to, bool wheelZero);
  template <bool kStereo, bool kPerfect>
  bool RenderVoiceT(WNoteWaveRec& v, int from, int to, bool wheelZero);
  int SteadySamples(const WNoteWaveRec& v, int n, int to, bool wheelZero) const;
  template <bool kStereo, bool kPerfect>
  bool RenderSteadyT(WNoteWaveRec& v, int n, int end, float* __restrict outL, float* __restrict outR);
  // Back to the state it was made in, so a later jump can play it again.
  void ResetVoice(WNoteWaveRec& v);

 private:
  int GetTempWithinLimits(int gen) const;
  // The table of 1.011579454^(LFO[i] × toVolume), shared by every voice of
  // the run with that depth.
  const float* LfoVolumeTable(float toVolume);
  std::map<uint32_t, std::vector<float>> lfoVolumeTables_;
  void DataEntry(int ch, int value);
  void RepitchChannel(int ch);
  // Fills `v` (a cleared record) for one split; false when the split has no
  // playable sample.
  bool MakeVoice(WNoteWaveRec& v, const EventRec& event, RPresetData& preset, const RInstGenList& split,
                 const RInstGenList* global, bool GetWaveData, int key);
  // The voices of a note, made in `made` from records `take` hands out;
  // stereo partners linked, the chain returned.
  template <typename TTake>
  WNoteWaveRec* MakeChain(const EventRec& event, RPresetData& preset, bool GetWaveData, int transpose, TTake&& take);
  // Set while the render thread runs: tables are no longer grown.
  bool RealTime = false;
  void CompactSlots();
  // Takes a voice out of its slot (a voice still releasing from before a
  // jump when its note comes round again).
  void RemoveFromSlot(WNoteWaveRec* v);
  void DetachChain(EventRec& e);
  // Applies the controllers, pressures, bends and tempos of entries [from, to)
  // without sounding notes; `samples` grows by their span.
  void Chase(int from, int to, double& samples, int32_t& lastTime);

  void AdvanceEvent();
  void RenderSamples(int64_t samples);
  bool RunFinalDecay();
  std::unique_ptr<TEncoderOut> MakeWriter() const;
  // Finishes (or, after a failure, removes) the files and frees what the run
  // holds; shared by the clean-up and a failed set-up.
  void ReleaseRun();
  std::thread thread_;
  // Live runs: the device's frames on the steady clock, its frame where the
  // run's output frame 0 went, and how far into the rendered block.
  TFrameClock liveClock_;
  uint64_t liveStreamBase_ = 0;
  bool liveStarted_ = false;
  uint32_t liveOut_ = 0;
  // Takes what the ports queued into LiveEventQueue, in order of due frame.
  void TakeLiveInput();
  // Applies one entry at the current frame; false when a note-off found
  // no note and waits.
  bool ApplyLiveEntry(TLiveEntry& e);

  // The generator sets of the layer and split being made.
  struct TGenOverlay;
  const TGenOverlay* presetSet_ = nullptr;
  const TGenOverlay* instSet_ = nullptr;
};

} // namespace tonalith
