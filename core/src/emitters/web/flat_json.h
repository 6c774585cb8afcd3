// A flat JSON object of a locale written member by member, the form of the flat web formats
// (i18next, Laravel JSON, React Intl, Chrome, Flutter ARB): two-space indent, one member per line.
// Members go straight into the file's text; a key seen before keeps its first position and takes
// the later value, as an insertion-ordered map would, without holding a map of every member.
// A member's key is looked up a few members after it is written, once the slot it hashes to has
// been fetched: the table is larger than the caches, and one wait per member was most of the work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lingrove {

class FlatJsonObject {
 public:
  explicit FlatJsonObject(std::size_t expected_members = 0);

  // A member whose value is a JSON string of the text.
  void add_string(std::string_view key, std::string_view text);
  // A member whose value is JSON text written for the top level (an object); its lines are
  // indented one level here.
  void add_object(std::string_view key, std::string_view json);
  // A member whose value the caller appends to the text returned, already laid out for the
  // member's place (what add_object makes of top-level JSON: each line after the first indented
  // one level), until end_value(). Nothing else may be added in between.
  std::string& begin_value(std::string_view key);
  void end_value() { end_member(); }

  bool contains(std::string_view key);

  // The finished file: the object and one line feed. The object is empty afterwards.
  std::string take_file();

 private:
  struct Member {
    // Where the escaped key starts, after the line break and indentation before it.
    std::size_t key_at;
    std::size_t value_at;
    std::size_t value_size;
    // The escaped key's hash, so that growing the table reads no key.
    std::uint64_t hash;
    std::uint32_t key_size;
  };

  // Members written ahead of their lookup, at most.
  static constexpr std::size_t kLookahead = 8;

  // The index of the member with that escaped key (of that hash), or -1.
  std::int64_t find(std::string_view escaped_key, std::uint64_t hash) const;
  void begin_member(std::string_view key);
  void end_member() { members_.back().value_size = out_.size() - members_.back().value_at; }
  void grow_table();
  // Looks up the first member not looked up yet: a new key takes its slot, a key seen before
  // gives its value to the earlier member and its text is taken out of the file.
  void look_up_next();
  void look_up_all() {
    while (looked_up_ < members_.size()) look_up_next();
  }

  std::string out_;
  std::vector<Member> members_;
  // The members before this one are in the table; those from it on are written only.
  std::size_t looked_up_ = 0;
  // Open addressing over member indices (+1; 0 is empty) in the low half of a slot, hashed on the
  // escaped key; the high half holds the hash's own high half, so that a probe reads a member and
  // its key only when they are likely to match (the members and the text are far apart in memory).
  std::vector<std::uint64_t> table_;
  // Later values of members written before, by member index, in the order given.
  std::vector<std::pair<std::uint32_t, std::string>> replaced_;
  std::string key_;
};

}  // namespace lingrove
