// What the tone device asks of the stream it plays into: mono, 16 bit, at a
// fixed rate, written ahead by the device's own thread and never blocking it
// for longer than the stream's own latency.
#pragma once

#include <cerrno>
#include <cstdint>

namespace toetsrap {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // The most written ahead in one go, and how often a running stream wants topping up.
  virtual std::int64_t bufferSamples() const = 0;
  virtual std::int64_t periodSamples() const = 0;
  // Whether the stream waits for start() after a burst's first samples.
  virtual bool needsStart() const = 0;
  // Whether a burst ends with silence and playOut() once the clock has
  // reached its end; without, the stream plays out by itself when it runs dry.
  virtual bool needsTail() const = 0;

  // Samples taken, perhaps fewer than count; or -EAGAIN when full for now,
  // -EPIPE when it ran dry, -ESTRPIPE when the machine slept, and any other
  // negative number when the device has gone.
  virtual std::int64_t write(const std::int16_t* samples, std::int64_t count) = 0;
  virtual bool start() = 0;
  // Samples until what is written next is heard; false when not known.
  virtual bool delay(std::int64_t& samples) = 0;
  // Plays out what was written and readies the stream for the next burst.
  virtual bool playOut() = 0;
  // A stream that stopped taking samples: what it holds is dropped, and it starts afresh.
  virtual bool restart() = 0;
  // After -EPIPE or -ESTRPIPE from write().
  virtual bool recover(std::int64_t error) = 0;
};

}  // namespace toetsrap
