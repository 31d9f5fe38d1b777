// The host's FormSt: a FormRec's text with "!01".."!03" replaced by its
// items, formatted by kind (0 text, 5 integer, 9 float, 11 point) and decimals.
#pragma once

#include <string>

namespace wb {

std::string FormatFormRec(const void* formRec);

}  // namespace wb
