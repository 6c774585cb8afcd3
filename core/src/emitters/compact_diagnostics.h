// A build keeps its targets' warnings as compact records (DiagnosticList); a large build raises
// millions. Emitters that make their output locale by locale hand each locale's warnings over as
// soon as that locale is done, so that no target holds them all as full Diagnostic values.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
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
// every locale before it are done, while the others are still being made. A locale done before
// those ahead of it is made compact at once by its own task and waits as a compact list, so that
// no finished locale holds its warnings as full Diagnostic values.
class LocaleDiagnosticsHandOver {
 public:
  LocaleDiagnosticsHandOver(DiagnosticList& list, std::size_t locales)
      : list_(list), waiting_(locales), finished_(locales), failed_(locales) {}

  // Locale `index` is done. `diagnostics_of(index)` gives its warnings, or null when it failed:
  // nothing of a failed locale or of any after it is handed over.
  template <class DiagnosticsOf>
  void finished(std::size_t index, DiagnosticsOf&& diagnostics_of) {
    std::vector<Diagnostic>* diagnostics = diagnostics_of(index);
    finished(index, diagnostics == nullptr, diagnostics, nullptr);
  }

  // The same with the locale's warnings given, either null when it has none of that kind: those of
  // `diagnostics`, then those of `listed` (kept compact by the locale's emitter). Both are left
  // empty; nothing is handed over of a locale that failed.
  void finished(std::size_t index, bool failed, std::vector<Diagnostic>* diagnostics, DiagnosticList* listed) {
    if (failed) {
      diagnostics = nullptr;
      listed = nullptr;
    }
    const bool has_diagnostics = diagnostics != nullptr && !diagnostics->empty();
    const bool has_listed = listed != nullptr && !listed->empty();
    std::unique_lock lock(mutex_);
    // Marked finished only once compact, so that no other locale's task hands it over before.
    const bool ahead = (has_diagnostics || has_listed) && index != next_;
    if (ahead) {
      lock.unlock();
      DiagnosticList compact;
      if (!has_diagnostics) {
        compact = std::move(*listed);
      } else {
        compact.append(*diagnostics);
        if (has_listed) compact.append(*listed);
      }
      if (diagnostics != nullptr) std::vector<Diagnostic>().swap(*diagnostics);
      if (listed != nullptr) *listed = DiagnosticList();
      lock.lock();
      waiting_[index] = std::move(compact);
    }
    finished_[index] = true;
    failed_[index] = failed;
    for (; !stopped_ && next_ < finished_.size() && finished_[next_]; ++next_) {
      if (failed_[next_]) {
        stopped_ = true;
        break;
      }
      if (next_ == index && !ahead) {
        if (diagnostics != nullptr) {
          list_.append(*diagnostics);
          std::vector<Diagnostic>().swap(*diagnostics);
        }
        if (listed != nullptr) {
          list_.append(*listed);
          *listed = DiagnosticList();
        }
      } else {
        list_.append(waiting_[next_]);
        waiting_[next_] = DiagnosticList();
      }
    }
  }

 private:
  std::mutex mutex_;
  DiagnosticList& list_;
  std::vector<DiagnosticList> waiting_;
  std::vector<bool> finished_;
  std::vector<bool> failed_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

// Starts handing a target's warnings over locale by locale when the build keeps a compact list
// (nothing otherwise), each locale's as soon as the locales before it are done instead of all at
// the end; those gathered before its locales are made go to the list first.
inline std::optional<LocaleDiagnosticsHandOver> hand_over_by_locale(std::vector<Diagnostic>& gathered,
                                                                    std::size_t locales) {
  DiagnosticList* const compact = CompactDiagnosticsScope::current();
  if (compact == nullptr) return std::nullopt;
  compact->append(gathered);
  std::vector<Diagnostic>().swap(gathered);
  return std::optional<LocaleDiagnosticsHandOver>(std::in_place, *compact, locales);
}

// A target's warnings gathered in two lists, those of `gathered` first, then those of `listed`: to
// the build's compact list when it keeps one, else to the end of `gathered`.
inline void hand_over_listed(std::vector<Diagnostic>& gathered, const DiagnosticList& listed) {
  DiagnosticList* const compact = CompactDiagnosticsScope::current();
  if (compact == nullptr) return DiagnosticSink(gathered).append(listed);
  compact->append(gathered);
  std::vector<Diagnostic>().swap(gathered);
  compact->append(listed);
}

// A target's warnings when each locale's were gathered apart, those of flattening and those of
// rendering: the ones in `gathered` (raised before the locales) first, then each locale's
// flattening and rendering warnings, locale by locale. They go to the build's compact list when it
// keeps one, else to the end of `gathered`.
inline void hand_over_in_locale_order(std::vector<Diagnostic>& gathered, std::span<const DiagnosticList> flattened,
                                      std::span<const DiagnosticList> rendered) {
  DiagnosticList* const compact = CompactDiagnosticsScope::current();
  if (compact != nullptr) {
    compact->append(gathered);
    std::vector<Diagnostic>().swap(gathered);
  }
  for (std::size_t l = 0; l < flattened.size(); ++l) {
    for (const DiagnosticList* list : {&flattened[l], &rendered[l]}) {
      if (compact != nullptr) {
        compact->append(*list);
      } else {
        for (std::size_t d = 0; d < list->size(); ++d) gathered.push_back((*list)[d]);
      }
    }
  }
}

}  // namespace lingrove
