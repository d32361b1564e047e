#pragma once
// Texts inside MIDI files, bank files and ini files come in the Windows ANSI
// code page or in UTF-8. The program keeps every text as UTF-8.
#include <string>
#include <string_view>

namespace tonalith {

bool IsValidUtf8(std::string_view s);
std::string Cp1252ToUtf8(std::string_view s);
// UTF-8 passes unchanged; anything that is not valid UTF-8 is read as CP1252.
std::string AnsiToUtf8(std::string_view s);
// The reverse for writing files that other programs read as ANSI: characters
// that CP1252 lacks become '?'.
std::string Utf8ToCp1252(std::string_view s);
// The same, but false (and `out` untouched) when a character has no CP1252 form.
bool TryUtf8ToCp1252(std::string_view s, std::string& out);

} // namespace tonalith
