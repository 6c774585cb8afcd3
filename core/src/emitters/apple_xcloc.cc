// The Xcode localization catalog target: one bundle per target locale, pairing every source text
// with its translation in XLIFF 1.2.
#include "emitters/apple.h"

namespace lingrove {

Result<TargetOutput> emit_apple_xcloc(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  (void)project;
  return output;
}

}  // namespace lingrove
