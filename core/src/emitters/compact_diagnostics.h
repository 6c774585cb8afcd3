// A build keeps its targets' warnings as compact records (DiagnosticList); a large build raises
// millions. Emitters that make their output locale by locale hand each locale's warnings over as
// soon as that locale is done, so that no target holds them all as full Diagnostic values.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "model/diagnostic.h"

namespace lingrove {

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

// Moves locales' warnings into a compact list in locale order, each locale's as soon as it and
// every locale before it are done, while the others are still being made.
class LocaleDiagnosticsHandOver {
 public:
  LocaleDiagnosticsHandOver(DiagnosticList& list, std::size_t locales) : list_(list), finished_(locales) {}

  // Locale `index` is done. `diagnostics_of(i)` gives the warnings of done locale i, or null when
  // it failed: nothing of a failed locale or of any after it is handed over.
  template <class DiagnosticsOf>
  void finished(std::size_t index, DiagnosticsOf&& diagnostics_of) {
    const std::lock_guard lock(mutex_);
    finished_[index] = true;
    for (; !stopped_ && next_ < finished_.size() && finished_[next_]; ++next_) {
      std::vector<Diagnostic>* diagnostics = diagnostics_of(next_);
      if (diagnostics == nullptr) {
        stopped_ = true;
        break;
      }
      list_.append(*diagnostics);
      std::vector<Diagnostic>().swap(*diagnostics);
    }
  }

 private:
  std::mutex mutex_;
  DiagnosticList& list_;
  std::vector<bool> finished_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace lingrove
