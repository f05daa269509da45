#include "output/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace corvane {

std::string error_kind_name(int err) {
  switch (err) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case ENOSPC:
      return "StorageFull";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case ESPIPE:
      return "NotSeekable";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case E2BIG:
      return "ArgumentListTooLong";
    case EINTR:
      return "Interrupted";
    case ENOSYS:
      return "Unsupported";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

IoError IoError::from_errno(int err) { return {err, error_kind_name(err), std::strerror(err)}; }

IoError IoError::write_zero() { return {0, "WriteZero", "failed to write whole buffer"}; }

IoError IoError::out_of_memory(std::string what) { return {0, "OutOfMemory", std::move(what)}; }

std::string IoError::diagnostic() const {
  if (os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, kind, message);
  }
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kind, message);
}

std::string IoError::display() const {
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

}  // namespace corvane
