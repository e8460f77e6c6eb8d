// The failure trap: five disk failures bring up the error recovery screen once
// per best-times pass; every other failure is passed over.
#include "besttimes/failure_trap.h"

#include <cerrno>

#include "screens/frame.h"
#include "shell/console.h"

namespace toetsrap {

int errnoToFailureCode(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kDiskWriteProtected;
    // The medium or the device behind the file is gone: a removed disk, a
    // network mount whose server went away, a FUSE server that died.
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ENOTCONN:
    case ESTALE:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ESHUTDOWN:
    case ENOLINK:
    case ECOMM:
      return kDiskNotReady;
    // The medium answers but its data or structure is bad.
    case EIO:
    case EREMOTEIO:
    case EUCLEAN:
    case EBADMSG:
    case EMEDIUMTYPE:
      return kDiskMediaError;
    case EBADF:
      return kBadFileNumber;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kPathFileAccess;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kPathNotFound;
    default:
      return kDeviceIoError;
  }
}

bool isDiskFailure(int code) {
  return code == kFileNotFound || code == kDiskFull || code == kDiskWriteProtected ||
         code == kDiskNotReady || code == kDiskMediaError;
}

void failureTrap(Shell& p, BestTimesState& bestTimes, int code) {
  if (bestTimes.bestTimesFailed == 1) return;
  if (isDiskFailure(code)) showFailureScreen(p, bestTimes);
}

void showFailureScreen(Shell& p, BestTimesState& bestTimes) {
  drawFramedScreen(p);
  setColors(p, 15, 0);
  moveCursor(p, 9, 35, false);
  putText(p, "BESTE TIJDEN");
  bestTimes.bestTimesFailed = 1;
  setColors(p, 15, 0);
  moveCursor(p, 15, 21, false);
  putText(p, "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN");
  moveCursor(p, 24, 25, false);
  putText(p, " Druk op een willekeurige toets ");
  // Keys typed before the screen appeared must not dismiss it.
  discardWaitingKeys(p);
  waitForKey(p);
}

}  // namespace toetsrap
