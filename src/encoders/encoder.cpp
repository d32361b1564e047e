/*
 * Holds the parts shared by every format: the deferred placing of a finished file, each format's
 * caption, extension and availability, a factory that builds a writer only when its library is
 * present, and the file-name and tag helpers. With deferral on, PutInPlace keeps only a raw
 * pointer to the flushed pending file and Place commits it later. That file must therefore still
 * exist when Place is called.
 */
#include "encoders/encoder.h"

#include <ctime>

#include "encoders/flac_out.h"
#include "encoders/mac_out.h"
#include "encoders/mp3_out.h"
#include "encoders/vorbis_out.h"
#include "encoders/wav_out.h"
#include "encoders/wma_out.h"

namespace tonalith {

bool TEncoderOut::PutInPlace(TPendingFile& file) {
  if (!deferPlacing_) return file.Commit(&error_);
  // Flushed now, so a disk that fails shows before any file of the run
  // takes its name.
  if (!file.Flush(&error_)) return false;
  // Only one file can wait; a second deferred PutInPlace before Place replaces the pointer.
  waiting_ = &file;
  return true;
}

bool TEncoderOut::Place() {
  TPendingFile* file = waiting_;
  waiting_ = nullptr;
  // The pointer is cleared first, so a second Place does nothing and returns true, as it does when
  // no file waits.
  return !file || file->Commit(&error_);
}

const char* FormatExtension(TOutputFileFormat format) {
  switch (format) {
    case ofMP3: return ".mp3";
    case ofOGG: return ".ogg";
    case ofFLAC: return ".flac";
    case ofAPE: return ".ape";
    case ofWMA: return ".wma";
    case ofWAV: break;
  }
  return ".wav";
}

const char* FormatName(TOutputFileFormat format) {
  switch (format) {
    case ofMP3: return "MP3";
    case ofOGG: return "OGG";
    case ofFLAC: return "FLAC";
    case ofAPE: return "APE";
    case ofWMA: return "WMA";
    case ofWAV: break;
  }
  return "WAV";
}

bool EncoderAvailable(TOutputFileFormat format, std::string* why) {
  switch (format) {
    case ofWAV: return true;
    case ofMP3: return TMP3Out::Available(why);
    case ofOGG: return TVorbisOut::Available(why);
    case ofFLAC: return TFLACOut::Available(why);
    case ofAPE: return TMACOut::Available(why);
    case ofWMA: return TWMAOut::Available(why);
  }
  // Reached only for a value outside the enumeration.
  if (why) *why = std::string(FormatName(format)) + " output is not available in this build";
  return false;
}

std::unique_ptr<TEncoderOut> CreateEncoder(TOutputFileFormat format) {
  if (!EncoderAvailable(format)) return nullptr;
  switch (format) {
    case ofWAV: return std::make_unique<TWavOut>();
    case ofMP3: return std::make_unique<TMP3Out>();
    case ofOGG: return std::make_unique<TVorbisOut>();
    case ofFLAC: return std::make_unique<TFLACOut>();
    case ofAPE: return std::make_unique<TMACOut>();
    case ofWMA: return std::make_unique<TWMAOut>();
  }
  return nullptr;
}

std::string ChangeFileExt(const std::string& name, const std::string& extension) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // The dot must lie in the last path part: "a.b/c" with ".wav" gives "a.b/c.wav", and "song.mp3"
  // gives "song.wav".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name.substr(0, dot) + extension;
  return name + extension;
}

std::string TagTitle(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // Only the last extension goes: "x/live.set.wav" gives "live.set".
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

std::string TagYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900);
}

} // namespace tonalith
