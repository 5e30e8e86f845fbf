// A whole file mapped read-only, for reading the database and the images
// in place: nobody may write the file while it is mapped.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform_win32.h"
#include "platform/win32_file.h"

namespace kestrel {
namespace {

class MappedView : public FileView {
 public:
  MappedView(HANDLE file, HANDLE mapping, const void* data, size_t size)
      : file_(file), mapping_(mapping), data_(data), size_(size) {}
  ~MappedView() override {
    if (data_) UnmapViewOfFile(data_);
    if (mapping_) CloseHandle(mapping_);
    CloseHandle(file_);
  }
  std::string_view bytes() const override { return {static_cast<const char*>(data_), size_}; }
  bool Changed() override { return false; }

 private:
  HANDLE file_, mapping_;
  const void* data_;
  size_t size_;
};

}  // namespace

std::unique_ptr<FileView> Win32System::ViewFile(const std::u16string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE h = win32::OpenRegularFile(path, FILE_SHARE_READ, &info, &last_error_);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const uint64_t size = win32::SizeOf(info);
  if (size > SIZE_MAX) {
    last_error_ = win32::ErrorText(ERROR_NOT_ENOUGH_MEMORY);
    CloseHandle(h);
    return nullptr;
  }
  // A file of no bytes cannot be mapped, and needs no mapping.
  if (size == 0) return std::make_unique<MappedView>(h, nullptr, nullptr, 0);
  const HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* data = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (!data) {
    last_error_ = win32::ErrorText(GetLastError());
    if (mapping) CloseHandle(mapping);
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<MappedView>(h, mapping, data, static_cast<size_t>(size));
}

}  // namespace kestrel
