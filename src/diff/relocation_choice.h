// What a section does about fixes the loader would rewrite when it moves
// the image: refused until the author chooses, kept as they are (New is an
// address that must move), or kept from the loader by turning the
// relocation entries they meet into padding.
#ifndef KESTREL_DIFF_RELOCATION_CHOICE_H_
#define KESTREL_DIFF_RELOCATION_CHOICE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/dry_run.h"
#include "platform/platform.h"

namespace kestrel {

enum class RelocationChoice { kUnset, kKeep, kNeutralize };

// "keep" and "neutralize"; nullopt for anything else.
std::optional<RelocationChoice> ReadRelocationChoice(std::u16string_view value);

// What the dry run of a made section tells of relocated bytes: the lines
// that refuse it (for standard error, without the program's name), empty
// when it may be shown. With kNeutralize the section must leave no changed
// byte the loader may rewrite, doubts included; unset, none where the loader
// may move the image.
std::vector<std::u16string> RelocationRefusal(const DryRun& run, RelocationChoice choice);

// With kNeutralize: `patched` with, in addition, each relocation entry of
// `original` that a changed byte meets made padding (its type nibble 0; a
// HIGHADJ's parameter with it). Why it cannot be, when a change rewrites
// the table itself.
std::optional<std::u16string> NeutralizeRelocations(File& original, std::string_view before,
                                                    std::string* patched);

}  // namespace kestrel

#endif  // KESTREL_DIFF_RELOCATION_CHOICE_H_
