// Source discovery: which catalogue files on disk belong to which configured locale. Looks only
// at the file system and the project table; reads no file contents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/locale_id.h"
#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove {

// Every configured locale, in configured order (tags naming the same identifier share the first
// one's entry), with its catalogue paths sorted by path_components_compare and free of duplicates.
// A locale without files keeps its entry with an empty list.
using SourceSet = InsertionOrderedMap<LocaleId, std::vector<std::filesystem::path>, LocaleIdHash>;

// A locale's catalogues are its flat file (source_dir/L.ext, for each of the parser's extensions)
// and the regular files below source_dir/L that have a parser extension or match an include
// pattern. Fails only with InvalidGlob (checked first) or InvalidLocale; a missing or unreadable
// directory or file just contributes nothing.
Result<SourceSet> discover_sources(const std::filesystem::path& project_root, const ProjectConfig& project);

struct WalkedFile {
  std::filesystem::path path;  // `dir` joined with the relative path
  std::string relative;        // relative to `dir`, with "/" between components
};

// The regular files at any depth below `dir`, in no particular order. Symbolic links below `dir`
// are neither followed nor taken (`dir` itself may be one), and an entry that cannot be read is
// skipped rather than ending the walk.
std::vector<WalkedFile> walk_regular_files(const std::filesystem::path& dir);

// Orders paths component by component, comparing components as byte strings; a path that is a
// leading part of another sorts first. So locales/fr/a.ftl sorts before locales/fr.ftl.
int path_components_compare(std::string_view a, std::string_view b);

// Sorts by path_components_compare and drops paths equal component by component.
void sort_unique_paths(std::vector<std::filesystem::path>& paths);

}  // namespace lingrove
