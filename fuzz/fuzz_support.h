// What the fuzz harnesses share: a check that stops the run with a message,
// and a DOS machine that counts what its file services were asked and
// answered, so that a harness can bound the reads and seeks of a walk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/dos.h"

namespace fuzz {

/// Stops the run (libFuzzer keeps the input) when `condition` is false.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

/// The file services of another machine, passed through and counted.
class CountingFiles final : public platform::FileServices {
 public:
  explicit CountingFiles(platform::FileServices& inner) : inner_(inner) {}

  uint64_t reads = 0;       // 3Fh calls
  uint64_t bytes_read = 0;  // bytes the reads answered
  uint64_t seeks = 0;       // 42h calls
  uint64_t opens = 0;       // 3Dh calls
  uint64_t closes = 0;      // 3Eh calls
  uint64_t writes = 0;      // 40h, 3Ch, 5Bh, 41h, 56h, 5701h: anything that changes a disk

  platform::DosResult<platform::DosHandle> Open(std::string_view name,
                                                platform::OpenMode mode) override {
    ++opens;
    return inner_.Open(name, mode);
  }
  platform::DosResult<platform::DosHandle> Create(std::string_view name,
                                                  uint8_t attributes) override {
    ++writes;
    return inner_.Create(name, attributes);
  }
  platform::DosResult<platform::DosHandle> CreateNewCopy(std::string_view name,
                                                         platform::DosHandle original) override {
    ++writes;
    return inner_.CreateNewCopy(name, original);
  }
  platform::DosResult<uint16_t> Read(platform::DosHandle handle,
                                     std::span<uint8_t> buffer) override {
    ++reads;
    auto got = inner_.Read(handle, buffer);
    if (got.ok()) {
      FUZZ_CHECK(got.value() <= buffer.size());
      bytes_read += got.value();
    }
    return got;
  }
  platform::DosResult<uint16_t> Write(platform::DosHandle handle,
                                      std::span<const uint8_t> data) override {
    ++writes;
    return inner_.Write(handle, data);
  }
  platform::DosResult<uint32_t> Seek(platform::DosHandle handle, int32_t offset,
                                     platform::SeekOrigin origin) override {
    ++seeks;
    return inner_.Seek(handle, offset, origin);
  }
  platform::DosStatus Close(platform::DosHandle handle) override {
    ++closes;
    return inner_.Close(handle);
  }
  platform::DosResult<platform::DosFileTime> GetFileTime(platform::DosHandle handle) override {
    return inner_.GetFileTime(handle);
  }
  platform::DosStatus SetFileTime(platform::DosHandle handle, platform::DosFileTime when) override {
    ++writes;
    return inner_.SetFileTime(handle, when);
  }
  platform::DosStatus Delete(std::string_view name) override {
    ++writes;
    return inner_.Delete(name);
  }
  platform::DosStatus Rename(std::string_view from, std::string_view to,
                             platform::RenameMode mode) override {
    ++writes;
    return inner_.Rename(from, to, mode);
  }
  platform::DosResult<platform::FileIdentity> GetFileIdentity(platform::DosHandle handle) override {
    return inner_.GetFileIdentity(handle);
  }
  platform::DosResult<uint16_t> GetDeviceInfo(platform::DosHandle handle) override {
    return inner_.GetDeviceInfo(handle);
  }

 private:
  platform::FileServices& inner_;
};

/// Another machine with its file services counted.
class CountingDos final : public platform::Dos {
 public:
  explicit CountingDos(platform::Dos& inner) : inner_(inner), files(inner.Files()) {}

  platform::FileServices& Files() override { return files; }
  platform::DirectoryServices& Directories() override { return inner_.Directories(); }
  platform::DriveServices& Drives() override { return inner_.Drives(); }
  platform::CritVectorServices& CritVector() override { return inner_.CritVector(); }
  platform::ProcessServices& Process() override { return inner_.Process(); }
  platform::VideoServices& Video() override { return inner_.Video(); }
  platform::KeyboardServices& Keyboard() override { return inner_.Keyboard(); }

 private:
  platform::Dos& inner_;

 public:
  CountingFiles files;
};

}  // namespace fuzz
