// A playback stream on ALSA's default device, through ALSA's library loaded at
// run time, so that a machine without sound never maps it. Its plugins reach
// the desktop's sound server, whichever it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace toetsrap {

struct AlsaLibrary;  // the library's entry points, found when it is loaded

struct AlsaLibraryDeleter {
  void operator()(AlsaLibrary* library) const;
};
using AlsaLibraryHandle = std::unique_ptr<AlsaLibrary, AlsaLibraryDeleter>;

// Null when the library or one of its calls is missing. The library stays
// loaded for the rest of the run, so that the silent error handler set in it
// holds.
AlsaLibraryHandle loadAlsaLibrary(const std::string& libraryName);

// Mono, 16 bit. Every call blocks for as long as the device makes it: the
// tone device calls them from its own thread only.
class AlsaOutput {
 public:
  // Null when the device does not open at this rate.
  static std::unique_ptr<AlsaOutput> open(const AlsaLibrary& library, const std::string& pcmName,
                                          int rateHz);
  ~AlsaOutput();
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  // Takes all the samples and starts the stream (which waits for the device's
  // answer); false when the device has gone.
  bool write(std::span<const std::int16_t> samples);
  // Returns once what was written has been played. A stream that has run dry
  // may already count as stopped, so its answer says nothing of the device.
  void drain();
  // How many frames written the device has not yet taken from the buffer,
  // by its own account (no round trip to a server); 0 when it cannot tell.
  long unplayedFrames();
  // Readies the stream for a fresh start (a sound server makes a new stream,
  // which waits for its answer); false when the device has gone.
  bool prepare();

 private:
  AlsaOutput(const AlsaLibrary& library, void* pcm) : alsa_(library), pcm_(pcm) {}
  const AlsaLibrary& alsa_;
  void* pcm_;
};

}  // namespace toetsrap
