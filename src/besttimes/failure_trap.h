// The program-wide failure trap and its error recovery screen, and the failure
// codes that the file work reports for the operating system's errors.
#pragma once

#include "besttimes/best_times_state.h"
#include "shell/shell.h"

namespace toetsrap {

// The five disk failure codes that bring up the error recovery screen.
inline constexpr int kFileNotFound = 53;
inline constexpr int kDiskFull = 61;
inline constexpr int kDiskWriteProtected = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;

// File failures the trap passes over without a word.
inline constexpr int kBadFileNumber = 52;   // EBADF; a read or write of a file not open
inline constexpr int kDeviceIoError = 57;   // any error not named here
inline constexpr int kTooManyFiles = 67;    // EMFILE, ENFILE
inline constexpr int kPathFileAccess = 75;  // EACCES, EPERM, EISDIR, ETXTBSY
inline constexpr int kPathNotFound = 76;    // ENOTDIR, ELOOP, ENAMETOOLONG

// The failure code for an errno value: ENOENT 53; ENOSPC, EDQUOT, EFBIG 61;
// EROFS 70; a medium or device that is gone (ENOMEDIUM, ENXIO, ENODEV, and the
// network and FUSE ones: ENOTCONN, ESTALE, ETIMEDOUT, EHOSTDOWN...) 71; EIO and
// bad data or structure (EREMOTEIO, EUCLEAN, EBADMSG, EMEDIUMTYPE) 72; every
// other error one of the silent codes.
int errnoToFailureCode(int error);
bool isDiskFailure(int code);

// Entered by the best-times pass with the code of a failure its file work
// came back with, once the file is closed and its lock let go: shows the
// error recovery screen for the five disk kinds, once per pass.
void failureTrap(Shell& p, BestTimesState& bestTimes, int code);
void showFailureScreen(Shell& p, BestTimesState& bestTimes);

}  // namespace toetsrap
