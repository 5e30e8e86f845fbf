// Files of any size for in-memory tests that cost only the pages written:
// zeros from an anonymous mapping that reserves nothing, so that a file
// past 4 GiB can be viewed as the programs view a mapped file.
#ifndef KESTREL_TESTS_SPARSE_VIEW_H_
#define KESTREL_TESTS_SPARSE_VIEW_H_

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_platform.h"

namespace kestrel {

// Whether this build can hold a SparseView past 4 GiB: a 64-bit POSIX one.
inline constexpr bool kSparseViews =
#ifdef _WIN32
    false;
#else
    sizeof(size_t) >= 8;
#endif

// `size` zero bytes with `pieces` written over them, each at its offset.
class SparseView : public FileView {
 public:
  SparseView(size_t size, const std::vector<std::pair<uint64_t, std::string>>& pieces)
      : size_(size) {
#ifndef _WIN32
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = data == MAP_FAILED ? nullptr : static_cast<char*>(data);
#endif
    if (!data_) return;
    for (const auto& [at, bytes] : pieces)
      std::memcpy(data_ + at, bytes.data(), bytes.size());
  }
  ~SparseView() override {
#ifndef _WIN32
    if (data_) munmap(data_, size_);
#endif
  }
  SparseView(const SparseView&) = delete;
  SparseView& operator=(const SparseView&) = delete;

  bool mapped() const { return data_ != nullptr; }
  std::string_view bytes() const override { return {data_, data_ ? size_ : 0}; }
  bool Changed() override { return false; }

 private:
  char* data_ = nullptr;
  size_t size_;
};

// The in-memory platform with some of its files sparse: each is viewed as a
// fresh SparseView of its size and pieces; the rest as FakePlatform's.
class SparsePlatform : public FakePlatform {
 public:
  struct Sparse {
    size_t size = 0;
    std::vector<std::pair<uint64_t, std::string>> pieces;
  };
  std::map<std::u16string, Sparse> sparse;

  std::unique_ptr<FileView> ViewFile(const std::u16string& path) override {
    const auto it = sparse.find(path);
    if (it == sparse.end()) return FakePlatform::ViewFile(path);
    auto view = std::make_unique<SparseView>(it->second.size, it->second.pieces);
    if (!view->mapped()) return nullptr;
    return view;
  }
};

}  // namespace kestrel

#endif  // KESTREL_TESTS_SPARSE_VIEW_H_
