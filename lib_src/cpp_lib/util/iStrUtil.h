/// @file
/// Small string helpers: hexadecimal rendering, printf-style formatting and
/// splitting at a separator. Byte strings throughout; no character sets.
#ifndef ZENTRO_UTIL_ISTRUTIL_H_
#define ZENTRO_UTIL_ISTRUTIL_H_

#include <string>
#include <vector>

#include "zentro_export.h"

/// The common utilities: Base64, MD5, string and network address helpers.
namespace Comm {

///@{
/// Lower-case hexadecimal text of |len| bytes of |data|, two digits per byte.
ZENTRO_EXPORT std::string StrToHex(const char* data, unsigned long len);
ZENTRO_EXPORT std::string StrToHex(const std::string& data);
///@}

/// printf-style formatting into a string of any length. A null |format|, an
/// empty result or an encoding error gives the empty string.
ZENTRO_EXPORT std::string StrFormat(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

/// Appends the non-empty fields of |text| split at the whole string
/// |separator| to |fields| (which is not cleared). When |separator| does not
/// occur (or is empty), the whole |text| is appended as one field, even when
/// empty. Null arguments append nothing.
ZENTRO_EXPORT void StrSplitList(const char* text, const char* separator,
                                std::vector<std::string>& fields);

}  // namespace Comm

#endif  // ZENTRO_UTIL_ISTRUTIL_H_
