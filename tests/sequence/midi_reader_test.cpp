/*
 * Checks the MIDI file reader through the ReaderTest fixture. Each test builds a file with
 * SmfBuilder and TrackBuilder and reads it with Read. Read takes the bytes, an unattended flag, an
 * optional stored answer to the split question and an optional file name. The test then inspects
 * the global track table, MidiIO state and the events Kind picks from a track. Dialogs are
 * recorded in ask, which also holds the answer to give, and log lines are checked with Logged and
 * Debugged, so the exact warning texts are pinned. Cases span event decoding, division rescaling,
 * chunk handling, damaged input, format 0 and 2 conversion, and file descriptions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

using MidiReader = ReaderTest;

TEST_F(MidiReader, Format1TracksNamesTempoAndChannels) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Text(0, 3, "Conductor").Tempo(0, 400000).TimeSig(0, 3, 2).End());
  smf.Add(TrackBuilder().Text(0, 3, "Piano").Program(0, 2, 5).NoteOn(0, 2, 60, 100).NoteOff(96, 2, 60).End());
  smf.Add(TrackBuilder().NoteOn(10, 9, 36, 90).NoteOff(20, 9, 36).End());
  ASSERT_TRUE(Read(smf.Build()));

  EXPECT_EQ(MidiIO.origMidiType, 1);
  EXPECT_EQ(MidiIO.midiType, 1);
  EXPECT_EQ(MidiIO.PPQN, 96);
  EXPECT_EQ(InitialTempo, 400000);
  EXPECT_EQ(MidiIO.BeatsPerBar, 3);
  EXPECT_EQ(NumMidiTracks, 3);
  EXPECT_EQ(NumTracks, 3);
  EXPECT_EQ(Tr(1).TrName, "Conductor");
  // Track 1 has only meta events, so it has no channel and reports -1.
  EXPECT_EQ(Tr(1).MidiChnl, -1);
  EXPECT_EQ(Tr(2).TrName, "Piano");
  EXPECT_EQ(Tr(2).MidiChnl, 2);
  // An unnamed track with no texts gets a default name carrying its number.
  EXPECT_EQ(Tr(3).TrName, "Track 3");
  EXPECT_EQ(Tr(3).MidiChnl, 9);
  EXPECT_TRUE(Tr(2).Play);

  const auto tempo = Kind(1, evMeta, metaTempo);
  ASSERT_EQ(tempo.size(), 1u);
  EXPECT_EQ(tempo[0]->Tempo, 400000);
  const auto ts = Kind(1, evMeta, metaTimeSignature);
  ASSERT_EQ(ts.size(), 1u);
  // The time signature is packed into one word: numerator in the top byte, the denominator's power
  // of two next, then the remaining two bytes of the meta.
  EXPECT_EQ(ts[0]->Pointr, 0x03021808u);

  // The track name is kept in the track, not as an event.
  EXPECT_TRUE(Kind(2, evMeta, metaTrackName).size() == 1);
  const auto prog = Kind(2, evProgram);
  ASSERT_EQ(prog.size(), 1u);
  EXPECT_EQ(prog[0]->Note, 5);
  // A valid program keeps its number in Note with Vel 0; the out-of-range case further down sets
  // Vel to 128.
  EXPECT_EQ(prog[0]->Vel, 0);
  const auto on = Kind(3, evNoteOn);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0]->When, 10);
  // When is absolute: the note off comes 20 ticks after the note on at 10, so it lands at 30.
  EXPECT_EQ(Kind(3, evNoteOff)[0]->When, 30);
  EXPECT_EQ(Kind(3, evNoteOff)[0]->Pointr, kNoEvent);
  EXPECT_TRUE(info.empty());
}

TEST_F(MidiReader, RunningStatusVelocityZeroAndChannelMessages) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .Event(0, {0x91, 60, 100})
              .Raw({0, 64, 90})        // running status note on
              .Raw({10, 60, 0})        // velocity 0: a note off
              .Raw({0, 64, 0})
              .Event(0, {0xE1, 0x00, 0x40})  // centre pitch bend
              .Raw({0, 0x7F, 0x7F})          // running status: maximum bend
              .Event(0, {0xD1, 33})
              .Event(0, {0xA1, 60, 44})
              .Event(0, {0xB1, 7, 0x7F})
              .Event(0, {0xC9, 0x85})  // program number out of range on the percussion channel
              .End());
  // splitNo keeps the single track whole even though it uses channels 1 and 9.
  ASSERT_TRUE(Read(smf.Build(), true, splitNo));
  const auto& d = Tr(1).Data;
  ASSERT_GE(d.size(), 10u);
  EXPECT_EQ(Kind(1, evNoteOn).size(), 2u);
  const auto offs = Kind(1, evNoteOff);
  ASSERT_EQ(offs.size(), 2u);
  // A note on with velocity 0 is stored as a note off with Vel 0, at tick 10.
  EXPECT_EQ(offs[0]->Vel, 0);
  EXPECT_EQ(offs[0]->When, 10);
  const auto bends = Kind(1, evPitchBend);
  ASSERT_EQ(bends.size(), 2u);
  // Pitch bend is stored in Tempo relative to the centre. LSB 0 and MSB 0x40 give 0, and the
  // 14-bit maximum 16383 minus the 8192 centre gives 8191.
  EXPECT_EQ(bends[0]->Tempo, 0);
  EXPECT_EQ(bends[1]->Tempo, 8191);
  EXPECT_EQ(Kind(1, evChannelPressure)[0]->Vel, 33);
  EXPECT_EQ(Kind(1, evKeyPressure)[0]->Vel, 44);
  const auto prog = Kind(1, evProgram);
  ASSERT_EQ(prog.size(), 1u);
  EXPECT_EQ(prog[0]->Note, 0);
  // The program byte 0x85 is 133, beyond 127. It is logged, and the event is stored as program 0
  // with Vel 128.
  EXPECT_EQ(prog[0]->Vel, 128);
  EXPECT_TRUE(Debugged("Track 1: Bad midi prog num!! 133"));
}

TEST_F(MidiReader, DataByteAfterMetaSkipsToNextStatus) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .NoteOn(0, 0, 60, 100)
              .Tempo(0, 500000)
              .Raw({0, 62, 100})  // not a running-status note: skipped up to the next status byte
              .Raw({0x80, 60, 0})
              .End());
  ASSERT_TRUE(Read(smf.Build()));
  // After the meta event there is no running status, so only the first note on counts. The data
  // bytes are dropped, and the 0x80 note off restarts parsing.
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  ASSERT_EQ(Kind(1, evNoteOff).size(), 1u);
  EXPECT_EQ(Kind(1, evNoteOff)[0]->Note, 60);
}

TEST_F(MidiReader, DataByteWithoutAnyStatusIsDropped) {
  SmfBuilder smf(1, 96);
  // The track opens with data bytes and no status before them. They are logged and skipped until
  // the 0x90 status byte.
  smf.Add(TrackBuilder().Raw({0, 60, 0, 0x90, 61, 100}).NoteOff(5, 0, 61).End());
  ASSERT_TRUE(Read(smf.Build()));
  EXPECT_TRUE(Debugged("Missing status byte"));
  ASSERT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_EQ(Kind(1, evNoteOn)[0]->Note, 61);
}

TEST_F(MidiReader, SystemExclusiveIsConsumedByItsLength) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
              // A packet whose bytes look like events: only its length counts.
              .Event(0, {0xF7, 0x04, 0x90, 0x40, 0x7F, 0xF7})
              .Event(0, {0xF0, 0x81, 0x00})
              .Raw(Bytes(128, 0x92))
              .NoteOn(3, 0, 60, 100)
              .NoteOff(5, 0, 60)
              .End());
  ASSERT_TRUE(Read(smf.Build()));
  const auto& d = Tr(1).Data;
  // The third SysEx declares a variable-length size of 0x81 0x00, which is 128. The 128 bytes of
  // 0x92 that follow are skipped as its body rather than read as note events, so only the note on
  // and note off remain.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].Ctrl, evNoteOn);
  // The SysEx events have delta 0, so the note on keeps its own delta of 3.
  EXPECT_EQ(d[0].When, 3);
  // The channel comes from the note alone, since nothing in the SysEx bodies was read as a channel
  // event.
  EXPECT_EQ(Tr(1).MidiChnl, 0);
}

TEST_F(MidiReader, RealtimeBytesInsideTrackAreSkipped) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Event(0, {0xF8}).NoteOn(4, 1, 60, 1).NoteOff(4, 1, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  // The realtime byte is logged and skipped; its delta of 0 adds nothing, so the note on sits at
  // 4.
  EXPECT_TRUE(Debugged("System realtime, no data"));
  EXPECT_EQ(Kind(1, evNoteOn)[0]->When, 4);
}

TEST_F(MidiReader, FineDivisionIsRescaledDeltaByDelta) {
  SmfBuilder smf(1, 1920);
  TrackBuilder t;
  // Deltas of 1 each round to 1 (1024/1920 = 0.533), so the error adds up.
  for (int i = 0; i < 6; ++i) t.Control(1, 0, 7, 100);
  t.NoteOn(1920, 0, 60, 100).NoteOff(3, 0, 60).End();
  smf.Add(t);
  ASSERT_TRUE(Read(smf.Build()));
  // Divisions finer than 1024 are scaled down to 1024 ticks per quarter, and each delta is rounded
  // as it is read.
  EXPECT_EQ(MidiIO.PPQN, 1024);
  const auto cc = Kind(1, evControl);
  ASSERT_EQ(cc.size(), 6u);
  // Six deltas of 1 give 6, although the exact time would be 6 × 0.533 = 3.2.
  EXPECT_EQ(cc[5]->When, 6);
  // A full quarter of 1920 ticks scales to exactly 1024.
  EXPECT_EQ(Kind(1, evNoteOn)[0]->When, 6 + 1024);
  EXPECT_EQ(Kind(1, evNoteOff)[0]->When, 6 + 1024 + 2);  // 3 × 0.533 = 1.6 → 2
}

TEST_F(MidiReader, SmpteDivisionBecomesQuarterNotesAt120Bpm) {
  // 25 frames × 40 ticks = 1000 ticks per second = 500 per quarter at 120 BPM.
  SmfBuilder smf(1, 0xE728);
  // The tempo event is dropped, because an SMPTE-timed file has a fixed tick rate.
  smf.Add(TrackBuilder().Tempo(0, 300000).NoteOn(1000, 0, 60, 100).NoteOff(500, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  // The SMPTE rate is turned into ticks per quarter at 120 BPM: 1000 ticks a second × 0.5 s = 500.
  // That is not above 1024, so deltas stay as written: 1000, then 1000 + 500 = 1500.
  EXPECT_EQ(MidiIO.PPQN, 500);
  EXPECT_EQ(InitialTempo, 0);  // the default 120 BPM applies
  EXPECT_TRUE(Kind(1, evMeta, metaTempo).empty());
  EXPECT_EQ(Kind(1, evNoteOn)[0]->When, 1000);
  EXPECT_EQ(Kind(1, evNoteOff)[0]->When, 1500);
  EXPECT_TRUE(Logged("Ignored 1 tempo events: this file is timed in SMPTE frames"));

  // 30 frames × 80 ticks = 2400 per second: 1200 per quarter, more than 1024.
  SmfBuilder fine(1, 0xE250);
  fine.Add(TrackBuilder().NoteOn(2400, 0, 60, 100).NoteOff(0, 0, 60).End());
  ASSERT_TRUE(Read(fine.Build()));
  // 1200 per quarter is capped at 1024, the same as a fine PPQN division, and deltas are rescaled
  // to match.
  EXPECT_EQ(MidiIO.PPQN, 1024);
  EXPECT_EQ(Kind(1, evNoteOn)[0]->When, 2048);  // two seconds = two quarters

  SmfBuilder bad(1, 0xEA10);  // 22 frames per second does not exist
  bad.Add(TrackBuilder().End());
  EXPECT_FALSE(Read(bad.Build()));
  // A rate that is not a real SMPTE frame rate refuses the file, with a reason that names SMPTE.
  EXPECT_NE(MidiIO.LastError.find("SMPTE"), std::string::npos);
}

TEST_F(MidiReader, TempoZeroNeverBecomesTheSongTempo) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 0).Tempo(96, 600000).Tempo(96, 0).NoteOn(0, 0, 60, 1).NoteOff(9, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  // The first nonzero tempo, 600000, becomes InitialTempo even though a zero tempo came first.
  EXPECT_EQ(InitialTempo, 600000);
  const auto tempos = Kind(1, evMeta, metaTempo);
  // The leading zero tempo has nothing before it and is dropped. The later zero stays as an event
  // but takes the previous tempo's value.
  ASSERT_EQ(tempos.size(), 2u);
  EXPECT_EQ(tempos[0]->Tempo, 600000);
  EXPECT_EQ(tempos[1]->Tempo, 600000);  // the previous tempo stands in
  EXPECT_TRUE(Logged("Tempo = 0? Hey..."));

  SmfBuilder none(1, 96);
  none.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(9, 0, 60).End());
  ASSERT_TRUE(Read(none.Build()));
  // With no tempo event at all, InitialTempo stays 0, the same as for an SMPTE-timed file.
  EXPECT_EQ(InitialTempo, 0);
}

TEST_F(MidiReader, FixedSizeMetasConsumeTheirDeclaredLength) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .Meta(0, 0x00, {0x01, 0x02, 0x77})               // sequence number with a spare byte
              .Meta(0, 0x51, {0x07, 0xA1, 0x20, 0x55, 0x66})   // tempo with two spare bytes
              .Meta(0, 0x58, {6, 3, 24, 8, 0x90})               // time signature with a spare byte
              .Meta(0, 0x59, {0xFE, 1, 0x90})                   // key signature with a spare byte
              .Meta(0, 0x20, {5, 0x90})                         // channel prefix with a spare byte
              .Meta(0, 0x54, {1, 2, 3, 4, 5})                   // SMPTE offset: not an event
              .Meta(0, 0x51, {0x07})                            // tempo too short to use
              .NoteOn(0, 3, 60, 100)
              .NoteOff(10, 3, 60)
              .End());
  ASSERT_TRUE(Read(smf.Build()));
  // The sequence number is the first two bytes read big-endian. The spare byte is passed over
  // because the declared length is consumed.
  EXPECT_EQ(MidiIO.SeqNumber, 0x0102);
  EXPECT_EQ(Kind(1, evMeta, metaSequenceNumber)[0]->Tempo, 0x0102);
  // The three tempo bytes give 500000. The one-byte tempo further down is too short to use and
  // adds no event, which leaves one tempo event.
  EXPECT_EQ(InitialTempo, 500000);
  EXPECT_EQ(Kind(1, evMeta, metaTempo).size(), 1u);
  EXPECT_EQ(MidiIO.BeatsPerBar, 6);
  // The key signature's two bytes go in the top half of Pointr, and the spare byte is ignored.
  EXPECT_EQ(Kind(1, evMeta, metaKeySignature)[0]->Pointr, 0xFE010000u);
  EXPECT_EQ(Kind(1, evMeta, metaChannelPrefix)[0]->Vel, 5);
  EXPECT_TRUE(Kind(1, evMeta, metaSmpteOffset).empty());
  // The SMPTE offset fills MidiIO's time fields instead of making an event. The weighted sum reads
  // the five bytes 1 to 5 as the digits 12345.
  EXPECT_EQ(MidiIO.hr * 10000 + MidiIO.mn * 1000 + MidiIO.se * 100 + MidiIO.fr * 10 + MidiIO.ff, 12345);
  ASSERT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_EQ(Kind(1, evNoteOn)[0]->Note, 60);
  // The note still decodes on channel 3 after all the spare bytes, which shows each meta consumed
  // exactly its declared length.
  EXPECT_EQ(Kind(1, evNoteOn)[0]->Chnl, 3);
}

TEST_F(MidiReader, TextsTableNamesAndPositions) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .Text(0, 1, "Song text")
              .Text(0, 2, "(c) Someone")
              .Text(0, 5, "\rnew line")
              .Text(0, 5, "Hel")
              .Text(0, 6, "   ")
              .Text(96, 6, "Verse")
              .Text(192, 7, "Cue")
              .Text(0, 1, "")
              .Text(0, 1, std::string("ab\0cd", 5))
              .End());
  smf.Add(TrackBuilder().Text(0, 4, "Instr").Text(0, 1, "later text").NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End());
  smf.Add(TrackBuilder().Text(0, 3, "Caf\xE9").NoteOn(0, 1, 60, 1).NoteOff(1, 1, 60).End());
  ASSERT_TRUE(Read(smf.Build()));

  EXPECT_EQ(Tr(1).TrName, "Song text");  // the first text names an unnamed track
  EXPECT_EQ(Tr(2).TrName, "Instr");
  // The track name goes through the ANSI-to-UTF-8 conversion.
  EXPECT_EQ(Tr(3).TrName, "Caf\xC3\xA9");
  const auto lyrics = Kind(1, evMeta, metaLyric);
  ASSERT_EQ(lyrics.size(), 2u);
  // The lyric that starts with a carriage return is stored as "/".
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(lyrics[0]->Pointr)), "/");
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(lyrics[1]->Pointr)), "Hel");
  const auto markers = Kind(1, evMeta, metaMarker);
  ASSERT_EQ(markers.size(), 2u);
  // A marker made only of spaces is stored as an empty text.
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(markers[0]->Pointr)), "");
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(markers[1]->Pointr)), "Verse");
  const auto texts = Kind(1, evMeta, metaText);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(texts[1]->Pointr)), "");  // zero length: an empty text
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(texts[2]->Pointr)), "ab");  // up to the first zero byte

  const auto& pr = MidiIO.Positions.PianoRoll.Items;
  // The piano roll list starts with three fixed entries, followed by entries from the markers and
  // the cue point.
  ASSERT_EQ(pr.size(), 6u);
  EXPECT_EQ(pr[0].Text, "Start");
  EXPECT_EQ(pr[1].Text, "Bar/beat start");
  EXPECT_EQ(pr[2].Text, "Bar/beat stop");
  EXPECT_EQ(pr[4].Text, "Verse");
  EXPECT_EQ(pr[4].When, 96);
  EXPECT_EQ(pr[5].Text, "Cue");
  // Positions are absolute ticks: the marker at 96, then the cue 192 later at 288.
  EXPECT_EQ(pr[5].When, 288);
  const auto cue = Kind(1, evMeta, metaCuePoint);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0]->Pointr, 5u);  // index into the piano roll's list
  EXPECT_EQ(MidiIO.Positions.Start.Items.size(), 4u);
  // The cue point is also the last entry in the end-position list.
  EXPECT_EQ(MidiIO.Positions.End.Items.back().Text, "Cue");
  EXPECT_EQ(MidiIO.Positions.Start.ItemIndex, 0);
  EXPECT_EQ(MidiIO.LyricsTrack, 1);
  EXPECT_FALSE(MidiIO.UseLyricsOnly);  // three texts against two lyrics
}

TEST_F(MidiReader, OverlongAndTruncatedTexts) {
  std::string longText(12000, 'x');
  // A distinct byte at index 10001 lies just past the kept length, so it must not appear.
  longText[10001] = 'Y';
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Text(0, 1, longText).NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  const auto texts = Kind(1, evMeta, metaText);
  ASSERT_EQ(texts.size(), 1u);
  // Only the first 10001 bytes of the 12000 are kept.
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(texts[0]->Pointr)), std::string(10001, 'x'));
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);  // the rest of the text did not derail the parse

  // A text longer than its chunk: cut to the chunk, and the track ends.
  TrackBuilder t;
  // The text meta declares 0x40, that is 64 bytes, but only two follow before the chunk ends.
  t.NoteOn(0, 0, 60, 1).Raw({0, 0xFF, 0x01, 0x40, 'a', 'b'});
  SmfBuilder shortChunk(1, 96);
  shortChunk.Add(t).Add(TrackBuilder().NoteOn(0, 1, 61, 1).NoteOff(1, 1, 61).End());
  ASSERT_TRUE(Read(shortChunk.Build()));
  EXPECT_TRUE(Logged("MIDI_IO: ReadText error"));
  // The text is cut to what the chunk holds.
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(Kind(1, evMeta, metaText)[0]->Pointr)), "ab");
  // The second chunk is read normally after the cut one.
  EXPECT_EQ(Kind(2, evNoteOn).size(), 1u);
}

TEST_F(MidiReader, UnknownMetaEventsAreCountedAndSkipped) {
  SmfBuilder smf(1, 96);
  // 0x60 is an unknown meta type and is counted; 0x21 is read as a port prefix event.
  smf.Add(TrackBuilder().Meta(0, 0x60, {1, 2, 3}).Meta(0, 0x21, {0}).NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  EXPECT_TRUE(Logged("Skipped 1 unknown meta events"));
  EXPECT_EQ(Kind(1, evMeta, metaPortPrefix).size(), 1u);
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
}

TEST_F(MidiReader, EndOfTrackBeforeChunkEndWarnsAndSkipsTheRest) {
  TrackBuilder t;
  // A note on written after the end-of-track meta, still inside the same chunk.
  t.NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End().NoteOn(0, 0, 70, 1);
  SmfBuilder smf(1, 96);
  smf.Add(t).Add(TrackBuilder().NoteOn(0, 1, 61, 1).NoteOff(1, 1, 61).End());
  // An attended read, so the warning reaches the dialog recorder.
  ASSERT_TRUE(Read(smf.Build(), false));
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0], "All events not read at end of track (trksize>1)");
  EXPECT_EQ(ask.types[0], DlgType::Warning);
  // The note after the end of track is never read.
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_EQ(Kind(2, evNoteOn).size(), 1u);
}

TEST_F(MidiReader, ChunksOtherThanTracksAreSkippedByLength) {
  Bytes fake;  // a foreign chunk whose body contains "MTrk"
  TrackBuilder inner;
  inner.NoteOn(0, 5, 99, 1).NoteOff(1, 5, 99).End();
  // A complete MTrk header and track hidden in a foreign chunk's body.
  fake.insert(fake.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(inner.bytes().size())});
  fake.insert(fake.end(), inner.bytes().begin(), inner.bytes().end());
  fake.push_back(0);  // and a length that is not a multiple of 4
  SmfBuilder smf(1, 96);
  // Foreign chunks before and between tracks are skipped by their declared length. So the hidden
  // track never becomes a track, and its channel 5 never appears.
  smf.AddChunk("SEM1", {1, 2, 3})
      .Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End())
      .AddChunk("XFIH", fake)
      .Add(TrackBuilder().NoteOn(0, 1, 61, 1).NoteOff(1, 1, 61).End());
  ASSERT_TRUE(Read(smf.Build()));
  EXPECT_EQ(NumMidiTracks, 2);
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  EXPECT_EQ(Tr(2).MidiChnl, 1);
  // The skip is reported in the debug log with the current track counter.
  EXPECT_TRUE(Debugged("Midi_IO - End of Track 1/2: Unknown chunk!"));
}

TEST_F(MidiReader, ChunkLengthBeyondTheFileIsBoundedByTheFile) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End();
  SmfBuilder smf(1, 96);
  // The declared length is far beyond the file; reading stops at the file's real end.
  smf.AddChunk("MTrk", t.bytes(), 0xFFFFFFF0);
  ASSERT_TRUE(Read(smf.Build()));
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  // The event storage is sized to what was actually read, not to the declared length.
  EXPECT_LE(Tr(1).Data.capacity(), 64u);
}

TEST_F(MidiReader, FewerChunksThanAnnouncedLeaveTracksEmpty) {
  SmfBuilder smf(1, 96);
  // The header announces 4 tracks while only one chunk follows.
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End()).DeclareTracks(4);
  ASSERT_TRUE(Read(smf.Build()));
  EXPECT_EQ(NumMidiTracks, 4);
  EXPECT_EQ(Tr(1).Data.size(), 2u);
  EXPECT_TRUE(Tr(2).Data.empty());
  // The missing tracks still get their default names.
  EXPECT_EQ(Tr(4).TrName, "Track 4");
}

TEST_F(MidiReader, RmidContainer) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End());
  ASSERT_TRUE(Read(smf.BuildRmid(), true, splitNotAsked, "song.rmi"));
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_EQ(GetFileInfo(dir.File("song.rmi")), "Midi type 1, num tracks=1.  File is RIFF type (RMID).");

  // "data" must follow "RMID" at once.
  Bytes odd = smf.BuildRmid();
  // Puts another chunk id at offset 12, right after RIFF, its size and RMID, so that data no
  // longer comes first.
  odd.insert(odd.begin() + 12, {'L', 'I', 'S', 'T'});
  EXPECT_FALSE(Read(odd, false));
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0], "Tonalith cannot currently read this file structure.");
}

TEST_F(MidiReader, RefusedAndDamagedFiles) {
  SmfBuilder good(1, 96);
  good.Add(TrackBuilder().Tempo(0, 500000).NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End());
  const Bytes whole = good.Build();
  // Builds a bare MThd header; len is the declared header length, which is normally 6.
  auto header = [](int format, int tracks, int division, uint32_t len = 6) {
    Bytes b = {'M', 'T', 'h', 'd'};
    testdata::PutBE32(b, len);
    testdata::PutBE16(b, static_cast<uint16_t>(format));
    testdata::PutBE16(b, static_cast<uint16_t>(tracks));
    testdata::PutBE16(b, static_cast<uint16_t>(division));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    const char* message;  // the warning shown, if any
  } cases[] = {
      {"empty file", {}, false, "Not a valid MIDI file"},
      {"garbage", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false, "Not a valid MIDI file"},
      {"header only id", {'M', 'T', 'h', 'd'}, false, nullptr},
      {"header cut", Bytes(whole.begin(), whole.begin() + 10), false, "Not a valid MIDI file"},
      {"header length 7", header(1, 1, 96, 7), false, nullptr},
      {"format 3", header(3, 1, 96), false, "Cannot read this kind of file!"},
      {"256 tracks", header(1, 256, 96), false, "Too many tracks (>255)!"},
      {"division 0", header(1, 1, 0), false, "This file has a time division of 0 and cannot be read."},
      {"no tracks at all", header(1, 1, 96), true, nullptr},
      {"cut inside an event", Bytes(whole.begin(), whole.end() - 6), true, nullptr},
      {"cut inside a chunk header", Bytes(whole.begin(), whole.begin() + 18), true, nullptr},
  };
  for (const auto& c : cases) {
    // Dialogs are cleared for each case, so each message check sees only that read.
    ask.asked.clear();
    EXPECT_EQ(Read(c.bytes, false), c.ok) << c.name;
    if (!c.ok) {
      // Each refused file leaves a reason in LastError, even when no dialog is shown.
      EXPECT_FALSE(MidiIO.LastError.empty()) << c.name;
    }
    if (c.message) {
      ASSERT_EQ(ask.asked.size(), 1u) << c.name;
      EXPECT_EQ(ask.asked[0], c.message) << c.name;
    }
  }
  EXPECT_FALSE(MidiIO.ReadFile(dir.File("does-not-exist.mid"), true));
  // A missing path is refused with a reason containing "not found".
  EXPECT_NE(MidiIO.LastError.find("not found"), std::string::npos);

  // A truncated note keeps what was complete: the note on, no half event.
  ASSERT_TRUE(Read(Bytes(whole.begin(), whole.end() - 6)));
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_TRUE(Kind(1, evNoteOff).empty());
}

TEST_F(MidiReader, GarbageAfterAValidHeaderNeverCrashes) {
  // A fixed linear congruential generator makes the garbage the same on every run; each byte comes
  // from its top eight bits.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  for (int round = 0; round < 200; ++round) {
    // Formats 0, 1 and 2 and divisions of 96 and 3000 take turns; 3000 also goes through the
    // rescaling to 1024.
    SmfBuilder smf(round % 3, round % 2 ? 96 : 3000);
    // Bodies run from 0 to 1020 bytes, in steps of 4.
    Bytes body(static_cast<size_t>(next()) * 4);
    for (auto& b : body) b = next();
    // Every fifth round declares a length far past the file, so the second chunk is read as part
    // of the first.
    smf.AddChunk("MTrk", body, round % 5 == 0 ? 0x7FFFFFFF : static_cast<int64_t>(body.size()));
    smf.AddChunk("MTrk", body);
    // The result is ignored: the round fails only on a crash or on events out of time order.
    Read(smf.Build(), true);
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const auto& d = Tr(t).Data;
      for (size_t i = 1; i < d.size(); ++i) ASSERT_LE(d[i - 1].When, d[i].When);
    }
  }
}

TEST_F(MidiReader, WrongFormat0WithSeveralTracksReadsAsFormat1) {
  SmfBuilder smf(0, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 60, 1).NoteOff(1, 1, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 2, 60, 1).NoteOff(1, 2, 60).End());
  // An attended read, so the conversion warning is shown as a dialog.
  ASSERT_TRUE(Read(smf.Build(), false));
  ASSERT_FALSE(ask.asked.empty());
  EXPECT_EQ(ask.asked[0],
            "This file is wrongly encoded as MIDI Type 0 (=one single track)\r\nalthough it contains 3 tracks! It "
            "will be read as a MIDI Type 1 file.");
  EXPECT_EQ(MidiIO.origMidiType, 0);
  // The original format is kept in origMidiType while reading proceeds as format 1.
  EXPECT_EQ(MidiIO.midiType, 1);
  EXPECT_EQ(NumMidiTracks, 3);
  EXPECT_EQ(Tr(3).MidiChnl, 2);
}

TEST_F(MidiReader, SplitQuestionIsAskedOnceAndAnswered) {
  SmfBuilder smf(1, 96);
  // One track with notes on channels 0 and 1, which triggers the split question.
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(0, 1, 62, 1).NoteOff(5, 0, 60).NoteOff(0, 1, 62).End());
  const Bytes file = smf.Build();

  // The answer mrNo keeps one track and is stored as splitNo.
  ask.answer = mrNo;
  ASSERT_TRUE(Read(file, false));
  EXPECT_EQ(MidiIO.DoSplitTracks, splitNo);
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0],
            "There are tracks with MIDI data for more than one MIDI channel.\r\nDo you prefer to split them into more "
            "tracks now?\r\n\r\nYour selection will be saved in the Arrangement file\r\nif you choose to create one!");
  EXPECT_EQ(NumMidiTracks, 1);

  ask.asked.clear();
  // mrYesToAll splits the track in two and stores that answer.
  ask.answer = mrYesToAll;
  ASSERT_TRUE(Read(file, false));
  EXPECT_EQ(MidiIO.DoSplitTracks, splitYesToAll);
  EXPECT_EQ(NumMidiTracks, 2);

  ask.asked.clear();  // a stored answer is not asked again
  ASSERT_TRUE(Read(file, false, splitNo));
  EXPECT_TRUE(ask.asked.empty());
  EXPECT_EQ(NumMidiTracks, 1);

  ASSERT_TRUE(Read(file, true));  // unattended: yes
  // An unattended read stores splitYes.
  EXPECT_EQ(MidiIO.DoSplitTracks, splitYes);
  EXPECT_EQ(NumMidiTracks, 2);
}

TEST_F(MidiReader, TrackChannelFollowsProgramChanges) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 3, 60, 1).Program(0, 4, 10).NoteOn(0, 4, 62, 1).NoteOff(5, 3, 60).End());
  // splitNo keeps the track whole. Its channel follows the program change to 4, and the notes on
  // two channels mark it as multi-channel.
  ASSERT_TRUE(Read(smf.Build(), true, splitNo));
  EXPECT_EQ(Tr(1).MidiChnl, 4);
  EXPECT_TRUE(Tr(1).MultiChnl);
}

TEST_F(MidiReader, Format2SequencesBecomeChannelTracksWithMarkers) {
  SmfBuilder smf(2, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(1000, 0, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 62, 100).NoteOn(100, 0, 64, 100).NoteOff(10, 0, 64).End());
  ASSERT_TRUE(Read(smf.Build(), false));
  EXPECT_TRUE(MidiIO.wasType2);
  EXPECT_EQ(MidiIO.origMidiType, 2);
  EXPECT_EQ(MidiIO.midiType, 1);
  ASSERT_EQ(NumMidiTracks, 2);
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  EXPECT_EQ(Tr(2).MidiChnl, 1);
  EXPECT_EQ(ask.asked.back(),
            "This file was originally a Format 2 file. It has been converted\r\n to a Format 1 file with multiple "
            "Sequences.");

  const auto markers = Kind(1, evMeta, metaMarker);
  ASSERT_EQ(markers.size(), 2u);
  // Sequence 1 ends with its last note off at 1000. The end marker has NLength 1, and the
  // next-sequence marker has NLength 0.
  EXPECT_EQ(markers[0]->When, 1000);
  EXPECT_EQ(markers[0]->NLength, 1);
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(markers[0]->Pointr)), "Sequence 1 END");
  // The next sequence starts at the first bar line after 1000. Bars in 4/4 at 96 per quarter are
  // 384 ticks, so that is 3 × 384 = 1152.
  EXPECT_EQ(markers[1]->When, 1152);
  EXPECT_EQ(markers[1]->NLength, 0);
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(markers[1]->Pointr)), "NEXT Sequence: 2");
  // The second sequence starts at the bar line after the first.
  EXPECT_EQ(Kind(2, evNoteOn)[0]->When, 1152);
  const auto ch0 = Kind(1, evNoteOn);
  ASSERT_EQ(ch0.size(), 2u);
  // Sequence 2's channel-0 note lands on track 1 at 1152 + 100 = 1252, because tracks follow
  // channels rather than sequences.
  EXPECT_EQ(ch0[1]->When, 1252);
  // Its unfinished note on channel 1 is completed at the end of the song.
  const auto off = Kind(2, evNoteOff);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0]->Vel, 2);
  const auto& start = MidiIO.Positions.Start.Items;
  EXPECT_EQ(start.back().Text, "NEXT Sequence: 2");
  // The start-position list gains the next-sequence marker at its tick.
  EXPECT_EQ(start.back().When, 1152);
}

TEST_F(MidiReader, Format2LateFirstEventKeepsItsOwnDelta) {
  SmfBuilder smf(2, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60).End());
  // The second sequence's first event comes 2000 ticks in, well after the bar line that follows
  // sequence 1.
  smf.Add(TrackBuilder().NoteOn(2000, 0, 62, 100).NoteOff(10, 0, 62).End());
  ASSERT_TRUE(Read(smf.Build()));
  const auto on = Kind(1, evNoteOn);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[1]->When, 2000);  // later than the sequence start of 384
}

TEST_F(MidiReader, FileDescriptions) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  SmfBuilder one(0, 96);
  one.Add(TrackBuilder().End());
  SmfBuilder many(0, 96);
  many.Add(TrackBuilder().End()).Add(TrackBuilder().End());
  // A format 3 file with no tracks; the description still reports its type and track count.
  SmfBuilder f3(3, 96);
  Case cases[] = {
      {one.Build(), "Midi type 0, num tracks=1. File has one single track which will be split into several tracks"},
      {many.Build(),
       "Midi type 0, num tracks=2. This file is marked as MIDI Type 0 (=one single track)although it contains more "
       "than 1 track! It will be read as a MIDI Type 1 file."},
      {f3.Build(), "Midi type 3, num tracks=0. Cannot read this kind of file!"},
      {{'X', 'Y', 'Z', 'W', 1, 2}, "Not a valid MIDI file"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "Tonalith cannot currently read this file structure."},
  };
  // Every case is written to the same file name before it is described.
  for (const auto& c : cases) EXPECT_EQ(GetFileInfo(testdata::WriteFile(dir.File("i.mid"), c.bytes)), c.text);
  // A missing file gives an empty description rather than an error text.
  EXPECT_EQ(GetFileInfo(dir.File("none.mid")), "");
}

} // namespace
} // namespace tonalith::testing
