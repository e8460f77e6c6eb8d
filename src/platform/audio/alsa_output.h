// A playback stream on an ALSA device, through ALSA's library loaded at run
// time, so that a machine without sound never maps it.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/sound_output.h"

namespace toetsrap {

struct AlsaLibrary;  // the library's entry points, found when it is loaded

struct AlsaLibraryDeleter {
  void operator()(AlsaLibrary* library) const;
};
using AlsaLibraryHandle = std::unique_ptr<AlsaLibrary, AlsaLibraryDeleter>;

// Null when the library or one of its calls is missing. The library stays
// loaded for the rest of the run, so that the silent error handler set in it
// holds: ALSA prints its errors on standard error, which is the terminal.
AlsaLibraryHandle loadAlsaLibrary(const std::string& libraryName);

// Non-blocking, mono, 16 bit; null when the device does not open at this rate.
std::unique_ptr<SoundOutput> openAlsaOutput(const AlsaLibrary& library, const std::string& pcmName,
                                            int rateHz, unsigned bufferMicroseconds);

}  // namespace toetsrap
