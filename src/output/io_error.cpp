#include "output/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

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

IoError IoError::from_errno(int err) {
  ErrorCode code = ErrorCode::Io;
  if (err == ENOENT) code = ErrorCode::NotFound;
  if (err == ENOMEM) code = ErrorCode::OutOfMemory;
  return {err, error_kind_name(err), std::strerror(err), code};
}

IoError IoError::write_zero() { return {0, "WriteZero", "failed to write whole buffer"}; }

IoError IoError::out_of_memory(std::string what) {
  return {0, "OutOfMemory", std::move(what), ErrorCode::OutOfMemory};
}
IoError IoError::invalid_argument(std::string message) {
  return {0, "InvalidInput", std::move(message), ErrorCode::InvalidArgument};
}
IoError IoError::stopped() {
  return {0, "Stopped", "the run was stopped by its caller", ErrorCode::Stopped};
}


namespace {

// How a debug view of a string writes `c`, when it escapes it.
std::optional<std::string> escape_of(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) return fmt::format("\\u{{{:x}}}", byte);
  return std::nullopt;
}

// `text` in double quotes, escaped as a debug view of a string is: quotes and backslashes with a
// backslash, line feeds, CRs, tabs and NUL as \n, \r, \t and \0, other control characters
// as \u{1b}; everything else, UTF-8 included, as it is. A message may quote anything (a path,
// a server's text), and the line must still show where it ends.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (const auto escape = escape_of(c)) {
      out += *escape;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

std::string IoError::diagnostic() const {
  if (os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code, kind, quoted(message));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind, quoted(message));
}

std::string IoError::display() const {
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

}  // namespace corvane
