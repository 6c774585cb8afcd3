/*
 * Builds an empty per-locale record that holds just its locale and source format.
 */
#include "model/compiled_project.h"

namespace lingrove {

LocaleSources new_locale_sources(LocaleId locale, SourceFormat source_format) {
  LocaleSources sources;
  sources.locale = std::move(locale);
  sources.source_format = source_format;
  return sources;
}

}  // namespace lingrove
