// PO and POT files name their charset in the header entry ("Content-Type: text/plain;
// charset=ISO-8859-2"), and msgfmt reads them in it. The readers parse UTF-8, so a file in
// another charset is converted first (ICU's converters); UTF-8, ASCII and the template
// placeholder "CHARSET" are read as UTF-8, as every other imported file is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/core_error.h"
#include "model/result.h"

namespace lingrove {

// The charset the header's Content-Type field names, as written; none without one.
std::optional<std::string_view> po_header_charset(std::string_view bytes);

// Whether text in that charset is read as UTF-8, unchanged.
bool po_charset_reads_as_utf8(std::string_view charset);

// The file's text in UTF-8: a view of `bytes` (past a byte-order mark) when it is in UTF-8 already,
// else of `converted`, which receives the bytes converted from the header's charset. An unknown
// charset, or bytes that are no text in it, is an error naming the file and the charset.
// `checked_utf8` says the bytes were already found to be UTF-8 without a NUL byte.
Result<std::string_view> po_text_as_utf8(const std::filesystem::path& path, std::string_view bytes,
                                         std::string& converted, bool checked_utf8 = false);

}  // namespace lingrove
