/*
 * Appends JSON text to one string, steered by a stack with one flag per open container and by
 * after_key_. A key writes the comma, line break and indentation for its member, so the value
 * after it must add none. Opening a container counts as a value of the parent, and closing pops
 * the flag.
 */
#include "writers/json_writer.h"

#include <cstdint>

#include "model/byte_scan.h"

namespace lingrove {
namespace {


std::string_view json_escape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: {
      const auto byte = static_cast<unsigned char>(c);
      // The table has 0x20 entries, so any other character reaching this branch must be below
      // 0x20.
      return {kJsonControlEscapes.text[byte], kJsonControlEscapes.size[byte]};
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaping<0x20, '"', '\\'>(out, text, json_escape);
  out.push_back('"');
}

void PrettyJsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

void PrettyJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container, hence no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  newline_indent();
}

void PrettyJsonWriter::key(std::string_view name) {
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  newline_indent();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_items_.push_back(false);
}

void PrettyJsonWriter::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  // The flag is already popped, which puts the bracket at the parent's depth.
  if (had_items) newline_indent();
  out_.push_back(bracket);
}

void PrettyJsonWriter::string_value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void PrettyJsonWriter::raw_value(std::string_view text) {
  before_value();
  out_.append(text);
}

std::string PrettyJsonWriter::take() {
  has_items_.clear();
  after_key_ = false;
  std::string text = std::move(out_);
  out_.clear();
  return text;
}

}  // namespace lingrove
