#include "kestrel/run_fix.h"

#include <memory>
#include <new>
#include <optional>

#include "kestrel/usage.h"
#include "run/messages.h"
#include "run/path_parts.h"
#include "run/steps.h"

namespace kestrel {
namespace {

constexpr char16_t kPrompt[] = u"Input the source bios file[XXX.exe] to fix:\n";

ExitStatus Run(Platform& platform, const std::vector<std::u16string>& arguments) {
  if (const auto answered = AnswerInfoRequest(platform, platform, arguments)) return *answered;
  std::u16string source_path;
  if (arguments.size() >= 2) {
    source_path = arguments[1];
  } else {
    platform.Write(kPrompt);
    source_path = platform.ReadLine(kMaxPath).value_or(u"");
  }
  auto fail = [&platform](const RunStep& step) {
    platform.Write(step.Message());
    return step.status;
  };
  RunPlan plan;
  const RunStep planned = PlanFixRun(platform, platform, source_path, std::nullopt, &plan);
  if (!planned.ok()) return fail(planned);

  // Until Publish succeeds the output name holds what it held before; an
  // unpublished copy takes that with it when it goes.
  std::unique_ptr<NewCopy> copy = platform.CopyToNew(plan.source_path, plan.output_path);
  if (!copy) return fail({ExitStatus::kCannotCopy});
  BindingOutcome binding;
  const RunStep bound = CheckBinding(platform, platform, *copy, plan, &binding);
  if (!bound.ok()) return fail(bound);
  const RunStep applied = ApplyFixes(platform, platform, *copy, plan);
  if (!applied.ok()) return fail(applied);
  if (!copy->Publish())
    return fail({ExitStatus::kCannotWrite, plan.output_path});
  platform.Write(msg::Completed(plan.output_path));
  return ExitStatus::kOk;
}

}  // namespace

ExitStatus RunFix(Platform& platform, const std::vector<std::u16string>& arguments) {
  // Memory is asked for in many places (a database is read whole); running
  // out anywhere ends the run with its own message, never an abort.
  try {
    return Run(platform, arguments);
  } catch (const std::bad_alloc&) {
  }
  // Unwound, the run's memory is back; if even the message cannot be had,
  // the status still says it.
  try {
    platform.Write(msg::Ending(ExitStatus::kOutOfMemory));
  } catch (const std::bad_alloc&) {
  }
  return ExitStatus::kOutOfMemory;
}

}  // namespace kestrel
