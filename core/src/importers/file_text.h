// The text of one imported file, read the same way by the scan and by the readers: a UTF-8
// byte-order mark dropped, a UTF-16 one (Visual Studio resource scripts, Xcode strings files)
// decoded, and anything that is not UTF-8 text afterwards refused with the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// Files larger than this are not read: no catalogue comes near it.
inline constexpr std::uintmax_t kMaxImportFileBytes = 256u << 20;

struct FileTextProblem {
  enum class Kind : std::uint8_t { Unreadable, TooLarge, NotText };
  Kind kind = Kind::Unreadable;
  // What went wrong, for a warning or an error: "is not valid UTF-8 (byte 12)".
  std::string reason;
};

Result<std::string, FileTextProblem> read_import_file_text(const std::filesystem::path& path);

// The bytes as they are, under the same limits: for files that name their own charset (PO).
Result<std::string, FileTextProblem> read_import_file_bytes(const std::filesystem::path& path);

// A Java properties file: one that is not UTF-8 is read as ISO-8859-1, the encoding that
// Properties.load(InputStream) defines.
Result<std::string, FileTextProblem> read_properties_file_text(const std::filesystem::path& path);

// The same decoding of bytes already read.
Result<std::string, FileTextProblem> decode_import_text(std::string bytes);

}  // namespace lingrove
