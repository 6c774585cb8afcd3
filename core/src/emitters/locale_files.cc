/*
 * Collects one file's text, or streams it to a sink, and writes slices made in parallel in index
 * order. A PieceFile streams if its sink opens pieces; otherwise text_ gathers everything until
 * finish moves it out. In make_in_order, whichever thread finds the next due slice ready writes it
 * and the ready ones after it.
 */
#include "emitters/locale_files.h"

#include <mutex>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace lingrove {

PieceFile::PieceFile(LocaleFileSink* sink, std::size_t locale, std::filesystem::path path, std::size_t expected_bytes)
    : path_(std::move(path)) {
  if (sink != nullptr) pieces_ = sink->open_pieces(locale, path_);
  // The extra quarter, 256 KiB over 1 MiB, holds an append that crosses the flush threshold
  // without reallocating.
  text_.reserve(pieces_ ? kFlushBytes + kFlushBytes / 4 : expected_bytes);
}

void PieceFile::hand_on() {
  pieces_->write(text_);
  handed_ += text_.size();
  text_.clear();
}

void PieceFile::add(std::string_view piece) {
  if (!pieces_) {
    text_ += piece;
    return;
  }
  // Buffered text comes earlier in the file, so it must go first.
  if (!text_.empty()) hand_on();
  pieces_->write(piece);
  handed_ += piece.size();
}

void PieceFile::adopt(std::string&& piece) {
  if (!pieces_ && text_.empty()) {
    text_ = std::move(piece);
    return;
  }
  add(std::string_view(piece));
}

EmittedFile PieceFile::finish() {
  if (!pieces_) return EmittedFile{std::move(path_), std::move(text_)};
  if (!text_.empty()) hand_on();
  // hand_on's clear keeps the capacity; the swap releases it.
  std::string().swap(text_);
  pieces_->finish();
  pieces_.reset();
  return EmittedFile{std::move(path_), {}};
}

void make_in_order(std::size_t count, const std::function<void(std::size_t, std::string&)>& make,
                   const std::function<void(std::size_t, std::string&)>& write) {
  struct Piece {
    std::string text;
    bool made = false;
  };
  std::vector<Piece> pieces(count);
  std::mutex mutex;
  std::size_t next = 0;     // the first piece not yet written
  bool writing = false;     // a thread is writing pieces from `next` on
  parallel_for(count, [&](std::size_t i) {
    make(i, pieces[i].text);
    // `made` and `writing` change under one lock, so no finished piece is missed between the
    // writer's last check and its leaving.
    std::unique_lock lock(mutex);
    pieces[i].made = true;
    if (writing) return;  // the writer takes it in its turn
    writing = true;
    while (next < count && pieces[next].made) {
      Piece& piece = pieces[next];
      lock.unlock();
      try {
        write(next, piece.text);
      } catch (...) {
        lock.lock();
        writing = false;
        throw;
      }
      std::string().swap(piece.text);
      lock.lock();
      ++next;
    }
    writing = false;
  });
}

}  // namespace lingrove
