#include "diff/make_section.h"

#include <utility>

#include "cli/command_line.h"
#include "text/text.h"

namespace kestrel {
namespace {

// Why no Addr can reach the entry at `place`: one written by file offset
// past 4 GiB. nullopt when one can.
std::optional<std::u16string> WhyUnaddressable(const EntryPlace& place) {
  if (place.va || place.offset <= UINT32_MAX) return std::nullopt;
  return u"the change at file offset " + Hex(place.first_change, 8) +
         u" lies past 4 GiB where no section holds it: no entry can address it";
}

}  // namespace

DiffExit SectionMaker::Run() {
  if (const auto stop = NameAndRead()) return *stop;
  if (const auto stop = FindEntries()) return *stop;
  if (const auto stop = CheckEntries()) return *stop;
  if (const auto stop = Hash()) return *stop;
  return Publish();
}

std::optional<DiffExit> SectionMaker::Hash() {
  if (sha256_) return std::nullopt;
  sha256_ = Sha256OfBytes(bound().bytes());
  if (!sha256_) return Unreadable(errors_, u"cannot read " + bound_path() + u" whole to hash it");
  return std::nullopt;
}

std::optional<DiffExit> SectionMaker::NameAndRead() {
  naming_ = NameSection(bound_path(), request_.section);
  if (naming_.why_not) {
    if (!request_.section) return Refuse(errors_, *naming_.why_not);
    return WrongUsage(errors_, u"--section: " + *naming_.why_not);
  }
  for (auto [view, path] : {std::pair{&first_, &request_.first_path},
                            std::pair{&second_, &request_.second_path}}) {
    *view = platform_.ViewFile(*path);
    if (!*view)
      return Unreadable(errors_, u"cannot read " + *path + cli::OsReason(platform_.LastError()));
  }
  if (LoadImageMap(bound(), &map_) == LoadImageResult::kNoMemory)
    return Unreadable(errors_, u"out of memory for the section table of " + bound_path());
  return std::nullopt;
}

std::optional<DiffExit> SectionMaker::CheckEntries() const {
  for (size_t i = 0; i < EntryCount(); ++i) {
    if (const auto why = WhyUnaddressable(PlaceOf(i))) return Refuse(errors_, *why);
  }
  if (!request_.allow_headers) {
    const auto why = TouchesIntegrity(bound(), bound().Size(),
                                      [&](uint64_t offset) { return Changes(offset); });
    if (why) return Refuse(errors_, *why);
  }
  return std::nullopt;
}

DiffExit SectionMaker::Publish() {
  MadeSection made;
  made.name = naming_.name;
  made.entries = EntryCount();
  made.verify.original = &bound();
  made.verify.original_sha256 = *sha256_;
  made.verify.image = naming_.image;
  made.verify.original_bytes = bound().bytes();
  made.memo = request_.memo;
  made.relocations = request_.relocations;
  made.inputs = {{first_.get(), request_.first_path}, {second_.get(), request_.second_path}};
  Describe(made);
  return PublishSection(platform_, errors_, request_.to, made);
}

}  // namespace kestrel
