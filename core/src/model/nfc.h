// The process's NFC normalizer, shared by the parsers and the emitters.
#pragma once

#include <unicode/normalizer2.h>

namespace lingrove {

// ICU's NFC instance, or null when ICU cannot load its data. It is fetched once behind a C++
// static: ICU makes its own instance lazily behind a once-flag inside the library, which the
// thread sanitizer cannot see, and many threads ask for it at the same time.
inline const icu::Normalizer2* nfc_normalizer() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_FAILURE(status) ? nullptr : nfc;
  }();
  return instance;
}

}  // namespace lingrove
