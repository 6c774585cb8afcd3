#include <array>
#include <optional>

#include "emitters/compact_diagnostics.h"
#include "emitters/default_variant.h"
#include "emitters/renderers.h"
#include "emitters/key_names.h"
#include "emitters/locale_files.h"
#include "emitters/platform/platform_emitters.h"
#include "model/byte_scan.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

struct LanguageRow {
  std::string_view language;
  std::string_view region;  // empty: any region
  std::string_view lang;
  std::string_view sublang;
};

// Looked up in order: a language's region rows come before its catch-all row.
constexpr std::array<LanguageRow, 30> kLanguages = {{
    {"en", "GB", "LANG_ENGLISH", "SUBLANG_ENGLISH_UK"},
    {"en", "CA", "LANG_ENGLISH", "SUBLANG_ENGLISH_CAN"},
    {"en", "AU", "LANG_ENGLISH", "SUBLANG_ENGLISH_AUS"},
    {"en", "", "LANG_ENGLISH", "SUBLANG_ENGLISH_US"},
    {"es", "MX", "LANG_SPANISH", "SUBLANG_SPANISH_MEXICAN"},
    {"es", "", "LANG_SPANISH", "SUBLANG_SPANISH_MODERN"},
    {"fr", "CA", "LANG_FRENCH", "SUBLANG_FRENCH_CANADIAN"},
    {"fr", "CH", "LANG_FRENCH", "SUBLANG_FRENCH_SWISS"},
    {"fr", "", "LANG_FRENCH", "SUBLANG_FRENCH"},
    {"de", "AT", "LANG_GERMAN", "SUBLANG_GERMAN_AUSTRIAN"},
    {"de", "CH", "LANG_GERMAN", "SUBLANG_GERMAN_SWISS"},
    {"de", "", "LANG_GERMAN", "SUBLANG_GERMAN"},
    {"it", "", "LANG_ITALIAN", "SUBLANG_ITALIAN"},
    {"pt", "BR", "LANG_PORTUGUESE", "SUBLANG_PORTUGUESE_BRAZILIAN"},
    {"pt", "", "LANG_PORTUGUESE", "SUBLANG_PORTUGUESE"},
    {"ja", "", "LANG_JAPANESE", "SUBLANG_DEFAULT"},
    {"ko", "", "LANG_KOREAN", "SUBLANG_KOREAN"},
    {"zh", "TW", "LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"},
    {"zh", "HK", "LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"},
    {"zh", "", "LANG_CHINESE", "SUBLANG_CHINESE_SIMPLIFIED"},
    {"ru", "", "LANG_RUSSIAN", "SUBLANG_DEFAULT"},
    {"nl", "", "LANG_DUTCH", "SUBLANG_DUTCH"},
    {"pl", "", "LANG_POLISH", "SUBLANG_DEFAULT"},
    {"sv", "", "LANG_SWEDISH", "SUBLANG_SWEDISH"},
    {"ar", "", "LANG_ARABIC", "SUBLANG_DEFAULT"},
    {"he", "", "LANG_HEBREW", "SUBLANG_DEFAULT"},
    {"hi", "", "LANG_HINDI", "SUBLANG_DEFAULT"},
    {"tr", "", "LANG_TURKISH", "SUBLANG_DEFAULT"},
    {"uk", "", "LANG_UKRAINIAN", "SUBLANG_DEFAULT"},
    {"vi", "", "LANG_VIETNAMESE", "SUBLANG_DEFAULT"},
}};

// rc.exe stops a STRINGTABLE string at this length.
constexpr std::size_t kRcStringLimit = 4097;

void append_number(std::string& out, std::size_t n) { out += std::to_string(n); }

constexpr std::string_view kCommentStart = "    // ";
constexpr std::string_view kLineStart = "    ";
constexpr std::string_view kTextStart = " \"";
constexpr std::string_view kLineEnd = "\"\n";

}  // namespace

std::string windows_rc_identifier(std::string_view key) {
  std::string id = "IDS_";
  id.reserve(key.size() + 4);
  bool separator = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'a' && c <= 'z') {
      id += static_cast<char>(c - 'a' + 'A');
      separator = false;
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      id += c;
      separator = false;
    } else {
      if (!separator) {
        id += '_';
        separator = true;
      }
      // A multi-byte character counts once.
      while (i + 1 < key.size() && (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  while (id.size() > 4 && id.back() == '_') id.pop_back();
  if (id.size() == 4) id = "IDS_UNNAMED";
  return id;
}

std::pair<std::string_view, std::string_view> windows_language_for_locale(const LocaleId& locale) {
  const std::string_view region =
      locale.region && locale.region->size() == 2 ? std::string_view(*locale.region) : std::string_view();
  if (locale.language.size() == 2) {
    for (const LanguageRow& row : kLanguages) {
      if (row.language == locale.language && (row.region.empty() || row.region == region)) {
        return {row.lang, row.sublang};
      }
    }
  }
  return {"LANG_NEUTRAL", "SUBLANG_DEFAULT"};
}

void append_escaped_rc(std::string& out, std::string_view text) {
  append_replacing_stop_bytes<'\t', '\n', '\r', '"', '\\'>(out, text, [](char c) -> std::string_view {
    switch (c) {
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '"': return "\"\"";
      default: return "\\\\";
    }
  });
}

std::string escape_rc_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_rc(out, text);
  return out;
}

TargetOutput emit_windows_rc(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;

  // One identifier per key over all locales, numbered in order of first appearance: the table
  // grows locale by locale, and each script only uses keys of its own locale, already numbered.
  // Per locale the warnings are those of flattening, the renamed identifiers, then rendering.
  KeyNameTableBuilder builder(target, "_", windows_rc_identifier, "Windows RC identifier");
  const std::string header = generated_by_header();
  // Identifiers only ever get added, so the table of all locales names every key as the table of
  // its locale and those before it would: it is built first, and the scripts are then written
  // side by side from it.
  std::vector<std::vector<Diagnostic>> renamed(project.locales.size());
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    builder.add_locale(sources, locale_id.to_string(), renamed[i]);
  }
  const KeyNameTable& all_identifiers = builder.table();
  std::vector<EmittedFile> scripts(project.locales.size());
  // Per locale, the warnings of flattening and of the renamed identifiers as they come, and those
  // of writing the script compact.
  struct LocaleWarnings {
    std::vector<Diagnostic> flattened;
    DiagnosticList written;
  };
  std::vector<LocaleWarnings> warnings(project.locales.size());
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(diagnostics, warnings.size());
  parallel_for(scripts.size(), [&](std::size_t i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    std::vector<Diagnostic>& flattened = warnings[i].flattened;
    DiagnosticList& written = warnings[i].written;
    const std::string locale = locale_id.to_string();
    const auto [lang, sublang] = windows_language_for_locale(locale_id);
    std::string out;
    out.reserve(256 + sources.messages.size() * 128);
    // windres and rc.exe know LANGUAGE's constants only from <winresrc.h>.
    out.append("// ").append(header).append("\n#pragma code_page(65001)\n#include <winresrc.h>\n#include \"resource.h\"\n\n");
    out.append("LANGUAGE ").append(lang).append(", ").append(sublang).append("\n\nSTRINGTABLE\nBEGIN\n");
    KeyNameCursor identifiers_of_locale(all_identifiers);
    std::string text;
    // One line per identifier: rc.exe rejects a second one.
    for_each_entry_once(sources, target, "_", locale, flattened, [&](const FlatEntry& entry) {
      if (target.include_comments && entry.comment) {
        // Its lines split after each line feed, as comment_lines does, without a list of them.
        const std::string_view comment = *entry.comment;
        for (std::size_t start = 0; start < comment.size();) {
          std::size_t end = comment.find('\n', start);
          if (end == std::string_view::npos) end = comment.size();
          std::string_view line = comment.substr(start, end - start);
          start = end + 1;
          if (!line.empty() && line.back() == '\r' && end < comment.size()) line.remove_suffix(1);
          line = trim_unicode_white_space(line);
          if (line.empty()) continue;
          out.append(kCommentStart).append(line) += '\n';
        }
      }
      render_with_default_variant_into(text, entry, target, locale, written, append_pattern_plain);
      // A text has no more characters than bytes: only a long one is counted.
      const std::size_t length = text.size() > kRcStringLimit ? count_scalars(text) : 0;
      if (length > kRcStringLimit) {
        push_entry_warning(written, target, locale, entry, DiagnosticCode::LossyFunctionCall,
                           {"string '", entry.key, "' (", std::to_string(length),
                            " chars) exceeds Win32 rc.exe STRINGTABLE limit of ", std::to_string(kRcStringLimit),
                            " characters"});
      }
      if (text.empty()) {
        // The resource compiler stores an empty string as no string at all.
        push_entry_warning(written, target, locale, entry, DiagnosticCode::LossyFunctionCall,
                           {"string '", entry.key,
                            "' is empty, which a Win32 STRINGTABLE cannot hold: the resource compiler drops it and "
                            "LoadString finds no string"});
      }
      out.append(kLineStart).append(identifiers_of_locale[entry.key]).append(kTextStart);
      append_escaped_rc(out, text);
      out.append(kLineEnd);
    });
    append_diagnostics(flattened, renamed[i]);
    out.append("END\n");
    scripts[i] = EmittedFile{locale + ".rc", std::move(out)};
    hand_over_locale_files(sink, i, {&scripts[i], 1});
    if (hand_over) hand_over->finished(i, false, &flattened, &written);
  });
  if (!hand_over) {
    for (LocaleWarnings& locale : warnings) {
      append_diagnostics(diagnostics, locale.flattened);
      DiagnosticSink(diagnostics).append(locale.written);
    }
  }
  const KeyNameTable identifiers = builder.take();
  std::string resource_h;
  resource_h.reserve(64 + identifiers.size() * 64);
  resource_h.append("// ").append(header).append("\n#pragma once\n\n");
  std::size_t number = 101;
  for (const auto& [key, identifier] : identifiers) {
    resource_h.append("#define ").append(identifier).append(" ");
    append_number(resource_h, number++);
    resource_h.append(" // ").append(key).append("\n");
  }
  output.files.push_back(EmittedFile{"resource.h", std::move(resource_h)});
  for (EmittedFile& script : scripts) output.files.push_back(std::move(script));
  return output;
}

}  // namespace lingrove
