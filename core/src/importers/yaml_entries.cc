#include "importers/yaml_entries.h"

#include "importers/catalogue.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The first colon outside quoted parts that ends the line or precedes a space or tab.
std::optional<std::size_t> find_separator(std::string_view line) {
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      while (i < n && !(line[i] == '"' && line[i - 1] != '\\')) ++i;
      if (i >= n) return std::nullopt;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == ':' && (i + 1 == n || line[i + 1] == ' ' || line[i + 1] == '\t')) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string unquote_yaml_scalar(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string out;
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      out += inside[i];
      if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (inside[i] != '\\' || i + 1 >= inside.size()) {
        out += inside[i];
        continue;
      }
      const char next = inside[++i];
      switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += next; break;
      }
    }
    return out;
  }
  return std::string(text);
}

std::vector<YamlEntry> read_yaml_entries(std::string_view text, std::size_t* too_deep) {
  struct Open {
    std::size_t indent;
    std::string key;
  };
  std::vector<Open> stack;
  std::optional<std::string> pending;
  std::vector<YamlEntry> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    const std::string_view line = trim_unicode_white_space(raw);
    if (line.empty() || line == "---" || line == "...") {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '#') {
      if (auto cleaned = clean_import_comment(line.substr(1))) {
        if (pending) {
          *pending += '\n';
          *pending += *cleaned;
        } else {
          pending = std::move(cleaned);
        }
      }
      if (end == text.size()) break;
      continue;
    }
    std::size_t indent = 0;
    while (indent < raw.size() && raw[indent] == ' ') ++indent;
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    const auto separator = find_separator(line);
    if (!separator) {
      pending.reset();
      if (end == text.size()) break;
      continue;
    }
    std::string key = unquote_yaml_scalar(line.substr(0, *separator));
    if (key.empty()) {
      pending.reset();
      if (end == text.size()) break;
      continue;
    }
    const std::string_view rest = trim_unicode_white_space(line.substr(*separator + 1));
    if (rest.empty()) {
      stack.push_back(Open{indent, std::move(key)});
    } else if (rest.front() == '*' || rest.front() == '&') {
      pending.reset();
    } else if (stack.size() >= kMaxYamlNesting) {
      pending.reset();
      if (too_deep != nullptr) ++*too_deep;
    } else {
      YamlEntry entry;
      for (const Open& open : stack) {
        entry.key += open.key;
        entry.key += '.';
      }
      entry.key += key;
      entry.value = unquote_yaml_scalar(rest);
      entry.comment = std::move(pending);
      pending.reset();
      entries.push_back(std::move(entry));
    }
    if (end == text.size()) break;
  }
  return entries;
}

}  // namespace lingrove
