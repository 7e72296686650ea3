/*
 * Works out what a failed host call means to a DOS caller. TakeHostError first asks
 * CriticalErrorCode whether the errno is a device error; with no code, DosErrorFor maps it and the
 * handler is not called. With a code, the handler's answer picks the result. The retry count
 * belongs to the caller, who must keep it for all attempts of one operation.
 */
#include "platform/host_errors.h"

#include <cerrno>

#include "platform/dos.h"

namespace platform {

uint16_t DosErrorFor(int host_error, const HostErrorContext& context) {
  switch (host_error) {
    case ENOENT:
      return context.not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EBADF:
      return dos_error::kInvalidHandle;
    case EXDEV:
      return dos_error::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
      return context.no_room;
    case EAGAIN:
    case EACCES:
      // Without a lock in progress the same two errnos mean plain refusal, 5.
      if (context.locking) return dos_error::kSharingViolation;
      return dos_error::kAccessDenied;
    default:
      // EPERM, EEXIST, EISDIR, EBUSY, ETXTBSY and everything else.
      return dos_error::kAccessDenied;
  }
}

std::optional<uint8_t> CriticalErrorCode(int host_error, bool writing) {
  switch (host_error) {
    case EROFS:
      return 0;  // write-protected disk
    case EIO:
      return writing ? 10 : 11;  // write fault, read fault
    case ENOMEDIUM:
    case ENXIO:
      return 2;  // drive not ready
    case ENODEV:
    case EREMOTEIO:
    case EUCLEAN:
    case ESTALE:
      return 12;  // general failure
    default:
      return std::nullopt;
  }
}

HostErrorAnswer TakeHostError(MachineCore& core, int host_error, const HostErrorOp& op,
                              int& retries) {
  using Kind = HostErrorAnswer::Kind;
  const auto code = CriticalErrorCode(host_error, op.writing);
  if (!code) return {Kind::kError, DosErrorFor(host_error, op.context)};
  // EROFS is met by writes only: DOS reports a write-protected disk when
  // it writes.
  const bool writing = op.writing || host_error == EROFS;
  switch (core.RaiseCriticalError(CritErrorInfo{*code, writing, op.drive})) {
    case CritAction::kRetry:
      // The count rises before the test, so retries one to five repeat the operation; the sixth
      // makes it 6 and falls through to error 83, which ends an endless "retry".
      if (++retries <= kMaxCritRetries) return {Kind::kRetry, 0};
      break;
    case CritAction::kIgnore:
      return {Kind::kIgnore, dos_error::OfCriticalCode(*code)};
    case CritAction::kAbort:
    case CritAction::kFail:
      break;
  }
  return {Kind::kError, dos_error::kFailOnInt24};
}

}  // namespace platform
