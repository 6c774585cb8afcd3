// A build that writes its files while it runs wants each locale's files as soon as they are made,
// not a whole target's files at once: a large target's files would otherwise all wait in memory
// until its last locale is done.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/compiled_project.h"

namespace lingrove {

// Takes one file's contents piece by piece, in order, while they are made, so that a large file
// never has to be whole in memory. Destroyed without `finish`, it leaves nothing behind.
class FilePieces {
 public:
  virtual ~FilePieces() = default;
  virtual void write(std::string_view piece) = 0;
  // The contents are complete: the file comes in the target's output with empty contents.
  virtual void finish() = 0;
};

// Takes the files of one locale of a target while the target is still being emitted.
class LocaleFileSink {
 public:
  // A file of the target's locale `locale` (or, for a file made from every locale, the number of
  // locales) whose contents will come in pieces; null when they must be gathered whole instead.
  // Once finished, the file (by its relative path) is staged already: when it is then handed
  // over with empty contents, the sink takes it as that file.
  virtual std::unique_ptr<FilePieces> open_pieces(std::size_t locale, const std::filesystem::path& relative) {
    static_cast<void>(locale);
    static_cast<void>(relative);
    return nullptr;
  }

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

// One emitted file made in pieces. Under a sink that takes pieces, what is appended goes on to it
// in buffers of about `kFlushBytes`; otherwise it is gathered into the file's contents. Either way
// `finish` gives the file as the target's output lists it.
class PieceFile {
 public:
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

  // A file of the locale `locale` (see LocaleFileSink::open_pieces) for `sink`, which may be null;
  // `expected_bytes` sizes the buffer when the contents are gathered whole.
  PieceFile(LocaleFileSink* sink, std::size_t locale, std::filesystem::path path, std::size_t expected_bytes = 0);
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;

  // The text to append to; `flush` hands it on once it is large.
  std::string& text() { return text_; }
  void append(std::string_view piece) {
    text_ += piece;
    flush();
  }
  // A piece made apart: handed on as it is, after what was appended before.
  void add(std::string_view piece);
  // The same, taking the piece: the first piece of gathered contents becomes them without a copy.
  void adopt(std::string&& piece);
  void flush() {
    if (pieces_ && text_.size() >= kFlushBytes) hand_on();
  }
  // Whether the contents go on to a sink in pieces rather than being gathered.
  bool streams() const { return pieces_ != nullptr; }
  // The bytes appended so far, handed on or not.
  std::size_t size() const { return handed_ + text_.size(); }
  EmittedFile finish();

 private:
  void hand_on();

  std::filesystem::path path_;
  std::unique_ptr<FilePieces> pieces_;
  std::string text_;
  std::size_t handed_ = 0;
};

// Makes `count` pieces side by side on the pool with make(i, text) and hands each text to
// write(i, text) in index order as soon as it and those before it are made, freeing it then: a
// large file made in slices is never whole in memory, only the slices still waiting for an
// earlier one are.
void make_in_order(std::size_t count, const std::function<void(std::size_t, std::string&)>& make,
                   const std::function<void(std::size_t, std::string&)>& write);

}  // namespace lingrove
