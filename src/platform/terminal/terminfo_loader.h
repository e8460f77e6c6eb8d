// The terminal's capabilities from terminfo for TERM, and why a start failed
// when they cannot be had, each reason with its own message.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/output/terminal_capabilities.h"
#include "platform/terminal/terminal_modes.h"

namespace toetsrap {

// Why the machine could not take the terminal; each has its own message.
enum class StartFailure {
  none,
  notATerminal,       // standard input or output is not a terminal
  termUnset,          // TERM is unset or empty
  noTerminfo,         // no terminfo database could be found
  unknownTerminal,    // terminfo does not know TERM's value
  hardcopy,           // TERM names a printing terminal
  missingCapability,  // the terminal lacks a capability the screen needs
  noSignalPipe,       // the self-pipe for signals could not be made
  noDescriptor,       // no file descriptor was left to read terminfo with
  stackTooSmall,      // the stack size limit leaves too little for a run
  tooFewDescriptors,  // the limit of open files leaves a pass over the best times none
};

// What a failure's message names besides its reason.
struct StartFailureDetail {
  std::string termName;                // TERM's value
  const char* missingCapability = "";  // for missingCapability
  int error = 0;                       // errno, for noSignalPipe and noDescriptor
  std::size_t stackLimitKib = 0;       // for stackTooSmall
  std::size_t stackNeededKib = 0;
  long descriptorLimit = 0;  // for tooFewDescriptors
  long descriptorsNeeded = 0;
};

struct TerminfoLoad {
  StartFailure failure = StartFailure::none;
  std::string termName;                // TERM's value, for the messages
  const char* missingCapability = "";  // the first needed one the terminal lacks
  int error = 0;                       // errno, for noDescriptor
  TerminalCapabilities capabilities;
  TerminalSize size;  // terminfo's, for a terminal whose driver tells none
  // What the terminal's keys send, by its entry, with the PC key each is.
  std::vector<std::pair<std::string, std::string>> keySequences;
};

// Sets terminfo up for TERM on outputFd; while it is set up (failure none)
// only one machine may use it, until releaseTerminfo. Where the locale is not
// UTF-8, the characters its charset has are read from the locale (LC_CTYPE).
TerminfoLoad loadTerminfo(int outputFd, bool utf8);
void releaseTerminfo();

// One line: why the program cannot start.
std::string startFailureMessage(StartFailure failure, const StartFailureDetail& detail);

}  // namespace toetsrap
