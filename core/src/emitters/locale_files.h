// A build that writes its files while it runs wants each locale's files as soon as they are made,
// not a whole target's files at once: a large target's files would otherwise all wait in memory
// until its last locale is done.
#pragma once

#include <cstddef>
#include <span>

#include "model/compiled_project.h"

namespace lingrove {

// Takes the files of one locale of a target while the target is still being emitted.
class LocaleFileSink {
 public:
  // The files of the target's locale `locale` (its index in the project's locale order) are
  // complete and will come in the target's output unchanged, in this order, after those of every
  // lower index. The sink may write them and free their contents; their paths stay. Calls for
  // different locales may come at the same time, in any order.
  virtual void locale_files(std::size_t locale, std::span<EmittedFile> files) = 0;

 protected:
  ~LocaleFileSink() = default;
};

// While one is alive on a thread, emitters run on that thread hand each locale's files to its
// sink. Scopes nest: the previous one is back when this one ends.
class LocaleFileSinkScope {
 public:
  explicit LocaleFileSinkScope(LocaleFileSink* sink);
  ~LocaleFileSinkScope();
  LocaleFileSinkScope(const LocaleFileSinkScope&) = delete;
  LocaleFileSinkScope& operator=(const LocaleFileSinkScope&) = delete;

  // The sink of the innermost scope on this thread, or null.
  static LocaleFileSink* current();

 private:
  LocaleFileSink* previous_;
};

// Hands one locale's finished files to `sink`, if there is one.
inline void hand_over_locale_files(LocaleFileSink* sink, std::size_t locale, std::span<EmittedFile> files) {
  if (sink != nullptr) sink->locale_files(locale, files);
}

}  // namespace lingrove
