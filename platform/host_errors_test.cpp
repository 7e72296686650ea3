/*
 * Checks the two errno mappings as tables, calling the functions directly without a machine or
 * handler. Each row names an errno with its circumstances and the number expected. The same errno
 * appears under several contexts, to show that the context changes the answer.
 */
#include "platform/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

TEST(DosErrorFor, Table) {
  struct Case {
    int host_error;
    HostErrorContext context;
    uint16_t dos_error;
  };
  // The fields are the meaning of ENOENT, the lock flag and the meaning of a full disk; where the
  // third is left out it keeps its default, so ENOSPC with this context expects 39, but 5 with the
  // last one.
  const HostErrorContext last{2, false};
  const HostErrorContext on_the_way{3, false};
  const HostErrorContext lock{2, true};
  const HostErrorContext making{3, false, 5};  // a create or a make-directory
  const std::vector<Case> cases = {
      {ENOENT, last, 2},    {ENOENT, on_the_way, 3}, {ENOTDIR, last, 3},      {EACCES, last, 5},
      {EPERM, last, 5},     {EEXIST, last, 5},       {EISDIR, last, 5},       {EMFILE, last, 4},
      {ENFILE, last, 4},    {EBADF, last, 6},        {ENAMETOOLONG, last, 3}, {ELOOP, last, 3},
      {EXDEV, last, 17},    {EBUSY, last, 5},        {ETXTBSY, last, 5},      {EAGAIN, lock, 32},
      {EACCES, lock, 32},   {EAGAIN, last, 5},       {ENOSPC, last, 39},      {EDQUOT, last, 39},
      {ENOTEMPTY, last, 5}, {EINVAL, last, 5},       {EOVERFLOW, last, 5},    {ENOSPC, making, 5},
      {EDQUOT, making, 5},  {ENOENT, making, 3},     {EACCES, making, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.host_error));
    EXPECT_EQ(DosErrorFor(c.host_error, c.context), c.dos_error);
  }
}

TEST(CriticalErrorCode, DeviceErrors) {
  struct Case {
    int host_error;
    bool writing;
    int code;  // -1: not a device error
  };
  // EIO changes with the direction, 11 or 10, while EROFS stays 0 either way.
  const std::vector<Case> cases = {
      {EROFS, true, 0},      {EROFS, false, 0},   {EIO, false, 11},    {EIO, true, 10},
      {ENOMEDIUM, false, 2}, {ENXIO, true, 2},    {ENODEV, false, 12}, {EREMOTEIO, false, 12},
      {EUCLEAN, true, 12},   {ESTALE, false, 12}, {ENOENT, false, -1}, {EACCES, true, -1},
      {ENOSPC, true, -1},    {EAGAIN, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.host_error));
    const auto code = CriticalErrorCode(c.host_error, c.writing);
    // The code is widened to int so that -1, outside the range of uint8_t, can stand for "none".
    EXPECT_EQ(code.has_value() ? int{*code} : -1, c.code);
  }
}

}  // namespace
}  // namespace platform
