#pragma once

#include "foundation/Object.h"

#include <string>

namespace CQ::Test {

/// Fixed identifiers the event tests share, each with the 32-character text
/// the events table stores for it.
inline const Object::ID TestDoc(1, 2, 3, 4);
inline const Object::ID TestParent(5, 6, 7, 8);
inline const Object::ID TestFile(0xf1, 0xf2, 0xf3, 0xf4);
inline const Object::ID TestField(0xa1, 0xa2, 0xa3, 0xa4);
inline const std::string TestDocText = "00000004000000030000000200000001";
inline const std::string TestParentText = "00000008000000070000000600000005";
inline const std::string TestFileText = "000000f4000000f3000000f2000000f1";
inline const std::string TestFieldText = "000000a4000000a3000000a2000000a1";
/// The document column of a row without a document.
inline const std::string NoDocText(32, '0');

} // namespace CQ::Test
