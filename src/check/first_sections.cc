#include "check/first_sections.h"

#include "text/text.h"

namespace kestrel {

std::optional<size_t> FirstSections::Add(const ProfileFile::Line& header) {
  // One header written again and again is found without a hash.
  if (last_first_ && header.name == last_name_) return last_first_;
  last_name_ = header.name;
  last_first_ = Find(header);
  return last_first_;
}

std::optional<size_t> FirstSections::Find(const ProfileFile::Line& header) {
  // Keyed afresh in every process: no database can choose names that share
  // a slot.
  const uint64_t hash = ProfileNameHash(header.name);
  if (2 * (firsts_.size() + 1) > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  std::optional<std::u16string> lowered;
  for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const uint32_t taken = slots_[slot];
    if (taken == 0) {
      firsts_.push_back({hash, header.number, header.at});
      slots_[slot] = static_cast<uint32_t>(firsts_.size());
      return std::nullopt;
    }
    const First& first = firsts_[taken - 1];
    if (first.hash != hash) continue;
    if (!lowered) lowered = AsciiLower(header.name);
    if (NameOf(taken - 1) == *lowered) return first.line;
  }
}

const std::u16string& FirstSections::NameOf(uint32_t index) {
  const auto known = names_.find(index);
  if (known != names_.end()) return known->second;
  const First& first = firsts_[index];
  std::u16string name = AsciiLower(file_.LineAt(first.at, first.line).name);
  if (name.size() > kept_units_left_) {
    unkept_ = std::move(name);
    return unkept_;
  }
  kept_units_left_ -= name.size();
  return names_.emplace(index, std::move(name)).first->second;
}

void FirstSections::Grow() {
  const size_t size = slots_.empty() ? 64 : 2 * slots_.size();
  slots_.assign(size, 0);
  for (size_t i = 0; i < firsts_.size(); ++i) {
    size_t slot = static_cast<size_t>(firsts_[i].hash) & (size - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

}  // namespace kestrel
