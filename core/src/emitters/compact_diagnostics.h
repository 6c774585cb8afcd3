// A build keeps its targets' warnings as compact records (DiagnosticList); a large build raises
// millions. Emitters that make their output locale by locale hand each locale's warnings over as
// soon as that locale is done, so that no target holds them all as full Diagnostic values.
#pragma once

namespace lingrove {

class DiagnosticList;

// While one is alive on a thread, emit_each_locale called on that thread moves the target's
// warnings into `list`, in their order: first those the output holds when it is called, then each
// locale's as it completes. The output's own list is left holding only what is pushed after. Scopes
// nest: the previous one is back when this one ends.
class CompactDiagnosticsScope {
 public:
  explicit CompactDiagnosticsScope(DiagnosticList& list);
  ~CompactDiagnosticsScope();
  CompactDiagnosticsScope(const CompactDiagnosticsScope&) = delete;
  CompactDiagnosticsScope& operator=(const CompactDiagnosticsScope&) = delete;

  // The list of the innermost scope on this thread, or null.
  static DiagnosticList* current();

 private:
  DiagnosticList* previous_;
};

}  // namespace lingrove
